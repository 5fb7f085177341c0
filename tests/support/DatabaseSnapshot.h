#pragma once

#include <string>

namespace qvrn::test {

class TestEnvironment;

// Every table of the database whose name does not start with "qvrn$", with its rows in the
// order of its first column: equal texts mean equal tables and rows.
std::string databaseSnapshot(const TestEnvironment& env, const std::string& database);

// The names of the database's tables that start with "qvrn$", one a line.
std::string scratchTables(const TestEnvironment& env, const std::string& database);

}  // namespace qvrn::test
