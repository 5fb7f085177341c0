/*
 * Wraps OpenSSL for SHA-256 digests of memory and files and for HMAC-SHA256 and random bytes, and
 * adds plain hex and Base64 encoders and decoders. Sha256 keeps one OpenSSL digest context that is
 * set up in its constructor, then fed by update and read out once by finish. The one-shot and file
 * helpers build on that class. The decoders return nullopt on malformed text and never throw.
 */
#include "platform/Crypto.h"

#include "platform/FdIo.h"
#include "platform/UniqueFd.h"

#include <array>
#include <stdexcept>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unistd.h>

namespace qvrn {

struct Sha256::Context {
    // Owns the OpenSSL digest context; a failed allocation leaves it null, which the Sha256
    // constructor turns into a CryptoError.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    if (!context_->md || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
        throw CryptoError("SHA-256 is not available");
    }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(context_->md, data, size); }

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    // The context is not reinitialised, so each Sha256 yields one digest.
    EVP_DigestFinal_ex(context_->md, digest.data(), &length);
    return digest;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::string sha256Hex(std::string_view bytes) { return hexString(sha256(bytes)); }

namespace {

Sha256Digest sha256OfFile(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throwErrno("Cannot open " + path.string());
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 hasher;
    // A 1 MiB buffer is reused for each read; a zero-length read marks the end of the file.
    std::string buffer(1 << 20, '\0');
    for (;;) {
        const ssize_t n = readRetrying(fd.get(), buffer.data(), buffer.size());
        if (n < 0) throwErrno("Cannot read " + path.string());
        if (n == 0) return hasher.finish();
        hasher.update(buffer.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string sha256HexOfFile(const std::filesystem::path& path) { return hexString(sha256OfFile(path)); }

std::string hexString(const void* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Each byte becomes two lower-case digits, so 0xAB gives "ab".
    std::string text(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}

std::optional<std::string> bytesOfHex(std::string_view hex) {
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // An odd length or any non-hex digit gives nullopt; upper and lower case are both accepted.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

std::string hexString(const Sha256Digest& digest) { return hexString(digest.data(), digest.size()); }

std::string hmacSha256Hex(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length)) {
        throw CryptoError("HMAC-SHA256 is not available");
    }
    // `length` is the digest size OpenSSL reports, 32 bytes for SHA-256, so the result has 64 hex
    // digits.
    return hexString(out, length);
}

std::string base64Encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Every started group of three bytes takes four characters, so 4 bytes give 8 characters.
    std::string text((bytes.size() + 2) / 3 * 4, '\0');
    char* out = text.data();
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out[0] = alphabet[(v >> 18) & 63];
        out[1] = alphabet[(v >> 12) & 63];
        out[2] = alphabet[(v >> 6) & 63];
        out[3] = alphabet[v & 63];
        out += 4;
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        // One leftover byte fills two characters and two '=' signs; two leftover bytes fill three
        // characters and one '='.
        const unsigned v = (at(i) << 16) | (rest == 2 ? at(i + 1) << 8 : 0u);
        out[0] = alphabet[(v >> 18) & 63];
        out[1] = alphabet[(v >> 12) & 63];
        out[2] = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out[3] = '=';
    }
    return text;
}

std::optional<std::string> base64Decode(std::string_view text) {
    // Each character's 6 bits, or 0xFF for a character outside the alphabet ('=' included).
    static constexpr auto values = [] {
        std::array<unsigned char, 256> table{};
        table.fill(0xFF);
        constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i)
            table[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
        return table;
    }();
    const auto value = [&text](std::size_t k) { return values[static_cast<unsigned char>(text[k])]; };
    // Only padded text of whole four-character groups is accepted; empty text decodes to an empty
    // string.
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return std::string();
    const std::size_t last = text.size() - 4;
    // Counts '=' in the last group's final two places; "QQ==" gives 2.
    const int padding = (text[last + 3] == '=') + (text[last + 2] == '=');
    if (padding == 1 && text[last + 2] == '=') return std::nullopt;  // "x=y=" is not padding

    // Three bytes for each whole group before the last, plus three minus the padding, so "QUJD"
    // gives 3 bytes and "QQ==" gives 1.
    std::string bytes(last / 4 * 3 + 3 - static_cast<std::size_t>(padding), '\0');
    char* out = bytes.data();
    // Whole groups: any character outside the alphabet sets the high bit of one value.
    for (std::size_t i = 0; i < last; i += 4) {
        const unsigned a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
        // Values are 0..63 or 0xFF, so only a character outside the alphabet sets bit 7; one OR
        // tests all four.
        if (((a | b | c | d) & 0x80) != 0) return std::nullopt;
        const unsigned triple = (a << 18) | (b << 12) | (c << 6) | d;
        *out++ = static_cast<char>(triple >> 16);
        *out++ = static_cast<char>((triple >> 8) & 0xFF);
        *out++ = static_cast<char>(triple & 0xFF);
    }
    unsigned v[4] = {0, 0, 0, 0};
    // Only the unpadded characters of the last group are decoded; a '=' among them maps to 0xFF
    // and fails here.
    for (int k = 0; k < 4 - padding; ++k) {
        v[k] = value(last + static_cast<std::size_t>(k));
        if (v[k] > 63) return std::nullopt;
    }
    const unsigned triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Bits below the last encoded byte must be zero in canonical Base64.
    if ((padding == 2 && (triple & 0xFFFF) != 0) || (padding == 1 && (triple & 0xFF) != 0)) return std::nullopt;
    *out++ = static_cast<char>(triple >> 16);
    if (padding < 2) *out++ = static_cast<char>((triple >> 8) & 0xFF);
    if (padding < 1) *out++ = static_cast<char>(triple & 0xFF);
    return bytes;
}

std::string randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    // A zero count skips OpenSSL and returns an empty string; a refusal from the random generator
    // throws rather than returning weak bytes.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw CryptoError("No random bytes available");
    }
    return bytes;
}

}  // namespace qvrn
