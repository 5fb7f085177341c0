#include "sqldump/SqlClientCommandScanner.h"

#include "platform/FdIo.h"

#include <algorithm>

namespace qvrn {

namespace {

constexpr std::size_t readPieceBytes = 65536;
// A step looks ahead at most to the end of its line, and no further than a command line
// goes, which the client reads into a buffer of this size.
constexpr std::size_t lookAheadBytes = 256;
// How much of a piece is copied behind the bytes carried over from the one before: enough
// for every step that starts in those bytes to see what it looks at.
constexpr std::size_t joinedBytes = 2 * lookAheadBytes;

// Where steps must stop in `text` when more may follow: each step needs the rest of its line
// in sight, or a command line's length of it.
std::size_t stepLimit(std::string_view text) {
    const std::size_t tail = std::min(text.size(), lookAheadBytes - 1);
    const std::size_t tailStart = text.size() - tail;
    const std::size_t newline = text.substr(tailStart).rfind('\n');
    return newline == std::string_view::npos ? tailStart : tailStart + newline + 1;
}

}  // namespace

SqlClientCommandScanner::SqlClientCommandScanner(Walks walks, std::optional<SqlServerVersion> server)
    : walksKept_(walks) {
    if (walks == Walks::shared) {
        walks_.emplace_back(allSqlClientDialects, found_, server);
    } else {
        for (std::size_t i = 0; i < sqlClientDialects.size(); ++i) {
            walks_.emplace_back(static_cast<SqlClientDialects>(1u << i), found_, server);
        }
    }
}

SqlClientCommandScanner::~SqlClientCommandScanner() = default;

void SqlClientCommandScanner::walk(std::string_view text, std::uint64_t start, std::size_t limit) {
    for (;;) {
        // The walk furthest behind goes next, so that walks that end a statement at the same
        // byte meet there.
        std::size_t next = walks_.size();
        for (std::size_t i = 0; i < walks_.size(); ++i) {
            const std::uint64_t at = walks_[i].position();
            if (at - start < limit && (next == walks_.size() || at < walks_[next].position())) next = i;
        }
        if (next == walks_.size()) return;
        const bool meet = walksKept_ == Walks::shared && walks_.size() > 1;
        switch (walks_[next].walk(text, start, limit, meet)) {
        case ClientCommandWalk::Pause::seen: break;
        case ClientCommandWalk::Pause::split: {
            ClientCommandWalk other = walks_[next].split();
            walks_.push_back(std::move(other));
            break;
        }
        case ClientCommandWalk::Pause::done: walks_.erase(walks_.begin() + static_cast<std::ptrdiff_t>(next)); break;
        case ClientCommandWalk::Pause::statementEnd:
            for (std::size_t i = 0; i < walks_.size();) {
                if (i != next && walks_[i].samePlace(walks_[next])) {
                    walks_[next].join(walks_[i]);
                    walks_.erase(walks_.begin() + static_cast<std::ptrdiff_t>(i));
                    if (i < next) --next;
                } else {
                    ++i;
                }
            }
            break;
        }
    }
}

void SqlClientCommandScanner::carryRest(std::string_view text, std::uint64_t start) {
    if (walks_.empty()) {
        carried_.clear();
        return;
    }
    std::uint64_t from = walks_.front().position();
    for (const ClientCommandWalk& walk : walks_) from = std::min(from, walk.position());
    std::string rest(text.substr(static_cast<std::size_t>(from - start)));
    carried_.swap(rest);
    carriedStart_ = from;
}

void SqlClientCommandScanner::feed(std::string_view bytes) {
    if (walks_.empty()) return;  // every reading found a command
    if (carried_.empty()) {
        walk(bytes, carriedStart_, stepLimit(bytes));
        carryRest(bytes, carriedStart_);
        return;
    }
    // The steps that start in the carried bytes look ahead into the piece: they get a copy
    // of its start behind them, and the rest of the piece is read where it is.
    const std::size_t joined = std::min(bytes.size(), joinedBytes);
    joined_.assign(carried_);
    joined_.append(bytes.substr(0, joined));
    if (joined == bytes.size()) {
        walk(joined_, carriedStart_, stepLimit(joined_));
        carryRest(joined_, carriedStart_);
        return;
    }
    const std::uint64_t start = carriedStart_ + carried_.size();
    walk(joined_, carriedStart_, carried_.size());
    walk(bytes, start, stepLimit(bytes));
    carryRest(bytes, start);
}

SqlClientCommandScanner::Findings SqlClientCommandScanner::finish() {
    walk(carried_, carriedStart_, carried_.size());
    for (ClientCommandWalk& walk : walks_) walk.endInput();
    walks_.clear();
    // The first of each kind any reading found.
    const auto keepFirst = [](std::optional<Finding>& first, const std::optional<Finding>& found) {
        if (found && (!first || found->line < first->line)) first = found;
    };
    Findings findings;
    for (std::size_t i = 0; i < sqlClientDialects.size(); ++i) {
        keepFirst(findings.clientCommand, found_.clientCommand[i]);
        keepFirst(findings.otherDatabase, found_.otherDatabase[i]);
    }
    return findings;
}

SqlClientCommandScanner::Findings SqlClientCommandScanner::scanFile(const std::filesystem::path& file) {
    SqlClientCommandScanner scanner;
    readInPieces(file, readPieceBytes, [&scanner](std::string_view piece) { scanner.feed(piece); });
    return scanner.finish();
}

}  // namespace qvrn
