// Feeds arbitrary text through the table prefix move from "wp_" to "qv_", whole and in
// pieces of sizes drawn from the input. Both must give the same bytes or refuse with the same
// error. What a move gives is the input, then the statements that carry over the keys named
// after the prefix; the prefixes being of one length, the input's part lines up byte for
// byte with it, and differs only where a name in the input's code (bare or back-quoted)
// starts with "wp_", which now starts with "qv_": never inside a value or a comment.
//
// Input: byte 0 seeds the piece sizes, the rest is the text.
#include "import/TablePrefixRewriter.h"
#include "Fuzzing.h"
#include "import/ImportError.h"
#include "sqldump/SqlWords.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Moved {
    std::string text;
    std::optional<std::string> error;
};

Moved moved(std::string_view text, std::optional<std::uint32_t> seed) {
    Moved result;
    try {
        qvrn::TablePrefixRewriter rewriter("wp_", "qv_", [&result](std::string_view bytes) { result.text += bytes; });
        if (seed) {
            qvrn::fuzz::feedInPieces(text, *seed, [&rewriter](std::string_view piece) { rewriter.write(piece); });
        } else {
            rewriter.write(text);
        }
        rewriter.finish();
    } catch (const qvrn::ImportError& error) {
        result.text.clear();
        result.error = error.what();
    }
    return result;
}

enum class Place { code, quoted, name, comment };

// Where each byte of `text` stands as the sites' server reads it, with backslash escapes (the
// move refuses a dump that turns them off): a reading of its own, so that the oracle does
// not share a fault of the reader under test. A quote or comment mark belongs to what it
// opens or closes; "/*!" opens code that "*/" ends.
std::vector<Place> places(std::string_view text) {
    std::vector<Place> where(text.size(), Place::code);
    bool versioned = false;
    const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        std::size_t end = i + 1;
        Place place = Place::code;
        if (c == '\'' || c == '"') {
            place = Place::quoted;
            while (end < text.size() && text[end] != c) end += text[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, text.size());
        } else if (c == '`') {
            place = Place::name;
            while (end < text.size() && text[end] != '`') ++end;
            end = std::min(end + 1, text.size());
        } else if (c == '#' || (c == '-' && at(i + 1) == '-' && static_cast<unsigned char>(at(i + 2)) <= ' ')) {
            place = Place::comment;
            end = std::min(text.find('\n', i), text.size());
        } else if (c == '/' && at(i + 1) == '*' && at(i + 2) == '!') {
            versioned = true;
            end = i + 3;
        } else if (c == '/' && at(i + 1) == '*') {
            place = Place::comment;
            const std::size_t close = text.find("*/", i + 2);
            end = close == std::string_view::npos ? text.size() : close + 2;
        } else if (c == '*' && at(i + 1) == '/' && versioned) {
            versioned = false;
            end = i + 2;
        }
        std::fill(where.begin() + static_cast<std::ptrdiff_t>(i), where.begin() + static_cast<std::ptrdiff_t>(end),
                  place);
        i = end;
    }
    return where;
}

bool renamedAt(std::string_view text, std::string_view out, std::size_t at) {
    return text.compare(at, 3, "wp_") == 0 && out.compare(at, 3, "qv_") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Moved whole = moved(text, std::nullopt);
    const Moved pieces = moved(text, data[0]);
    if (pieces.text != whole.text || pieces.error != whole.error) std::abort();
    if (whole.error) return 0;
    const std::string_view out = whole.text;
    if (out.size() < text.size() || !out.substr(text.size()).starts_with("\n-- Keys named after the table prefix")) {
        std::abort();
    }
    const std::vector<Place> where = places(text);
    for (std::size_t at = 0; at < text.size();) {
        if (out[at] == text[at]) {
            ++at;
            continue;
        }
        // Only a name's first bytes change: a bare one in code, or one between back quotes.
        const bool nameStart = (where[at] == Place::code && (at == 0 || !qvrn::sql::isWordByte(text[at - 1]))) ||
                               (where[at] == Place::name && text[at - 1] == '`');
        if (!renamedAt(text, out, at) || !nameStart) std::abort();
        at += 3;
    }
    return 0;
}
