#include "platform/Utf8.h"

#include <cstdint>
#include <cstring>

namespace qvrn {

namespace {

struct LeadInfo {
    std::size_t length;  // 0 for a byte that cannot start a character
    unsigned char low;  // bounds of the second byte
    unsigned char high;
};

LeadInfo leadInfo(unsigned char lead) {
    if (lead < 0x80) return {1, 0, 0};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// How many bytes from `i` belong to one character as far as they go: the whole length for a
// valid character, otherwise the maximal prefix that could still have been valid (at least 1).
std::size_t matchedLength(std::string_view s, std::size_t i, bool& valid) {
    const LeadInfo info = leadInfo(static_cast<unsigned char>(s[i]));
    valid = info.length == 1;
    if (info.length <= 1) return 1;
    std::size_t k = i + 1;
    while (k < s.size() && k < i + info.length) {
        const auto c = static_cast<unsigned char>(s[k]);
        const unsigned char low = k == i + 1 ? info.low : 0x80;
        const unsigned char high = k == i + 1 ? info.high : 0xBF;
        if (c < low || c > high) break;
        ++k;
    }
    valid = k == i + info.length;
    return k - i;
}

}  // namespace

std::string sanitizeUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        bool valid = false;
        const std::size_t n = matchedLength(bytes, i, valid);
        if (valid) {
            out.append(bytes.data() + i, n);
        } else {
            out.append("\xEF\xBF\xBD");
        }
        i += n;
    }
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII, the bulk of what is checked (JSON bodies), eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if ((word & 0x8080808080808080ull) != 0) break;
            i += 8;
        }
        if (i == bytes.size()) break;
        bool valid = false;
        i += matchedLength(bytes, i, valid);
        if (!valid) return false;
    }
    return true;
}

std::size_t utf8CompletePrefixLength(std::string_view bytes) {
    const std::size_t size = bytes.size();
    // A character is at most four bytes, so only the last three can start an unfinished one.
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const unsigned char c = static_cast<unsigned char>(bytes[size - back]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead
        const std::size_t expected = leadInfo(c).length;  // 0: cannot start one, nothing to wait for
        return back < expected ? size - back : size;
    }
    return size;
}

std::string escapeInvalidUtf8(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (length <= bytes.size() - at && isValidUtf8(bytes.substr(at, length))) {
            escaped.append(bytes.substr(at, length));
            at += length;
            continue;
        }
        escaped.append("\\x").push_back(digits[lead >> 4]);
        escaped.push_back(digits[lead & 0xF]);
        ++at;
    }
    return escaped;
}

}  // namespace qvrn
