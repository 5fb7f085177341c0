/*
 * Scans SQL text byte by byte for commands the mysql client would run itself, and records the
 * first one with its line. feed() passes each byte to two Readings, one where a backslash escapes
 * inside strings and one where it does not, and ends the line for both at each line feed. step()
 * tracks quotes, comments, the delimiter and whether a statement is under way. endLine() checks a
 * line that began outside a statement for a named command or a delimiter line.
 */
#include "site/SqlClientCommandScanner.h"

#include "platform/FdIo.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <memory>

namespace qvrn {

namespace {

// A named command or a delimiter line is recognised only within the first 64 bytes of a line.
constexpr std::size_t linePrefixBytes = 64;
constexpr std::size_t readPieceBytes = 65536;
constexpr std::string_view backslashCommands = "!.TPe";
constexpr std::array<std::string_view, 5> namedCommands = {"system", "source", "tee", "pager", "edit"};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// The first Reading honours backslash escapes in strings; the second reads them as plain bytes.
SqlClientCommandScanner::SqlClientCommandScanner() : readings_{Reading{true}, Reading{false}} {}

void SqlClientCommandScanner::found(std::string command) {
    // Only the first finding is kept; for a named command, line_ is still the command's own line,
    // because feed() ends the line before counting it.
    if (!finding_) finding_ = Finding{line_, std::move(command)};
}

void SqlClientCommandScanner::feed(std::string_view bytes) {
    for (char c : bytes) {
        // After a finding the rest of the input is not read.
        if (finding_) return;
        for (Reading& reading : readings_) step(reading, c);
        if (c == '\n') {
            for (Reading& reading : readings_) endLine(reading);
            ++line_;
        }
    }
}

std::optional<SqlClientCommandScanner::Finding> SqlClientCommandScanner::finish() {
    for (Reading& reading : readings_) endLine(reading);
    return finding_;
}

void SqlClientCommandScanner::step(Reading& reading, char c) {
    if (reading.lineStartsClean && reading.linePrefix.size() < linePrefixBytes) reading.linePrefix += c;
    const bool quoted = reading.state == State::singleQuoted || reading.state == State::doubleQuoted ||
                        reading.state == State::backtick;
    // Outside quotes, a listed byte after a backslash is a finding; inside a string the escaped
    // byte is skipped, so 'a\'b' stays one string in the escaping reading.
    if (reading.escaped) {
        reading.escaped = false;
        if (!quoted && backslashCommands.find(c) != std::string_view::npos) found(std::string("\\") + c);
        return;
    }
    if (c == '\\' && (!quoted || reading.backslashEscapes)) {
        reading.escaped = true;
        return;
    }
    switch (reading.state) {
    case State::singleQuoted:
        if (c == '\'') reading.state = State::code;
        return;
    case State::doubleQuoted:
        if (c == '"') reading.state = State::code;
        return;
    case State::backtick:
        if (c == '`') reading.state = State::code;
        return;
    case State::lineComment:
        if (c == '\n') reading.state = State::code;
        return;
    case State::blockComment:
        if (c == '/' && reading.recent.ends_with('*')) reading.state = State::code;
        reading.recent = std::string(1, c);
        return;
    case State::code: break;
    }
    if (reading.dashDash) {
        // "--" opens a comment only when a blank follows: "1--1" is arithmetic.
        reading.dashDash = false;
        if (isBlank(c)) {
            reading.statementEmpty = reading.emptyBefore;
            // "--" followed by a line feed is a comment that ends at once.
            reading.state = c == '\n' ? State::code : State::lineComment;
            return;
        }
    }
    if (isBlank(c)) return;
    if (c == '#') {
        reading.state = State::lineComment;
        return;
    }
    if (c == '-' && reading.recent.ends_with('-')) {
        reading.dashDash = true;
        return;
    }
    // A comment leaves the statement as it was before its first character.
    if (c == '*' && reading.recent.ends_with('/')) {
        reading.statementEmpty = reading.emptyBefore;
        reading.state = State::blockComment;
        reading.recent.clear();
        return;
    }
    // Saved before this byte changes statementEmpty, so a "/" or "-" that turns out to open a
    // comment can be undone.
    reading.emptyBefore = reading.statementEmpty;
    reading.recent += c;
    if (reading.recent.size() > 16) reading.recent.erase(0, reading.recent.size() - 16);
    if (c == '\'') reading.state = State::singleQuoted;
    if (c == '"') reading.state = State::doubleQuoted;
    if (c == '`') reading.state = State::backtick;
    // ';' ends a statement even under another delimiter; with delimiter "$$", "END$$" ends one
    // too.
    if (c == ';' || reading.recent.ends_with(reading.delimiter)) {
        reading.statementEmpty = true;
        reading.recent.clear();
        return;
    }
    reading.statementEmpty = false;
}

void SqlClientCommandScanner::endLine(Reading& reading) {
    if (reading.lineStartsClean) {
        std::string_view text = reading.linePrefix;
        std::size_t start = 0;
        while (start < text.size() && isBlank(text[start])) ++start;
        std::size_t end = start;
        while (end < text.size() && isWordCharacter(text[end])) ++end;
        // The word is matched lowercased but reported as written: "System ls" gives "System",
        // while "systemd" matches nothing.
        const std::string word = lowered(text.substr(start, end - start));
        const bool wordEnds = end == text.size() || isBlank(text[end]) || text[end] == ';';
        if (wordEnds && std::ranges::find(namedCommands, std::string_view(word)) != namedCommands.end()) {
            found(std::string(text.substr(start, end - start)));
        }
        if (wordEnds && word == "delimiter") {
            std::size_t from = end;
            while (from < text.size() && isBlank(text[from])) ++from;
            std::size_t to = from;
            while (to < text.size() && !isBlank(text[to])) ++to;
            // "delimiter $$" sets "$$"; with no argument the delimiter stays as it is, but the
            // line still ends any statement.
            if (to > from) reading.delimiter = std::string(text.substr(from, to - from));
            reading.statementEmpty = true;
            reading.recent.clear();
        }
    }
    reading.linePrefix.clear();
    // The next line is checked only if this one ended in code, outside a statement and not after a
    // backslash.
    reading.lineStartsClean = reading.state == State::code && reading.statementEmpty && !reading.escaped;
}

std::optional<SqlClientCommandScanner::Finding> SqlClientCommandScanner::scanFile(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) throwErrno(file.string());
    SqlClientCommandScanner scanner;
    auto buffer = std::make_unique_for_overwrite<char[]>(readPieceBytes);
    for (;;) {
        // Reads 64 KiB pieces until end of file; a read error throws with the path.
        ssize_t count = readRetrying(fd.get(), buffer.get(), readPieceBytes);
        if (count < 0) throwErrno(file.string());
        if (count == 0) break;
        scanner.feed({buffer.get(), static_cast<std::size_t>(count)});
    }
    return scanner.finish();
}

}  // namespace qvrn
