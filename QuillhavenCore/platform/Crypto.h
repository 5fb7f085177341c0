#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qvrn {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The crypto library cannot do what was asked: an algorithm or the random source is missing.
// The message names which.
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Incremental SHA-256.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    void update(std::string_view bytes);
    void update(const void* data, std::size_t size);
    Sha256Digest finish();  // the hasher is spent afterwards

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

Sha256Digest sha256(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);  // 64 lower-case hex digits
// Reads the file in pieces; throws std::system_error when it cannot be read.
std::string sha256HexOfFile(const std::filesystem::path& path);

std::string hexString(const void* data, std::size_t size);  // lower-case
std::string hexString(const Sha256Digest& digest);
// The bytes that hex digits of either case spell; nothing for text that is not such digits.
std::optional<std::string> bytesOfHex(std::string_view hex);

// Lower-case hex HMAC-SHA256 of `data` keyed with `key`.
std::string hmacSha256Hex(std::string_view key, std::string_view data);

// Standard Base64 with padding.
std::string base64Encode(std::string_view bytes);
// Strict: standard alphabet, padding required, no white space; nullopt otherwise.
std::optional<std::string> base64Decode(std::string_view text);

// Cryptographically strong random bytes; throws std::runtime_error if none can be had.
std::string randomBytes(std::size_t count);

}  // namespace qvrn
