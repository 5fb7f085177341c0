#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace qvrn::test {

// One process as /proc shows it at the moment it was read.
struct ProcessEntry {
    pid_t pid = 0;
    char state = 0;  // 'R', 'S', 'Z'...
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    std::string commandLine;  // arguments joined by spaces

    bool isZombie() const { return state == 'Z' || state == 'X'; }
};

// Every process that still exists while /proc is read. A process may end at any point of
// the reading (between listing /proc and opening its files, or during a read, which then
// fails with ESRCH): such a process is left out, never an error.
std::vector<ProcessEntry> listProcesses();

}  // namespace qvrn::test
