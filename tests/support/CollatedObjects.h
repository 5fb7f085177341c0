#pragma once

#include <string>

namespace qvrn::test {

class TestEnvironment;

// A table with a trigger, views of each algorithm and security, and a procedure, a function
// and an event made while the database had another collation than its own (latin1, with
// parameters, a return type and variables that name no character set) and the connection
// yet another: what makes a dump tool write ALTER DATABASE around them. Run as root in
// `database`, whose own collation it leaves as it found it (utf8mb4_unicode_ci).
std::string collatedObjectsSql(const std::string& database);

// A table with a trigger, and a procedure and a function, made under ANSI_QUOTES: the
// server writes their names and definers in double quotes. Run as root.
std::string ansiQuotedObjectsSql();

// SHOW CREATE of every table, view, trigger, routine and event of `database`, with the
// character sets and collations it answers, the definer and a trigger's time left out;
// then the database's own collation.
std::string showCreateAll(const TestEnvironment& env, const std::string& database);

// The dump tool's own dump of `database` with everything it holds (`--routines --events
// --triggers`), as root.
std::string dumpToolDump(const std::string& database);

}  // namespace qvrn::test
