#pragma once

#include <cstddef>
#include <string>

namespace qvrn {

// Where the scan for the mysql client's own commands found something, and what.
struct ClientCommandFinding {
    std::size_t line = 0;  // 1-based
    std::string command;  // as written, e.g. "\\!" or "system"
};

}  // namespace qvrn
