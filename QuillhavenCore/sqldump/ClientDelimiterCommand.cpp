/*
 * Reads the mysql client's command that sets its delimiter. argumentStart finds the command word
 * past leading blanks, and argument parses the next word or quoted text. read joins the two,
 * replacing the delimiter only when the argument is accepted, and returns where the command ends.
 * Each reader first cuts its text to lineBytes, as the client's buffer does.
 */
#include "sqldump/ClientDelimiterCommand.h"

#include "sqldump/SqlWords.h"

#include <algorithm>

namespace qvrn {

namespace {

// Longer arguments are cut to this many bytes, not refused.
constexpr std::size_t maxDelimiterBytes = 15;

// The command word must be followed by a blank or the line's end, so "delimiter;" is no command.
bool endsCommandName(std::string_view line, std::size_t at) {
    return at == line.size() || line[at] == ' ' || line[at] == '\t' || line[at] == '\r' || line[at] == '\n';
}

}  // namespace

bool ClientDelimiterCommand::isNameByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '?' ||
           u >= 0x80;
}

bool ClientDelimiterCommand::sameName(std::string_view word, std::string_view lowerName) {
    if (word.size() != lowerName.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto u = static_cast<unsigned char>(word[i]);
        // A byte past ASCII matches any letter in its place.
        if (u >= 0x80) continue;
        if (sql::asciiLower(static_cast<char>(u)) != lowerName[i]) return false;
    }
    return true;
}

std::optional<std::size_t> ClientDelimiterCommand::argumentStart(std::string_view line) {
    line = line.substr(0, std::min(line.size(), lineBytes));
    std::size_t start = 0;
    while (start < line.size() && sql::isSpace(line[start]) && line[start] != '\n') ++start;
    // No blank is needed after "\d": in "\d$$" the argument starts right at "$$".
    if (line.compare(start, 2, "\\d") == 0) return start + 2;
    std::size_t end = start;
    while (end < line.size() && isNameByte(line[end])) ++end;
    if (!sameName(line.substr(start, end - start), "delimiter") || !endsCommandName(line, end)) return std::nullopt;
    return end;
}

std::optional<std::string> ClientDelimiterCommand::argument(std::string_view text, std::size_t from) {
    text = text.substr(0, std::min(text.size(), lineBytes));
    while (from < text.size() && sql::isSpace(text[from])) ++from;
    if (from >= text.size()) return std::nullopt;
    char quote = 0;
    if (text[from] == '\'' || text[from] == '"' || text[from] == '`') quote = text[from++];
    std::string delimiter;
    bool closed = quote == 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        // Inside backticks a backslash is a plain byte; elsewhere it takes the next byte as it is.
        if (c == '\\' && i + 1 < text.size() && quote != '`') {
            delimiter += text[++i];
        } else if (quote != 0 && c == quote && i + 1 < text.size() && text[i + 1] == quote) {
            delimiter += text[++i];
        } else if (c == (quote != 0 ? quote : ' ')) {
            closed = true;
            break;
        } else {
            delimiter += c;
        }
    }
    if (!closed || delimiter.empty() || delimiter.find('\\') != std::string::npos) return std::nullopt;
    delimiter.resize(std::min(delimiter.size(), maxDelimiterBytes));
    return delimiter;
}

std::optional<std::size_t> ClientDelimiterCommand::read(std::string_view line, std::string& delimiter) {
    const auto start = argumentStart(line);
    if (!start) return std::nullopt;
    if (auto argument = ClientDelimiterCommand::argument(line, *start)) delimiter = std::move(*argument);
    // Only "\d" swallows text up to the delimiter. For "\d $$ SELECT" the search from 2 finds the
    // argument "$$" itself at 3, so the result is 5 and " SELECT" is code.
    if (line.compare(*start - 2, 2, "\\d") != 0) return line.size();
    const std::size_t swallowed = line.find(delimiter, *start);
    return swallowed == std::string_view::npos ? line.size() : swallowed + delimiter.size();
}

}  // namespace qvrn
