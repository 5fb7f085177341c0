#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qvrn {

// Finds what the mysql client would carry out itself instead of sending it to the
// server: `\!` runs a shell, `\.` reads a file, `\T` writes one, `\P` and `\e` run
// programs, and the same as named commands ("system ls") at the start of a line outside
// a statement. A dump that holds one must never reach the client.
//
// Where strings end depends on the session's backslash escapes, which the dump itself may
// switch; the input is read both ways and a command found either way counts. Comments do
// not hide a backslash command here, although the client skips some: refusing a rare
// harmless dump is better than running a command.
class SqlClientCommandScanner {
public:
    struct Finding {
        std::size_t line = 0;  // 1-based
        std::string command;  // as written, e.g. "\\!" or "system"
    };

    SqlClientCommandScanner();

    // Reads the next piece of the input; pieces may split anywhere.
    void feed(std::string_view bytes);
    // The first command found so far (including a last line without a line feed).
    std::optional<Finding> finish();

    // The whole file. Throws std::system_error when it cannot be read.
    static std::optional<Finding> scanFile(const std::filesystem::path& file);

private:
    enum class State { code, singleQuoted, doubleQuoted, backtick, lineComment, blockComment };

    struct Reading {
        bool backslashEscapes;
        State state = State::code;
        bool escaped = false;  // the previous character was a backslash
        bool statementEmpty = true;  // nothing but blanks and comments since the last end
        bool emptyBefore = true;  // statementEmpty before the last character of code
        bool dashDash = false;  // "--" just read: a comment if a blank follows
        bool lineStartsClean = true;  // the current line began outside any statement
        std::string linePrefix;  // the first bytes of such a line
        std::string recent;  // the last bytes of code, to spot the delimiter
        std::string delimiter = ";";
    };

    void step(Reading& reading, char c);
    void endLine(Reading& reading);
    void found(std::string command);

    Reading readings_[2];
    std::size_t line_ = 1;
    std::optional<Finding> finding_;
};

}  // namespace qvrn
