#pragma once

#include "sqldump/SqlServerVersion.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qvrn {

// Follows the SQL mode a dump sets for its own session as far as it decides how quoted
// text reads: under NO_BACKSLASH_ESCAPES a backslash is an ordinary character and a quote
// is written twice. Dumps switch the mode with SET statements, plain or inside versioned
// comments, and often save it in a user variable first and restore it from there:
//
//   /*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;
//   /*!40101 SET SQL_MODE=@OLD_SQL_MODE */;
//
// The session is taken to start in the server's default mode, which has backslash escapes,
// and DEFAULT restores that. A value that cannot be read here (an expression, a number)
// leaves the mode unknown until a known one is set.
//
// A versioned comment's SET counts where the server runs its text (SqlServerVersion); where
// that is not known, the mode is unknown too (unknownWhereRun()).
//
// A statement that has the server run SQL text of its own (EXECUTE IMMEDIATE, PREPARE ... FROM
// and EXECUTE of what was prepared) may set the mode in text that is not read here: it leaves
// the mode unknown (unknownRunsText()), whatever the text says. MariaDB's SET STATEMENT ... FOR
// runs its statement under the variables it names and then sets them back; the statement's
// quoted text is read under the session's mode all the same, and a SET as that statement keeps
// what it sets.
class SqlModeTracker {
public:
    enum class Escapes { backslash, none, unknown };

    SqlModeTracker() = default;
    // A session known to be in this mode, nothing saved.
    explicit SqlModeTracker(Escapes escapes) : escapes_(escapes) {}

    Escapes escapes() const { return escapes_; }
    // The mode is unknown because the server may or may not run the SET that sets it.
    bool unknownWhereRun() const { return unknownWhereRun_; }
    // The mode is unknown because a statement ran SQL text of its own.
    bool unknownRunsText() const { return unknownRunsText_; }

    // The server the dump runs on, for its versioned comments; none known at first.
    void setServer(std::optional<SqlServerVersion> server) { server_ = server; }

    // Whether `statement` may change what is followed here; only those need reading.
    static bool mayConcern(std::string_view statement);
    // Whether `statement` starts as one that may run SQL text of its own (blanks, comments and
    // a versioned comment's opening before it aside): EXECUTE, PREPARE, or SET STATEMENT, whose
    // statement may be either. A statement that does not concern the mode may still need
    // reading for this; read() tells for certain.
    static bool mayRunText(std::string_view statement);
    // Reads one statement (up to its delimiter; without it is fine too).
    void read(std::string_view statement);
    // Reads what the client sends at once under a delimiter of the dump's own: the statements
    // the server runs, split at ";", a routine's definition aside (CompoundBodyTracker), whose
    // body runs when the routine does. Returns whether a switch of backslash escapes among them
    // is followed by quoted text, which the client read under the mode before it.
    bool readBatch(std::string_view statements);

    bool operator==(const SqlModeTracker&) const = default;

private:
    void becomeUnknownWhereRun();
    void becomeUnknownRunsText();

    Escapes escapes_ = Escapes::backslash;
    bool unknownWhereRun_ = false;
    bool unknownRunsText_ = false;
    std::optional<SqlServerVersion> server_;
    std::map<std::string, Escapes> saved_;  // user variables, by their lower-case name
};

}  // namespace qvrn
