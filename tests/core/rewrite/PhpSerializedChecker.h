/*
 * Builds PHP serialized text from test values and parses such text back into a canonical
 * description, or reports that it does not parse. describe drives value, which dispatches on the
 * type letter and hands arrays and objects to members and length-prefixed text to counted. All
 * helpers advance one shared position and append to one output string, and the whole input must be
 * consumed. describePhp wraps the describer with either an identity leaf or a caller's leaf
 * function.
 */
#pragma once

// A small reader of PHP serialized data for tests, written apart from the rewriter so
// that it can judge the rewriter's output: it follows PHP's own grammar and reports
// whether a text unserializes, and the data it holds.

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvrn::test {

// PHP serialize() of the test's own values, to build inputs with correct lengths.
inline std::string phpString(std::string_view text) {
    // The length is text.size() in bytes, as PHP counts it: "ab" gives s:2:"ab";.
    return "s:" + std::to_string(text.size()) + ":\"" + std::string(text) + "\";";
}

inline std::string phpArray(const std::vector<std::pair<std::string, std::string>>& members) {
    // Keys and values must already be serialized and are concatenated as given, so two pairs give
    // a:2:{...}.
    std::string out = "a:" + std::to_string(members.size()) + ":{";
    for (const auto& [key, value] : members) out += key + value;
    return out + "}";
}

inline std::string phpObject(std::string_view className,
                             const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out = "O:" + std::to_string(className.size()) + ":\"" + std::string(className) +
                      "\":" + std::to_string(members.size()) + ":{";
    for (const auto& [key, value] : members) out += key + value;
    return out + "}";
}

// Renders what a serialized text holds as a canonical description, or nothing when the
// text does not unserialize. Each string is passed through `leaf` first; a string that
// itself unserializes is described as nested data instead.
template <class Leaf>
class PhpDescriber {
public:
    explicit PhpDescriber(Leaf leaf) : leaf_(std::move(leaf)) {}

    std::optional<std::string> describe(std::string_view text) const {
        std::size_t pos = 0;
        std::string out;
        // Bytes left over after one complete value make the whole text fail, e.g. "N;x".
        if (!value(text, pos, out, 0) || pos != text.size()) return std::nullopt;
        return out;
    }

private:
    bool value(std::string_view t, std::size_t& pos, std::string& out, int depth) const {
        // Nesting deeper than 64 fails. Every form needs a type letter and at least one more byte,
        // so fewer than two bytes left fails.
        if (depth > 64 || pos + 1 >= t.size()) return false;
        const char type = t[pos];
        if (type == 'N') {
            if (t[pos + 1] != ';') return false;
            pos += 2;
            out += "null";
            return true;
        }
        if (t[pos + 1] != ':') return false;
        pos += 2;
        switch (type) {
        case 'b':
        case 'i':
        case 'd':
        case 'r':
        case 'R': {
            // A scalar runs up to the next semicolon; an empty body such as "i:;" fails.
            const std::size_t end = t.find(';', pos);
            if (end == std::string_view::npos || end == pos) return false;
            const std::string number(t.substr(pos, end - pos));
            if (!scalar(type, number)) return false;
            // Example: i:42; is described as i(42).
            out += std::string(1, type) + "(" + number + ")";
            pos = end + 1;
            return true;
        }
        case 's': {
            std::string bytes;
            if (!counted(t, pos, bytes) || !literal(t, pos, ";")) return false;
            // Each string's bytes are first tried as a complete serialized text: s:4:"b:1;";
            // becomes serialized[b(1)]. Any other string goes through leaf_ and is quoted.
            if (auto nested = describe(bytes)) {
                out += "serialized[" + *nested + "]";
            } else {
                out += "\"" + leaf_(bytes) + "\"";
            }
            return true;
        }
        case 'a': return members(t, pos, out, depth, "array");
        case 'O': {
            std::string className;
            if (!counted(t, pos, className) || !literal(t, pos, ":")) return false;
            return members(t, pos, out, depth, "object " + className);
        }
        default: return false;
        }
    }

    bool members(std::string_view t, std::size_t& pos, std::string& out, int depth, const std::string& name) const {
        std::size_t count = 0;
        // Each of the count pairs must begin its key with i or s, the only key types PHP
        // serializes.
        if (!number(t, pos, count) || !literal(t, pos, ":{")) return false;
        out += name + "{";
        for (std::size_t i = 0; i < count; ++i) {
            if (pos >= t.size() || (t[pos] != 'i' && t[pos] != 's')) return false;
            if (!value(t, pos, out, depth + 1)) return false;
            out += "=>";
            if (!value(t, pos, out, depth + 1)) return false;
            out += ",";
        }
        out += "}";
        // The brace must follow exactly count pairs; with a:2 and three pairs, the third key
        // stands where } is expected.
        return literal(t, pos, "}");
    }

    // PHP's forms: b:0 or b:1, whole numbers for i, r and R, and for d also a fraction,
    // an exponent, NAN and INF.
    static bool scalar(char type, const std::string& text) {
        if (type == 'b') return text == "0" || text == "1";
        if (type == 'd' && (text == "NAN" || text == "INF" || text == "-INF")) return true;
        // text is never empty here, since value rejects an empty body before calling this.
        std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
        std::size_t digits = 0;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) ++digits;
        if (type != 'd') return digits > 0 && i == text.size();
        if (i < text.size() && text[i] == '.') {
            // Fraction digits count toward digits, so ".5" passes and "." alone fails.
            for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) ++digits;
        }
        if (digits == 0) return false;
        // An exponent needs at least one digit: "1e5" passes, "1e" fails.
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
            std::size_t exponent = 0;
            for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) ++exponent;
            if (exponent == 0) return false;
        }
        return i == text.size();
    }

    // `<length>:"<length bytes>"`
    static bool counted(std::string_view t, std::size_t& pos, std::string& bytes) {
        std::size_t length = 0;
        // The declared length is checked against the bytes remaining. s:99 followed by a 21-byte
        // address and only a few closing bytes fails here.
        if (!number(t, pos, length) || !literal(t, pos, ":\"") || length > t.size() - pos) return false;
        bytes = std::string(t.substr(pos, length));
        pos += length;
        // The closing quote must come right after exactly length bytes, so a length that fits but
        // is wrong fails here.
        return literal(t, pos, "\"");
    }

    static bool number(std::string_view t, std::size_t& pos, std::size_t& n) {
        const std::size_t start = pos;
        n = 0;
        // At most 12 digits are read. It fails when no digit is present.
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9' && pos - start < 12)
            n = n * 10 + std::size_t(t[pos++] - '0');
        return pos > start;
    }

    static bool literal(std::string_view t, std::size_t& pos, std::string_view expected) {
        // substr stops at the end of t, so a short tail simply fails to match.
        if (t.substr(pos, expected.size()) != expected) return false;
        pos += expected.size();
        return true;
    }

    Leaf leaf_;
};

inline std::optional<std::string> describePhp(std::string_view text) {
    // Identity leaf: strings are described by their unchanged bytes.
    auto same = [](const std::string& s) { return s; };
    return PhpDescriber<decltype(same)>(same).describe(text);
}

template <class Leaf>
std::optional<std::string> describePhp(std::string_view text, Leaf leaf) {
    return PhpDescriber<Leaf>(std::move(leaf)).describe(text);
}

}  // namespace qvrn::test
