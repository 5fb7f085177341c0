#include "rewrite/SerializedValueRewriter.h"

#include <string>

namespace qvrn {

namespace {

// Values nested deeper than this are left as they are: the parser recurses, and the
// pattern rule would break the lengths of the outer strings. PHP itself refuses
// serialized data nested a few thousand levels deep.
constexpr int kMaxDepth = 512;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The characters PHP's trim() removes; WordPress trims a value before unserializing it.
bool isPhpTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0' || c == '\x0b'; }

// Length of the blank, tab or other Unicode space separator (category Zs) at the start
// of `text` in UTF-8, or 0. Line breaks are not among them.
std::size_t leadingSpaceLength(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (byte(0) == 0x20 || byte(0) == 0x09) return 1;
    if (text.size() >= 2 && byte(0) == 0xC2 && byte(1) == 0xA0) return 2;  // U+00A0
    if (text.size() < 3) return 0;
    const unsigned a = byte(0), b = byte(1), c = byte(2);
    if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;  // U+1680
    if (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xAF)) return 3;  // U+2000-200A, U+202F
    if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;  // U+205F
    if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;  // U+3000
    return 0;
}

// A line terminator, after which a regular expression's "." does not match.
bool startsWithLineTerminator(std::string_view text) {
    if (text.empty()) return false;
    const char c = text[0];
    if (c == '\n' || c == '\x0b' || c == '\x0c' || c == '\r') return true;
    if (text.size() >= 2 && text[0] == '\xc2' && text[1] == '\x85') return true;  // U+0085
    return text.size() >= 3 && text[0] == '\xe2' && text[1] == '\x80' &&
           (text[2] == '\xa8' || text[2] == '\xa9');  // U+2028, U+2029
}

struct PatternMatch {
    std::size_t contentStart = 0;
    std::size_t contentEnd = 0;
    std::size_t end = 0;  // just past the closing quote
};

// Matches `s:(\d+):"((?:[^"\\]|\\.)*)"` at `at`. The content's grammar is unambiguous,
// so the first closing quote reached by the greedy run ends the match, and no
// backtracking can find another.
bool matchQuotedString(std::string_view text, std::size_t at, PatternMatch& match) {
    std::size_t i = at + 2;
    const std::size_t digits = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i == digits || i + 1 >= text.size() || text[i] != ':' || text[i + 1] != '"') return false;
    i += 2;
    match.contentStart = i;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            match.contentEnd = i;
            match.end = i + 1;
            return true;
        }
        if (c == '\\') {
            if (i + 1 >= text.size() || startsWithLineTerminator(text.substr(i + 1))) return false;
            i += 2;
        } else {
            ++i;
        }
    }
    return false;
}

void appendSerializedString(std::string& out, std::string_view content) {
    out.append("s:").append(std::to_string(content.size())).append(":\"").append(content).append("\"");
}

}  // namespace

// Reads one serialized value and writes it to `out`, copying untouched stretches in
// bulk and rewriting only the strings that hold the address.
class SerializedValueRewriter::Parser {
public:
    Parser(SerializedValueRewriter& owner, std::string_view text, std::string& out)
        : owner_(owner), text_(text), out_(out) {}

    Outcome parseWhole(int depth) {
        skipTrimmed();
        const bool parsed = pos_ < text_.size() && value(depth, false) && (skipTrimmed(), pos_ == text_.size());
        return finish(parsed);
    }

    // The payload of a `C:` object as PHP's own classes write it: values back to back,
    // separated by ":", ";" or ",", some behind an "x:" or "m:" marker
    // ("x:i:0;a:0:{};m:a:0:{}").
    Outcome parseSequence(int depth) {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if ((c == 'x' || c == 'm') && pos_ + 1 < text_.size() && text_[pos_ + 1] == ':') {
                pos_ += 2;
            } else if (c == ':' || c == ';' || c == ',') {
                ++pos_;
            } else if (!value(depth, false)) {
                return finish(false);
            }
        }
        return finish(true);
    }

private:
    Outcome finish(bool parsed) {
        if (tooDeep_) return Outcome::tooDeep;
        if (!parsed) return Outcome::invalid;
        out_.append(text_.substr(copied_));
        return Outcome::rewritten;
    }

    bool value(int depth, bool asKey) {
        if (depth > kMaxDepth) {
            tooDeep_ = true;
            return false;
        }
        if (pos_ >= text_.size()) return false;
        const char type = text_[pos_];
        if (asKey && type != 'i' && type != 's') return false;
        switch (type) {
        case 'N': ++pos_; return expect(';');
        case 'b': ++pos_; return expect(':') && (expect('0') || expect('1')) && expect(';');
        case 'i':
        case 'r':
        case 'R': ++pos_; return expect(':') && signedInteger() && expect(';');
        case 'd': ++pos_; return expect(':') && floatNumber() && expect(';');
        case 's': return string(depth);
        case 'E': ++pos_; return expect(':') && lengthQuoted() && expect(';');
        case 'a': ++pos_; return expect(':') && members(depth);
        case 'O': ++pos_; return expect(':') && lengthQuoted() && expect(':') && members(depth);
        case 'C': ++pos_; return expect(':') && lengthQuoted() && expect(':') && customPayload(depth);
        default: return false;
        }
    }

    // `count:{key value ...}` after an array's or an object's header.
    bool members(int depth) {
        std::size_t count = 0;
        if (!unsignedNumber(count) || !expect(':') || !expect('{')) return false;
        for (std::size_t i = 0; i < count; ++i) {
            if (!value(depth + 1, true) || !value(depth + 1, false)) return false;
        }
        return expect('}');
    }

    // `length:{payload}` of an object that serializes itself. The payload's form is the
    // class's own: one that reads as serialized values is rewritten by its structure and
    // its length counted again; any other is left alone, as a class could not read it
    // back once changed.
    bool customPayload(int depth) {
        const std::size_t start = pos_;
        std::size_t length = 0;
        if (!unsignedNumber(length) || !expect(':') || !expect('{') || length > text_.size() - pos_) return false;
        const std::string_view payload = text_.substr(pos_, length);
        pos_ += length;
        if (!expect('}')) return false;
        if (!owner_.replacer_.occursIn(payload)) return true;
        // The rewritten payload goes straight into the output and its length is put in
        // front once known.
        const std::size_t mark = out_.size();
        out_.append(text_.substr(copied_, start - copied_));
        const std::size_t contentAt = out_.size();
        const Outcome outcome = Parser(owner_, payload, out_).parseSequence(depth + 1);
        if (outcome == Outcome::tooDeep) {
            tooDeep_ = true;
            return false;
        }
        if (outcome != Outcome::rewritten) {
            out_.resize(mark);
            return true;
        }
        out_.insert(contentAt, std::to_string(out_.size() - contentAt) + ":{");
        out_.push_back('}');
        copied_ = pos_;
        return true;
    }

    bool string(int depth) {
        const std::size_t start = pos_;
        ++pos_;
        std::string_view content;
        if (!expect(':') || !lengthQuoted(&content) || !expect(';')) return false;
        if (!owner_.replacer_.occursIn(content)) return true;
        // The new content goes straight into the output and its header is put in front
        // once its length is known: a buffer per nesting level cost depth times the size.
        out_.append(text_.substr(copied_, start - copied_));
        const std::size_t contentAt = out_.size();
        if (owner_.rewriteAt(content, out_, depth + 1) == Outcome::tooDeep) {
            tooDeep_ = true;
            return false;
        }
        out_.insert(contentAt, "s:" + std::to_string(out_.size() - contentAt) + ":\"");
        out_.append("\";");
        copied_ = pos_;
        return true;
    }

    // `N:"<N bytes>"`
    bool lengthQuoted(std::string_view* content = nullptr) {
        std::size_t length = 0;
        if (!unsignedNumber(length) || !expect(':') || !expect('"')) return false;
        if (length > text_.size() - pos_) return false;
        if (content != nullptr) *content = text_.substr(pos_, length);
        pos_ += length;
        return expect('"');
    }

    bool unsignedNumber(std::size_t& number) {
        const std::size_t start = pos_;
        number = 0;
        while (pos_ < text_.size() && isDigit(text_[pos_])) {
            number = number * 10 + static_cast<std::size_t>(text_[pos_] - '0');
            // No length or count can exceed the text, which also keeps this from overflowing.
            if (number > text_.size()) return false;
            ++pos_;
        }
        return pos_ > start;
    }

    bool signedInteger() {
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        return digits() > 0;
    }

    bool floatNumber() {
        for (std::string_view word : {"NAN", "INF", "-INF"}) {
            if (text_.substr(pos_).starts_with(word)) {
                pos_ += word.size();
                return true;
            }
        }
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        std::size_t mantissa = digits();
        if (expect('.')) mantissa += digits();
        if (mantissa == 0) return false;
        if (expect('e') || expect('E')) return signedInteger();
        return true;
    }

    std::size_t digits() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
        return pos_ - start;
    }

    bool expect(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    void skipTrimmed() {
        while (pos_ < text_.size() && isPhpTrimmed(text_[pos_])) ++pos_;
    }

    SerializedValueRewriter& owner_;
    std::string_view text_;
    std::string& out_;
    std::size_t pos_ = 0;
    std::size_t copied_ = 0;  // text before this has been written to out_
    bool tooDeep_ = false;
};

void SerializedValueRewriter::rewrite(std::string_view value, std::string& out) {
    const std::size_t mark = out.size();
    if (rewriteAt(value, out, 0) == Outcome::tooDeep) {
        out.resize(mark);
        out.append(value);
        ++valuesTooDeep_;
    }
}

// tooDeep: part of the value lies beyond the nesting cap; what `out` received is then
// to be dropped, and the value kept whole.
// Callers have found the address in `value`, so it is not searched for again here.
SerializedValueRewriter::Outcome SerializedValueRewriter::rewriteAt(std::string_view value, std::string& out,
                                                                    int depth) {
    const std::size_t mark = out.size();
    const Outcome outcome = Parser(*this, value, out).parseWhole(depth);
    if (outcome != Outcome::invalid) return outcome;
    out.resize(mark);
    if (looksSerialized(value)) {
        // A value in which the pattern finds no string at all would keep the old address:
        // it gets the plain replacement instead ("a: see http://old/shop").
        if (!fixSerialized(value, out)) {
            out.resize(mark);
            replacer_.appendReplaced(value, out);
        }
    } else {
        replacer_.appendReplaced(value, out);
    }
    return Outcome::rewritten;
}

// The rule for values that do not parse: every string that the pattern above can match
// gets the address replaced in its quoted text and its length counted again; the rest
// of the value, and strings without the address, stay as they are. Returns whether the
// pattern matched any string.
bool SerializedValueRewriter::fixSerialized(std::string_view value, std::string& out) const {
    bool matched = false;
    std::string content;
    std::size_t copied = 0;
    std::size_t search = 0;
    PatternMatch match;
    for (std::size_t at = value.find("s:"); at != std::string_view::npos; at = value.find("s:", search)) {
        if (!matchQuotedString(value, at, match)) {
            search = at + 1;
            continue;
        }
        search = match.end;
        matched = true;
        const std::string_view quoted = value.substr(match.contentStart, match.contentEnd - match.contentStart);
        if (!replacer_.occursIn(quoted)) continue;
        content.clear();
        replacer_.appendReplaced(quoted, content);
        out.append(value.substr(copied, at - copied));
        appendSerializedString(out, content);
        copied = match.end;
    }
    out.append(value.substr(copied));
    return matched;
}

bool SerializedValueRewriter::looksSerialized(std::string_view value) {
    for (std::size_t skip = leadingSpaceLength(value); skip > 0; skip = leadingSpaceLength(value)) {
        value.remove_prefix(skip);
    }
    for (std::string_view prefix : {"a:", "O:", "s:", "i:", "b:", "N;"}) {
        if (value.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace qvrn
