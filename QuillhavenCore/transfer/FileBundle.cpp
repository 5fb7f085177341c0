/*
 * Parses hexadecimal digests and encodes fixed-width unsigned integers little-endian, least
 * significant byte first, for the bundle format.
 */
#include "transfer/FileBundle.h"

#include "transfer/BundleError.h"

namespace qvrn::FileBundle {

namespace {

// -1 marks a character that is not a hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Sha256Digest digestFromHex(std::string_view hex) {
    Sha256Digest digest{};
    // Exactly two digits per digest byte are required. Shorter or longer input fails before any
    // byte is read.
    if (hex.size() != digest.size() * 2) throw BundleError::invalidHash();
    for (std::size_t i = 0; i < digest.size(); ++i) {
        int high = hexValue(hex[2 * i]);
        int low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) throw BundleError::invalidHash();
        // The first digit of each pair is the high half: "fF" gives 15 * 16 + 15 = 255.
        digest[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return digest;
}

void putUint32(char* out, std::uint32_t value) {
    // For example, 0x01020304 is written as the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
}

void putUint64(char* out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
}

std::uint32_t getUint32(const char* in) {
    std::uint32_t value = 0;
    // Reading from the last byte down leaves in[0] lowest. The unsigned char cast stops bytes
    // above 0x7F from sign-extending.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
    return value;
}

std::uint64_t getUint64(const char* in) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
    return value;
}

}  // namespace qvrn::FileBundle
