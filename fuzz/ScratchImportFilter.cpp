// Feeds arbitrary text through the reading of a dump on its way into a scratch import for
// the site database "wordpress", whole and in pieces of sizes drawn from the input. Both
// must pass on the same bytes and leave out the same DEFINER clauses. What passes on is the
// input with parts left out and nothing added or moved (a subsequence of it) that keeps every
// line feed, so that lines keep their numbers; an input that names neither the site's own
// database nor a DEFINER passes on unchanged. Where the server's reading (ServerReading.h)
// knows the mode the dump leaves, the filter's reading of it is the same, or the filter
// refuses the dump (both fed whole and in pieces). The input's first line, taken as the account
// of a DEFINER clause that the server reads as one (ServerReading.h), leaves with the whole clause.
//
// Input: byte 0 seeds the piece sizes, the rest is the text.
#include "sqldump/ScratchImportFilter.h"
#include "Fuzzing.h"
#include "ServerReading.h"
#include "sqldump/DumpQuotingUnreadable.h"
#include "sqldump/SqlWords.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using qvrn::fuzz::holdsWord;

using qvrn::ScratchImportFilter;

constexpr std::string_view kOwn = "wordpress";

struct Passed {
    std::string text;
    std::size_t definers = 0;
    qvrn::SqlModeTracker::Escapes escapes = qvrn::SqlModeTracker::Escapes::backslash;
    bool refused = false;
};

Passed filtered(std::string_view text, std::optional<std::uint32_t> seed) {
    ScratchImportFilter filter{std::string(kOwn)};
    Passed passed;
    try {
        if (seed) {
            qvrn::fuzz::feedInPieces(text, *seed, [&](std::string_view piece) { passed.text += filter.feed(piece); });
        } else {
            passed.text = filter.feed(text);
        }
        passed.text += filter.finish();
        passed.escapes = filter.escapes();
    } catch (const qvrn::DumpQuotingUnreadable&) {
        return Passed{{}, 0, qvrn::SqlModeTracker::Escapes::unknown, true};
    }
    passed.definers = filter.droppedDefiners();
    return passed;
}

bool subsequence(std::string_view part, std::string_view whole) {
    std::size_t at = 0;
    for (const char c : part) {
        at = whole.find(c, at);
        if (at == std::string_view::npos) return false;
        ++at;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The input's first line as a DEFINER clause's account: the whole clause goes, as the
    // server reads it.
    const std::string_view account = text.substr(0, std::min(text.find('\n'), std::size_t{64}));
    if (qvrn::fuzz::isDefinerAccount(account)) {
        const std::string clause = "CREATE DEFINER=" + std::string(account) + " PROCEDURE p() SELECT 1;\n";
        const Passed definer = filtered(clause, data[0]);
        if (definer.text != "CREATE PROCEDURE p() SELECT 1;\n" || definer.definers != 1) std::abort();
    }
    const Passed whole = filtered(text, std::nullopt);
    const Passed pieces = filtered(text, data[0]);
    if (pieces.text != whole.text || pieces.definers != whole.definers || pieces.refused != whole.refused) std::abort();
    if (whole.refused) return 0;
    const qvrn::fuzz::ServerReading server = qvrn::fuzz::readAsServer(text);
    if (server.modeKnown && server.escapes != whole.escapes) std::abort();
    if (std::ranges::count(whole.text, '\n') != std::ranges::count(text, '\n')) std::abort();
    if (!subsequence(whole.text, text)) std::abort();
    if (!holdsWord(text, kOwn) && !holdsWord(text, "definer") && whole.text != text) std::abort();
    return 0;
}
