#pragma once

#include <string>

namespace qvrn {

// What one external command wrote and how it ended. The texts are UTF-8, with every
// invalid byte sequence replaced by U+FFFD.
struct ShellResult {
    std::string stdout;
    std::string stderr;
    int exitCode = 0;  // the exit status, or the signal number for a child ended by a signal

    bool succeeded() const { return exitCode == 0; }
};

}  // namespace qvrn
