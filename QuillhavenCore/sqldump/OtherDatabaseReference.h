#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvrn {

// How quoted text ends in the statement, as the reading that collected it took it.
struct StatementQuoting {
    bool singleQuoteEscapes = true;
    bool doubleQuoteEscapes = true;
};

// Whether one statement, as the server runs it, reaches a database other than the session's
// default one: USE, CREATE or DROP DATABASE, or a table named with its database in the
// places a dump names the tables it writes (INSERT, REPLACE, UPDATE, DELETE, CREATE, DROP,
// ALTER (and its RENAME TO), TRUNCATE, LOCK and RENAME TABLE, CREATE VIEW and TRIGGER). Bodies of views,
// triggers and routines are not read. `statement` is its text without comments, versioned
// comments kept as written; `whole` is false when it was cut short, and a name it may hide
// counts as one. Returns the words that name the other database.
std::optional<std::string> otherDatabaseReference(std::string_view statement, bool whole, StatementQuoting quoting);

}  // namespace qvrn
