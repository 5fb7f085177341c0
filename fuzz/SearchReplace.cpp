// Rewrites arbitrary values and dumps from one site address to another.
//
// A value that is not valid serialized data must come out exactly as a plain
// transcription of the documented rule gives it: the pattern rule for values that look
// serialized, a replace-all otherwise. A value that is valid serialized data must come
// out valid, with the same shape, each string rewritten on its own (a self-serializing
// object's payload only where it reads as serialized values). A dump must come out
// the same whatever the sizes of the pieces it arrives in, and read as the server reads it
// (a reader of its own, ServerReading.h: the client's delimiter, the statements of a batch,
// routines' bodies and the mode they leave, in both quoting modes) hold the same statements
// and values as before, with only the address changed in values (and serialized lengths with
// it): no quote, backslash or statement end is added or dropped.
//
// Whether a line runs on, as the line rewriter learns it in its own pass, is what the reader
// of SQL text says.
//
// Input: byte 0 picks the pair of addresses, byte 1 the piece sizes, the rest is the text.
#include "rewrite/SearchReplace.h"
#include "Fuzzing.h"
#include "ServerReading.h"
#include "rewrite/DumpRewriteStream.h"
#include "rewrite/ParallelDumpRewriteStream.h"
#include "rewrite/SqlDumpLineRewriter.h"
#include "sqldump/SqlModeTracker.h"
#include "sqldump/SqlTextReader.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using qvrn::fuzz::holdsWord;

struct Addresses {
    std::string_view from;
    std::string_view to;
};

constexpr Addresses kAddresses[] = {
    {"http://old.example", "https://new.example.org"},
    {"http://localhost:8080", "https://example.com"},
    {"https://a.io", "http://a.io"},  // only the scheme changes
    {"http://a.io", "http://a.io/blog"},  // the new address holds the old
    {"a.io", "b.a.io"},  // no scheme, the new holds the old
    {"http://x", "https://yy"},
    {"//old", "//n"},
    {"o\"l'd\\", "n\\e\"w"},  // characters that escaping changes
};

// ---- a plain transcription of the rules

std::string replaceEvery(std::string_view text, std::string_view what, std::string_view with) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, start)) {
        out.append(text.substr(start, at - start)).append(with);
        start = at + what.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string protocolRelative(std::string_view address) {
    return replaceEvery(replaceEvery(address, "https://", "//"), "http://", "//");
}

// Both old forms in one left-to-right sweep, the full address first where both start,
// so that every address of the input is rewritten once.
struct Rule {
    std::string from, to, relativeFrom, relativeTo;
    bool relative = false;

    Rule(std::string_view f, std::string_view t)
        : from(f), to(t), relativeFrom(protocolRelative(f)), relativeTo(protocolRelative(t)) {
        relative = relativeFrom != relativeTo;
    }

    bool occursIn(std::string_view text) const {
        return text.find(from) != std::string_view::npos ||
               (relative && text.find(relativeFrom) != std::string_view::npos);
    }

    std::string replaceAll(std::string_view text) const {
        std::string out;
        std::size_t i = 0;
        while (i < text.size()) {
            if (text.substr(i).starts_with(from)) {
                out += to;
                i += from.size();
            } else if (relative && text.substr(i).starts_with(relativeFrom)) {
                out += relativeTo;
                i += relativeFrom.size();
            } else {
                out += text[i++];
            }
        }
        return out;
    }
};

// Where a regular expression's "." stops: line feed, VT, FF, CR, NEL, LS, PS.
bool lineTerminatorAt(std::string_view text, std::size_t i) {
    const std::string_view rest = text.substr(i);
    for (std::string_view terminator : {"\n", "\v", "\f", "\r", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
        if (rest.starts_with(terminator)) return true;
    }
    return false;
}

// s:(\d+):"((?:[^"\\]|\\.)*)" at `at`: the content's bounds and the end, or nothing.
struct Match {
    std::size_t contentStart, contentEnd, end;
};

std::optional<Match> matchAt(std::string_view text, std::size_t at) {
    if (!text.substr(at).starts_with("s:")) return std::nullopt;
    std::size_t i = at + 2;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits || !text.substr(i).starts_with(":\"")) return std::nullopt;
    i += 2;
    const std::size_t contentStart = i;
    while (i < text.size()) {
        if (text[i] == '"') return Match{contentStart, i, i + 1};
        if (text[i] == '\\') {
            if (i + 1 == text.size() || lineTerminatorAt(text, i + 1)) return std::nullopt;
            i += 2;
        } else {
            i += 1;
        }
    }
    return std::nullopt;
}

bool patternFindsString(std::string_view value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (matchAt(value, i)) return true;
    }
    return false;
}

std::string patternRule(std::string_view value, const Rule& rule) {
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        const auto match = matchAt(value, i);
        if (!match) {
            out += value[i++];
            continue;
        }
        const std::string_view content = value.substr(match->contentStart, match->contentEnd - match->contentStart);
        const std::string replaced = rule.replaceAll(content);
        if (replaced == content) {
            out.append(value.substr(i, match->end - i));
        } else {
            out += "s:" + std::to_string(replaced.size()) + ":\"" + replaced + "\"";
        }
        i = match->end;
    }
    return out;
}

// The code point at `i` in UTF-8 and its length; a byte that starts no character is
// taken as U+FFFD, which is no space.
std::pair<std::uint32_t, std::size_t> codePointAt(std::string_view text, std::size_t i) {
    constexpr std::uint32_t replacement = 0xFFFD;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    if (lead < 0xC0) return {replacement, 1};
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (text.size() - i < length) return {replacement, 1};
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return {replacement, 1};
        code = (code << 6) | (byte(k) & 0x3F);
    }
    return {code, length};
}

bool isSpaceSeparatorOrTab(std::uint32_t code) {
    return code == 0x09 || code == 0x20 || code == 0xA0 || code == 0x1680 || (code >= 0x2000 && code <= 0x200A) ||
           code == 0x202F || code == 0x205F || code == 0x3000;
}

bool looksSerialized(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size()) {
        const auto [code, length] = codePointAt(value, i);
        if (!isSpaceSeparatorOrTab(code)) break;
        i += length;
    }
    const std::string_view rest = value.substr(i);
    for (std::string_view prefix : {"a:", "O:", "s:", "i:", "b:", "N;"}) {
        if (rest.starts_with(prefix)) return true;
    }
    return false;
}

// ---- serialized data: a reader that records the parts of a value

// A value cut into what must stay as it is (structure) and what holds text (the contents
// of strings and of self-serializing objects' payloads).
struct Shape {
    std::vector<std::string> structure;  // with a marker where text was
    std::vector<std::pair<char, std::string>> texts;  // 's' string, 'C' payload
    int depth = 0;
};

class SerializedReader {
public:
    explicit SerializedReader(std::string_view text) : t_(text) {}

    // The length of the one value at the start of the text, if there is one.
    std::optional<std::size_t> readPrefix() {
        if (!value(0, false)) return std::nullopt;
        return i_;
    }

    std::optional<Shape> read() {
        skipTrimmed();
        if (i_ == t_.size() || !value(0, false)) return std::nullopt;
        skipTrimmed();
        if (i_ != t_.size()) return std::nullopt;
        flush(t_.size());
        return shape_;
    }

private:
    static constexpr int kMaxDepth = 512;

    bool value(int depth, bool key) {
        if (depth > kMaxDepth || i_ >= t_.size()) return false;
        shape_.depth = std::max(shape_.depth, depth);
        const char type = t_[i_++];
        if (key && type != 'i' && type != 's') return false;
        switch (type) {
        case 'N': return lit(";");
        case 'b': return lit(":") && (lit("0") || lit("1")) && lit(";");
        case 'i':
        case 'r':
        case 'R': return lit(":") && integer() && lit(";");
        case 'd': return lit(":") && real() && lit(";");
        case 's': {
            std::size_t start = 0, length = 0;
            if (!lit(":") || !counted(start, length)) return false;
            text('s', start, length);
            return lit("\"") && lit(";");
        }
        case 'E': {
            std::size_t start = 0, length = 0;
            return lit(":") && counted(start, length) && lit("\"") && lit(";");
        }
        case 'a': return lit(":") && members(depth);
        case 'O': {
            std::size_t start = 0, length = 0;
            return lit(":") && counted(start, length) && lit("\"") && lit(":") && members(depth);
        }
        case 'C': {
            std::size_t start = 0, length = 0;
            if (!lit(":") || !counted(start, length) || !lit("\"") || !lit(":")) return false;
            const std::size_t lengthStart = i_;
            std::size_t payload = 0;
            if (!number(payload) || !lit(":{") || payload > t_.size() - i_) return false;
            const std::size_t payloadStart = i_;
            i_ += payload;
            if (!lit("}")) return false;
            flush(lengthStart);
            shape_.texts.emplace_back('C', std::string(t_.substr(payloadStart, payload)));
            copied_ = i_;
            return true;
        }
        default: return false;
        }
    }

    bool members(int depth) {
        std::size_t count = 0;
        if (!number(count) || !lit(":{")) return false;
        for (std::size_t k = 0; k < count; ++k) {
            if (!value(depth + 1, true) || !value(depth + 1, false)) return false;
        }
        return lit("}");
    }

    // `N:"` then N bytes; leaves the position on the closing quote.
    bool counted(std::size_t& start, std::size_t& length) {
        if (!number(length) || !lit(":\"") || length > t_.size() - i_) return false;
        start = i_;
        i_ += length;
        return true;
    }

    // A string's length and content are text; the rest of the value is structure.
    void text(char kind, std::size_t start, std::size_t length) {
        std::size_t lengthStart = start - 2;
        while (lengthStart > 0 && t_[lengthStart - 1] >= '0' && t_[lengthStart - 1] <= '9') --lengthStart;
        flush(lengthStart);
        shape_.texts.emplace_back(kind, std::string(t_.substr(start, length)));
        copied_ = start + length;
    }

    void flush(std::size_t upTo) {
        shape_.structure.emplace_back(t_.substr(copied_, upTo - copied_));
        copied_ = upTo;
    }

    bool number(std::size_t& n) {
        const std::size_t start = i_;
        n = 0;
        while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') {
            n = n * 10 + static_cast<std::size_t>(t_[i_++] - '0');
            if (n > t_.size()) return false;
        }
        return i_ > start;
    }

    std::size_t digits() {
        const std::size_t start = i_;
        while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        return i_ - start;
    }

    bool integer() {
        if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
        return digits() > 0;
    }

    bool real() {
        if (lit("NAN") || lit("INF") || lit("-INF")) return true;
        if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
        std::size_t mantissa = digits();
        if (lit(".")) mantissa += digits();
        if (mantissa == 0) return false;
        if (lit("e") || lit("E")) return integer();
        return true;
    }

    bool lit(std::string_view expected) {
        if (!t_.substr(i_).starts_with(expected)) return false;
        i_ += expected.size();
        return true;
    }

    // What PHP's trim() removes, which WordPress applies before unserializing.
    void skipTrimmed() {
        static constexpr std::string_view trimmed(" \t\n\r\v\0", 6);
        while (i_ < t_.size() && trimmed.find(t_[i_]) != std::string_view::npos) ++i_;
    }

    std::string_view t_;
    std::size_t i_ = 0;
    std::size_t copied_ = 0;
    Shape shape_;
};

// ---- the checks

// A self-serializing object's payload: rewritten value by value when it reads as values
// back to back (with the ":", ";", "," and "x:"/"m:" markers of PHP's own classes),
// else left as it is.
std::string payloadRule(std::string_view payload, const Addresses& addresses) {
    std::string out;
    std::size_t i = 0;
    while (i < payload.size()) {
        const char c = payload[i];
        if ((c == 'x' || c == 'm') && i + 1 < payload.size() && payload[i + 1] == ':') {
            out.append(payload.substr(i, 2));
            i += 2;
        } else if (c == ':' || c == ';' || c == ',') {
            out.push_back(c);
            ++i;
        } else {
            const std::optional<std::size_t> length = SerializedReader(payload.substr(i)).readPrefix();
            if (!length) return std::string(payload);
            out += qvrn::SearchReplace::replaceURLInValue(payload.substr(i, *length), addresses.from, addresses.to);
            i += *length;
        }
    }
    return out;
}

// How deeply braces nest in the raw text: strings holding serialized data count too, as
// they do for the rewriter's nesting cap.
int braceDepth(std::string_view text) {
    int depth = 0, deepest = 0;
    for (char c : text) {
        if (c == '{') deepest = std::max(deepest, ++depth);
        if (c == '}') --depth;
    }
    return deepest;
}

void checkValue(std::string_view value, const Addresses& addresses) {
    const Rule rule(addresses.from, addresses.to);
    const std::string actual = qvrn::SearchReplace::replaceURLInValue(value, addresses.from, addresses.to);
    if (!rule.occursIn(value)) {
        if (actual != value) std::abort();
        return;
    }
    const std::optional<Shape> before = SerializedReader(value).read();
    // Near the nesting cap a value may be left whole; a valid one must stay valid.
    if (braceDepth(value) > 256) {
        if (before && actual != value && !SerializedReader(actual).read()) std::abort();
        return;
    }
    if (!before) {
        const std::string expected =
            looksSerialized(value) && patternFindsString(value) ? patternRule(value, rule) : rule.replaceAll(value);
        if (actual != expected) std::abort();
        return;
    }
    // Nested strings start their own depth count below; near the limit the two differ.
    if (before->depth > 400) return;
    const std::optional<Shape> after = SerializedReader(actual).read();
    if (!after || after->structure != before->structure || after->texts.size() != before->texts.size()) std::abort();
    for (std::size_t k = 0; k < before->texts.size(); ++k) {
        const auto& [kind, text] = before->texts[k];
        const std::string expected = !rule.occursIn(text) ? text
                                     : kind == 'C'
                                         ? payloadRule(text, addresses)
                                         : qvrn::SearchReplace::replaceURLInValue(text, addresses.from, addresses.to);
        if (after->texts[k].second != expected) std::abort();
    }
}

// ---- the server's reading of a dump: ServerReading.h

using qvrn::fuzz::readAsServer;
using qvrn::fuzz::ServerReading;
using qvrn::fuzz::Token;

// The rewrite as the server reads it: the same code, and each value either as it was or
// rewritten by the rule for single values. The rewrite may add one line feed at the end.
void checkServerReading(std::string_view dump, std::string_view rewritten, const Addresses& addresses) {
    const ServerReading before = readAsServer(dump);
    if (!before.modeKnown) return;
    ServerReading after = readAsServer(rewritten);
    if (after.tokens.size() != before.tokens.size() && rewritten.ends_with('\n')) {
        after = readAsServer(rewritten.substr(0, rewritten.size() - 1));
    }
    const auto matches = [&](const ServerReading& reading) {
        if (reading.tokens.size() != before.tokens.size()) return false;
        for (std::size_t k = 0; k < before.tokens.size(); ++k) {
            const Token& was = before.tokens[k];
            const Token& is = reading.tokens[k];
            if (is.value != was.value) return false;
            if (!was.value) {
                // Only the final line feed may differ, at the very end.
                if (is.text != was.text && !(k + 1 == before.tokens.size() && is.text == was.text + "\n")) return false;
                continue;
            }
            if (is.text != was.text &&
                is.text != qvrn::SearchReplace::replaceURLInValue(was.text, addresses.from, addresses.to)) {
                return false;
            }
        }
        return true;
    };
    if (!matches(after) && !matches(readAsServer(rewritten))) std::abort();
}

// The rewrite's bytes, or nothing when it refuses the dump's quoting as unreadable.
template <typename Rewrite>
std::optional<std::string> unlessUnreadable(Rewrite rewrite) {
    try {
        return rewrite();
    } catch (const qvrn::DumpQuotingUnreadable&) {
        return std::nullopt;
    }
}

// The line rewriter learns whether text up to a line feed ends its line as it rewrites it:
// for each line of the dump, what the reader says, in both modes, rows open or not; a line
// that runs on leaves no output.
void checkLineEnds(std::string_view dump, const Addresses& addresses) {
    const qvrn::AddressReplacer replacer(addresses.from, addresses.to);
    for (std::size_t at = 0; at <= dump.size();) {
        const std::size_t feed = dump.find('\n', at);
        const std::string_view line = dump.substr(at, feed == std::string_view::npos ? feed : feed - at);
        for (const bool escapes : {true, false}) {
            for (const bool inside : {false, true}) {
                qvrn::SqlTextReader reader(escapes);
                reader.read(line);
                reader.read("\n");
                qvrn::SqlDumpLineRewriter rewriter(replacer);
                rewriter.setQuoting({qvrn::SqlModeTracker(escapes ? qvrn::SqlModeTracker::Escapes::backslash
                                                                  : qvrn::SqlModeTracker::Escapes::none)});
                rewriter.setInsideStatement(inside);
                std::string out;
                qvrn::SqlDumpLineRewriter::Outcome outcome;
                try {
                    outcome = rewriter.rewriteLineIfEnded(line, out);
                } catch (const qvrn::DumpQuotingUnreadable&) {
                    if (reader.insideRun()) std::abort();
                    continue;
                }
                if (outcome.runsOn != reader.insideRun() || (outcome.runsOn && !out.empty())) std::abort();
            }
        }
        if (feed == std::string_view::npos) break;
        at = feed + 1;
    }
}

void checkDump(std::string_view dump, const Addresses& addresses, std::uint8_t pieces) {
    checkLineEnds(dump, addresses);
    const std::optional<std::string> whole =
        unlessUnreadable([&] { return qvrn::SearchReplace::replaceURLInSQL(dump, addresses.from, addresses.to); });
    const std::optional<std::string> streamed = unlessUnreadable([&] {
        std::string out;
        qvrn::DumpRewriteStream stream(addresses.from, addresses.to,
                                       [&out](std::string_view bytes) { out.append(bytes); });
        std::size_t step = 1 + pieces % 17;
        for (std::size_t at = 0; at < dump.size(); at += step, step = 1 + (step * 7 + pieces) % 29) {
            stream.write(dump.substr(at, step));
        }
        stream.finish();
        return out;
    });
    if (streamed != whole) std::abort();
    if (whole) checkServerReading(dump, *whole, addresses);

    // Cut into blocks of a few lines and rewritten on two workers, the bytes are the same
    // (and a dump refused is refused there too).
    const std::optional<std::string> parallel = unlessUnreadable([&] {
        std::string out;
        qvrn::ParallelDumpRewriteStream blocks(addresses.from, addresses.to,
                                               [&out](std::string_view bytes) { out.append(bytes); },
                                               {2, 1u + pieces % 61u});
        for (std::size_t at = 0; at < dump.size(); at += 7) blocks.write(dump.substr(at, 7));
        blocks.finish();
        return out;
    });
    if (parallel != whole) std::abort();

    // Nothing to rewrite gives the dump back byte for byte.
    const std::optional<std::string> same =
        unlessUnreadable([&] { return qvrn::SearchReplace::replaceURLInSQL(dump, addresses.from, addresses.from); });
    if (same && *same != dump) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const Addresses& addresses = kAddresses[data[0] % std::size(kAddresses)];
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
    checkValue(text, addresses);
    checkDump(text, addresses, data[1]);
    return 0;
}
