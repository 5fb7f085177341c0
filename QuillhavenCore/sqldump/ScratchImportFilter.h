#pragma once

#include "sqldump/SqlModeTracker.h"
#include "sqldump/SqlTextReader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// Reads a dump on its way into a client that starts in a scratch database, so that the dump
// acts there as it would on the site's own database, under an account that may own nothing
// but that database:
//
// - `USE own`, `CREATE DATABASE own` and `DROP DATABASE own` (also inside versioned comments,
//   as `--databases` dumps write them) are left out: the client is already where they lead.
// - A name qualified with the site's own database (`own`.t) loses the qualifier, so that it
//   names the table of the database the client is in; so does `ALTER DATABASE own`.
// - DEFINER clauses of CREATE and ALTER statements (`DEFINER=`root`@`localhost``, also in
//   versioned comments of their own), where the clause stands, are left out: the account the dump runs as may not name
//   another, and the objects are created as the site's account after the import anyway.
//
// Values are never touched: quoted text and comments pass as they are, read under the
// session's SQL mode as the dump sets it: every statement the server runs is read for it, a
// SET in a versioned comment as far as the server runs that. Where the mode cannot be known
// (a statement that runs SQL text of its own too: EXECUTE IMMEDIATE, PREPARE, EXECUTE) or a
// switch would read text already passed on differently, the dump is refused
// (DumpQuotingUnreadable). The client's DELIMITER command is followed.
class ScratchImportFilter {
public:
    // `server`: the server the client feeds, for the versioned comments that may set the mode.
    explicit ScratchImportFilter(std::string ownDatabase, std::optional<SqlServerVersion> server = std::nullopt);

    // The bytes to send for the next piece of the input; pieces may split anywhere.
    std::string feed(std::string_view bytes);
    // The rest, at the input's end.
    std::string finish();

    std::size_t droppedDefiners() const { return droppedDefiners_; }
    // The mode the statements passed on so far leave the session in.
    SqlModeTracker::Escapes escapes() const { return mode_.escapes(); }

private:
    struct Token {
        // `value`: the rest of a long quoted text, passed on in pieces.
        enum class Kind { space, comment, word, name, string, value, mark, versionOpen, versionClose, end, command };
        Kind kind;
        std::string text;
    };

    std::size_t step(std::string_view text, std::size_t at, bool last);
    std::size_t inString(std::string_view text, std::size_t at);
    bool accountGoesOn() const;
    bool atDelimiterCommand(std::string_view text, std::size_t at) const;
    // The line from `at` to `end` with the blanks that began it, as the client reads a command.
    std::string indentedLine(std::string_view text, std::size_t at, std::size_t end) const;
    void emit(Token token);
    void decide();
    void release(Token token);
    void flushQualifier();
    void put(const Token& token);
    bool significant(const Token& token) const;
    bool isOwnName(const Token& token) const;
    bool dropsStatement() const;
    void dropAlteredOwnName();
    std::size_t definerClause() const;
    void dropDefiners();
    void keepInHead(std::string_view text);
    void clearHead();
    void readMode();
    void requireKnownMode() const;

    std::string own_;
    std::string out_;
    std::string carry_;
    std::string delimiter_ = ";";
    SqlModeTracker mode_;
    std::string head_;  // the statement's first bytes, for the SQL mode it may set
    bool headLeftOutConcerns_ = false;  // what did not fit may set the mode
    bool headMayRunText_ = false;  // it holds a word of a statement that may run SQL text of its own
    SqlTextReader string_;  // inside the string being passed, or at rest
    bool inVersion_ = false;
    bool atLineStart_ = true;
    // The blanks that begin the current line, which the client reads its command with.
    std::string lineIndent_;
    bool statementStarted_ = false;  // a significant token of the current statement was seen
    // The current statement's first tokens, held until it is known whether it is left out or
    // which DEFINER clause it holds.
    std::vector<Token> held_;
    std::size_t heldSignificant_ = 0;
    bool deciding_ = true;
    bool dropping_ = false;
    // The site's own name and the blanks after it, held until a dot shows it qualifies a name.
    std::vector<Token> qualifier_;
    bool afterDot_ = false;
    std::size_t droppedDefiners_ = 0;
};

}  // namespace qvrn
