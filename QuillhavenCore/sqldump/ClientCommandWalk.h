#pragma once

#include "sqldump/ClientCommandFinding.h"
#include "sqldump/SqlModeTracker.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvrn {

// Whether strings take backslash escapes under the session's SQL mode, and whether
// `/*+ ... */` is code (MySQL's optimizer hints) or a comment (MariaDB).
struct SqlClientDialect {
    bool singleQuoteEscapes;
    bool doubleQuoteEscapes;  // off under ANSI_QUOTES
    bool hintsAreCode;
};

// Every way the client may read a dump; the scan reads it under each.
inline constexpr std::array<SqlClientDialect, 6> sqlClientDialects = {{
    {true, true, true},
    {true, true, false},
    {true, false, true},
    {true, false, false},
    {false, false, true},
    {false, false, false},
}};

// A set of dialects, bit i for sqlClientDialects[i].
using SqlClientDialects = std::uint8_t;
inline constexpr SqlClientDialects allSqlClientDialects = (1u << sqlClientDialects.size()) - 1;

// One walk through the input as the mysql client reads it, for a set of dialects that have
// read every byte so far alike and so share one state. Where they would read the next byte
// differently (a backslash before a quote in a string that only some of them escape, a
// `/*+` only some of them take as code), the walk stops and splits off the dialects that
// go the other way, which walk on from the same byte. What differs only in what is found
// (whether the mode the dump set is a dialect's own) is decided per dialect on the way.
//
// A walk is given the input a stretch at a time and steps only where it sees what a step
// may look at: the rest of the line, as far as a command line goes (256 bytes).
class ClientCommandWalk {
public:
    // What each dialect found, shared by every walk of one input.
    struct Findings {
        std::array<std::optional<ClientCommandFinding>, sqlClientDialects.size()> clientCommand;
        std::array<std::optional<ClientCommandFinding>, sqlClientDialects.size()> otherDatabase;
    };

    // Why walk() returned.
    enum class Pause : std::uint8_t {
        seen,  // nothing more it may step on in the text given
        statementEnd,  // just past a statement's end, where walks may meet (only when asked)
        split,  // the dialects split: split() makes the walk of those that leave
        done,  // every dialect found a client command, which ends its reading
    };

    // `server`: the server the client feeds, for the versioned comments that may set the mode.
    ClientCommandWalk(SqlClientDialects dialects, Findings& findings,
                      std::optional<SqlServerVersion> server = std::nullopt);

    SqlClientDialects dialects() const { return dialects_; }
    // The input's byte this walk reads next, counted from the input's start.
    std::uint64_t position() const { return position_; }

    // Walks `text`, which starts at input byte `start` and holds this walk's position,
    // stepping on bytes before `text[limit]`.
    Pause walk(std::string_view text, std::uint64_t start, std::size_t limit, bool pauseAtStatementEnds);
    // After Pause::split: the walk of the dialects that left this one.
    ClientCommandWalk split();
    // The input has ended, all of it walked.
    void endInput();

    // Whether `other` would read the rest of the input as this one does; then the two may
    // walk as one.
    bool samePlace(const ClientCommandWalk& other) const;
    void join(const ClientCommandWalk& other) { dialects_ |= other.dialects_; }

private:
    std::size_t step(std::string_view text, std::size_t at);
    void endLine();
    bool commandLine(std::string_view line);
    std::size_t inString(std::string_view text, std::size_t at);
    std::size_t skipInString(std::string_view text, std::size_t at);
    std::size_t inArgument(std::string_view text, std::size_t at);
    std::size_t inCode(std::string_view text, std::size_t at);
    std::size_t backslash(std::string_view text, std::size_t at);
    void endStatement();
    void checkStatement();
    bool delimiterAt(std::string_view text, std::size_t at) const;

    // Those of this walk's dialects that read the current string with backslash escapes.
    SqlClientDialects escaping() const;
    SqlClientDialects inOwnMode() const;
    void found(SqlClientDialects who, const std::string& command);
    void foundOtherDatabase(const std::string& words);
    void splitOff(SqlClientDialects leaving) { leaving_ = leaving; }

    void clearStatement();
    // A statement's start as kept to find the tables it names; a list of them may run long.
    static constexpr std::size_t statementHeadBytes = 4096;
    bool headFull() const { return head_.size() >= statementHeadBytes; }
    void add(char c) { addRun(std::string_view(&c, 1)); }
    // Most of a statement comes after the part of it that is kept.
    void addRun(std::string_view run) {
        if (blank_ || !headFull()) keep(run);
    }
    void keep(std::string_view run);

    Findings* findings_;
    SqlClientDialects dialects_;
    SqlClientDialects leaving_ = 0;  // set where the dialects read the next byte differently
    bool statementEnded_ = false;
    std::uint64_t position_ = 0;

    // The state of the reading, alike for every dialect of the walk.
    SqlModeTracker mode_;  // as the statements read set it
    std::size_t line_ = 1;
    std::string delimiter_ = ";";
    char quote_ = 0;
    bool plainComment_ = false;  // /* ... */, dropped by the client
    bool serverComment_ = false;  // /*! ... */, sent to the server
    bool lineComment_ = false;
    bool skipLine_ = false;  // the rest of a command line
    bool skippingArgument_ = false;
    bool atLineStart_ = true;
    bool blank_ = true;  // the statement holds nothing but blanks and comments so far
    std::string head_;  // its first bytes, comments left out
};

}  // namespace qvrn
