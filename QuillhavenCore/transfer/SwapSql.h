#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// The pieces of SQL that the database swap and its replay send as root, and the reading of
// the server's answers to them (-N -B -r), whose fields they ask for in hex or as plain
// words, so that no name or text of a dump can shift a field.

// `name` as an identifier in `quote` (a back quote, or a double quote under ANSI_QUOTES).
std::string quotedName(std::string_view name, char quote = '`');
// Any text as an SQL string, whatever the session's sql_mode says of backslashes.
std::string sqlText(std::string_view text);
// Upper-case hex of the bytes, and the bytes of a field the server gave in hex. Throws
// DockerError (commandFailed) for a field that is not hex: the answer is not the one asked for.
std::string hexOf(std::string_view bytes);
std::string bytesOfAnswerHex(std::string_view hex);
// Letters, digits, `_` and the characters of `extra`; never empty.
bool isPlainWord(std::string_view text, std::string_view extra = "");
// The tab-separated fields of each line of an answer.
std::vector<std::vector<std::string>> answerRows(const std::string& answer);
std::string joinedWith(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace qvrn
