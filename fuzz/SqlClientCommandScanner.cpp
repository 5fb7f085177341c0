// Reads arbitrary text with the client-command scanner twice: once with its readings in one
// shared walk that parts where they read a byte differently, once with each reading walking
// alone. Each is fed in pieces of sizes drawn from the input, different for the two. Both
// must find the same client command and the same statement naming another database, on
// the same line and in the same words.
//
// Input: byte 0 seeds the piece sizes, the rest is the text.
#include "sqldump/SqlClientCommandScanner.h"
#include "Fuzzing.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

using qvrn::SqlClientCommandScanner;

SqlClientCommandScanner::Findings scanned(std::string_view text, SqlClientCommandScanner::Walks walks,
                                          std::uint32_t seed) {
    SqlClientCommandScanner scanner(walks);
    qvrn::fuzz::feedInPieces(text, seed, [&scanner](std::string_view piece) { scanner.feed(piece); });
    return scanner.finish();
}

void expectSame(const std::optional<SqlClientCommandScanner::Finding>& a,
                const std::optional<SqlClientCommandScanner::Finding>& b) {
    if (a.has_value() != b.has_value()) std::abort();
    if (a && (a->line != b->line || a->command != b->command)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto shared = scanned(text, SqlClientCommandScanner::Walks::shared, data[0]);
    const auto apart = scanned(text, SqlClientCommandScanner::Walks::apart, data[0] + 256u);
    expectSame(shared.clientCommand, apart.clientCommand);
    expectSame(shared.otherDatabase, apart.otherDatabase);
    return 0;
}
