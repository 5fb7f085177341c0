#pragma once

#include <map>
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
class SqlModeTracker {
public:
    enum class Escapes { backslash, none, unknown };

    SqlModeTracker() = default;
    // A session known to be in this mode, nothing saved.
    explicit SqlModeTracker(Escapes escapes) : escapes_(escapes) {}

    Escapes escapes() const { return escapes_; }

    // Whether `statement` may change what is followed here; only those need reading.
    static bool mayConcern(std::string_view statement);
    // Reads one statement (up to its delimiter; without it is fine too).
    void read(std::string_view statement);

    bool operator==(const SqlModeTracker&) const = default;

private:
    Escapes escapes_ = Escapes::backslash;
    std::map<std::string, Escapes> saved_;  // user variables, by their lower-case name
};

}  // namespace qvrn
