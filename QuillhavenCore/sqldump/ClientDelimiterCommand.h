#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qvrn {

// The mysql client's command that sets its delimiter, read as the client reads it, so that
// every reader of a dump ends statements where the client does. The command is a line of its
// own that starts with the word DELIMITER or with "\d"; its argument is the next word, or a
// quoted text whose quotes the client takes off (DELIMITER '$$' sets $$), a backslash taking
// the next character as it is. "\d $$" and "\d$$" set $$ as well.
class ClientDelimiterCommand {
public:
    // Where the argument of the command on `line` starts (past "DELIMITER" or "\d"), or
    // nothing when the line is no such command. Blanks may come before the command.
    static std::optional<std::size_t> argumentStart(std::string_view line);
    // The delimiter the argument in `text` from `from` sets, or nothing where the client
    // refuses it (none given, a quote left open, a backslash in it): the delimiter stays.
    static std::optional<std::string> argument(std::string_view text, std::size_t from);
    // Reads the command that `line` starts with, if it is one: sets `delimiter` as the client
    // does and returns where the command ends. DELIMITER takes the whole line; "\d" takes its
    // argument up to the delimiter (as just set), which it swallows, and what follows is code.
    static std::optional<std::size_t> read(std::string_view line, std::string& delimiter);

    // The client's command names compare under a Latin-1 collation where several bytes past
    // ASCII equal an ASCII letter; they count as letters of a name.
    static bool isNameByte(char c);
    static bool sameName(std::string_view word, std::string_view lowerName);

    // The client copies a command line into a buffer of this size before reading its argument.
    static constexpr std::size_t lineBytes = 256;
};

}  // namespace qvrn
