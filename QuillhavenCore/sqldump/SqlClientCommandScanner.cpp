#include "sqldump/SqlClientCommandScanner.h"

#include "platform/FdIo.h"
#include "platform/UniqueFd.h"
#include "rewrite/ByteChunk.h"
#include "sqldump/OtherDatabaseReference.h"
#include "sqldump/SqlModeTracker.h"
#include "sqldump/SqlWords.h"

#include <algorithm>
#include <array>
#include <fcntl.h>

namespace qvrn {

namespace {

constexpr std::size_t readPieceBytes = 65536;
// The client copies a command line into a buffer of this size before reading its argument.
constexpr std::size_t commandLineBytes = 256;
// A statement's start as kept to find the tables it names; a list of them may run long.
constexpr std::size_t statementHeadBytes = 4096;
constexpr std::size_t shownCommandBytes = 120;
constexpr std::size_t maxDelimiterBytes = 15;
// Backslash forms that touch files or run programs.
constexpr std::string_view shellCommands = "!.TPe";
// Backslash forms that take the rest of the statement as their argument.
constexpr std::string_view argumentCommands = "rRuCd";
constexpr std::array<std::string_view, 5> shellCommandNames = {"system", "source", "tee", "pager", "edit"};
// The client's other named commands: harmless, but alone on a line they take the whole
// line, so the line is not SQL either.
constexpr std::array<std::string_view, 19> otherCommandNames = {
    "?",       "clear", "connect", "ego",  "exit",   "go",     "help", "nopager",  "notee",    "nowarning",
    "charset", "print", "prompt",  "quit", "rehash", "status", "use",  "warnings", "delimiter"};

// Whether strings take backslash escapes under the session's SQL mode, and whether
// `/*+ ... */` is code (MySQL's optimizer hints) or a comment (MariaDB).
struct Dialect {
    bool singleQuoteEscapes;
    bool doubleQuoteEscapes;  // off under ANSI_QUOTES
    bool hintsAreCode;
};

constexpr std::array<Dialect, 6> dialects = {{
    {true, true, true},
    {true, true, false},
    {true, false, true},
    {true, false, false},
    {false, false, true},
    {false, false, false},
}};

using sql::isSpace;

// Bytes past ASCII count as letters: the client compares command names under a Latin-1
// collation where several of them equal an ASCII letter.
bool isWordByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '?' ||
           u >= 0x80;
}

bool sameName(std::string_view word, std::string_view name) {
    if (word.size() != name.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto u = static_cast<unsigned char>(word[i]);
        if (u >= 0x80) continue;
        const char lower = u >= 'A' && u <= 'Z' ? static_cast<char>(u - 'A' + 'a') : static_cast<char>(u);
        if (lower != name[i]) return false;
    }
    return true;
}

template <std::size_t N>
std::optional<std::string_view> namedIn(std::string_view word, const std::array<std::string_view, N>& names) {
    for (std::string_view name : names) {
        if (sameName(word, name)) return name;
    }
    return std::nullopt;
}

// A command line as a finding names it: its start, without the line's end.
std::string shownCommand(std::string_view line) {
    line = line.substr(0, std::min(line.size(), shownCommandBytes));
    while (!line.empty() && isSpace(line.back())) line.remove_suffix(1);
    return std::string(line);
}

// The first word of a command line and where it ends.
std::string_view firstWord(std::string_view text, std::size_t& end) {
    std::size_t start = 0;
    while (start < text.size() && isSpace(text[start])) ++start;
    end = start;
    while (end < text.size() && isWordByte(text[end])) ++end;
    return text.substr(start, end - start);
}

// The argument of DELIMITER or \d as the client reads it: the next word, or a quoted
// text; a backslash takes the next character as it is. Nothing when there is none or
// a quote is left open; the client refuses one holding a backslash.
std::optional<std::string> delimiterArgument(std::string_view text, std::size_t from) {
    text = text.substr(0, std::min(text.size(), commandLineBytes));
    while (from < text.size() && isSpace(text[from])) ++from;
    if (from >= text.size()) return std::nullopt;
    char quote = 0;
    if (text[from] == '\'' || text[from] == '"' || text[from] == '`') quote = text[from++];
    std::string argument;
    bool closed = quote == 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size() && quote != '`') {
            argument += text[++i];
        } else if (quote != 0 && c == quote && i + 1 < text.size() && text[i + 1] == quote) {
            argument += text[++i];
        } else if (c == (quote != 0 ? quote : ' ')) {
            closed = true;
            break;
        } else {
            argument += c;
        }
    }
    if (!closed || argument.empty() || argument.find('\\') != std::string::npos) return std::nullopt;
    argument.resize(std::min(argument.size(), maxDelimiterBytes));
    return argument;
}

}  // namespace

// One reading of the input under one dialect.
class SqlClientCommandScanner::Reading {
public:
    explicit Reading(Dialect dialect) : dialect_(dialect) {}

    const std::optional<Finding>& finding() const { return finding_; }
    const std::optional<Finding>& otherDatabase() const { return otherDatabase_; }

    void feed(std::string_view piece, bool last) {
        if (finding_) return;
        std::string work = std::move(carry_);
        carry_.clear();
        work.append(piece);
        const std::string_view text = work;
        // Every step may look ahead to the end of its line, as far as a command line goes.
        const std::size_t newline = text.rfind('\n');
        std::size_t limit = text.size();
        if (!last) {
            limit = newline == std::string_view::npos ? 0 : newline + 1;
            if (text.size() >= commandLineBytes) limit = std::max(limit, text.size() - commandLineBytes + 1);
        }
        std::size_t at = 0;
        while (at < limit && !finding_) at = step(text, at);
        if (!last && at < text.size()) carry_.assign(text.substr(at));
        if (last && !finding_) endStatementAtInputEnd();
    }

private:
    // The rest of the current line, looked at from `at`.
    static std::string_view restOfLine(std::string_view text, std::size_t at) {
        const std::size_t end = text.find('\n', at);
        return text.substr(at, (end == std::string_view::npos ? text.size() : end) - at);
    }

    static char peek(std::string_view text, std::size_t at) {
        return at < text.size() && text[at] != '\n' ? text[at] : '\0';
    }

    // A delimiter read from a statement may hold a line feed; the client never finds it.
    bool delimiterAt(std::string_view text, std::size_t at) const {
        return text.compare(at, delimiter_.size(), delimiter_) == 0 && delimiter_.find('\n') == std::string::npos;
    }

    void found(std::string command) { finding_ = Finding{line_, std::move(command)}; }

    // Counted like a named command at a statement's start: only while this reading's mode
    // is the dump's, as escaped quotes read under the other one turn data into statements.
    void foundOtherDatabase(std::string words) {
        if (!otherDatabase_ && inOwnMode()) otherDatabase_ = Finding{line_, std::move(words)};
    }

    // Every statement the server is sent. A reading out of the dump's mode would drop what it
    // found, so it does not read the statement's head at all.
    void checkStatement() {
        if (otherDatabase_ || blank_ || !inOwnMode()) return;
        if (auto words = otherDatabaseReference(head_, !headFull(),
                                                {dialect_.singleQuoteEscapes, dialect_.doubleQuoteEscapes})) {
            foundOtherDatabase(std::move(*words));
        }
    }

    std::size_t step(std::string_view text, std::size_t at) {
        const char c = text[at];
        if (c == '\n') {
            endLine();
            return at + 1;
        }
        if (atLineStart_) {
            atLineStart_ = false;
            if (quote_ == 0 && !plainComment_ && blank_ && commandLine(restOfLine(text, at))) return at;
        }
        if (skipLine_ || lineComment_) return at + 1;
        if (quote_ != 0) return inString(text, at);
        if (plainComment_) {
            if (c == '*' && peek(text, at + 1) == '/') {
                plainComment_ = false;
                add(' ');
                return at + 2;
            }
            return at + 1;
        }
        if (skippingArgument_) return inArgument(text, at);
        return inCode(text, at);
    }

    void endLine() {
        ++line_;
        atLineStart_ = true;
        lineComment_ = false;
        skipLine_ = false;
        skippingArgument_ = false;
        if (quote_ != 0 || !blank_) add('\n');
    }

    // A line that starts outside any statement, read whole by the client when it begins
    // with one of its command names. Returns whether the line was taken as such.
    bool commandLine(std::string_view line) {
        line = line.substr(0, std::min(line.size(), commandLineBytes));
        std::size_t end = 0;
        const std::string_view word = firstWord(line, end);
        const bool wordEnds = end == line.size() || line[end] == ' ' || line[end] == '\t' || line[end] == '\r';
        if (word.empty() || !wordEnds) return false;
        if (namedIn(word, shellCommandNames)) {
            found(std::string(word));
            return true;
        }
        const auto other = namedIn(word, otherCommandNames);
        if (!other) return false;
        if (*other == "delimiter") {
            if (auto argument = delimiterArgument(line, end)) delimiter_ = std::move(*argument);
            skipLine_ = true;
            return true;
        }
        // With the delimiter in it, the line is SQL after all ("USE db;").
        if (line.find(delimiter_) != std::string_view::npos) return false;
        if (*other == "use" || *other == "connect") foundOtherDatabase(shownCommand(line));
        found(std::string(word));
        return true;
    }

    std::size_t inString(std::string_view text, std::size_t at) {
        const bool escapes =
            (quote_ == '\'' && dialect_.singleQuoteEscapes) || (quote_ == '"' && dialect_.doubleQuoteEscapes);
        if (const std::size_t next = skipInString(text, at, escapes); next > at) {
            addRun(text.substr(at, next - at));
            return next;
        }
        const char c = text[at];
        if (escapes && c == '\\') {
            add(c);
            const char next = peek(text, at + 1);
            if (next == '\0') return at + 1;
            add(next);
            return at + 2;
        }
        if (c == quote_) quote_ = 0;
        add(c);
        return at + 1;
    }

    // A string's bytes matter only where they end it, escape or end a line.
    std::size_t skipInString(std::string_view text, std::size_t at, bool escapes) {
        std::size_t next = at;
        while (next < text.size()) {
            // Most of a dump is the text of its strings, so it is looked at in blocks of bytes.
            next = ByteChunk::findAny(text, next, quote_, '\n', escapes ? '\\' : '\n');
            if (next == text.size()) break;
            const char c = text[next];
            if (c == quote_) {
                quote_ = 0;
                return next + 1;
            }
            if (c == '\n') return next;
            // Otherwise an escaping backslash, which may have its byte in the next piece:
            // the slow way decides.
            if (next + 1 >= text.size()) return next;
            // A backslash at a line's end escapes nothing: the line ends as usual.
            if (text[next + 1] == '\n') return next + 1;
            next += 2;
        }
        return next;
    }

    // The argument of a backslash command reaches to the delimiter, which it swallows, or
    // to the end of the line; inside a versioned comment, to the comment's end.
    std::size_t inArgument(std::string_view text, std::size_t at) {
        if (serverComment_) {
            if (text[at] == '*' && peek(text, at + 1) == '/') {
                skippingArgument_ = false;
                return at;
            }
            return at + 1;
        }
        if (delimiterAt(text, at)) {
            skippingArgument_ = false;
            return at + delimiter_.size();
        }
        return at + 1;
    }

    // A byte that neither ends, opens nor escapes anything here.
    bool inertInCode(char c) const {
        switch (c) {
        case '\\':
        case '\n':
        case '\'':
        case '"':
        case '`':
        case '#':
        case '-':
        case '/':
        case '*': return false;
        default: return c != delimiter_.front();
        }
    }

    std::size_t inCode(std::string_view text, std::size_t at) {
        std::size_t inert = at;
        while (inert < text.size() && inertInCode(text[inert])) ++inert;
        if (inert > at) {
            addRun(text.substr(at, inert - at));
            return inert;
        }
        const char c = text[at];
        if (c == '\\') return backslash(text, at);
        if (delimiterAt(text, at)) {
            const std::size_t length = delimiter_.size();  // the statement may set another
            endStatement();
            return at + length;
        }
        const char next = peek(text, at + 1);
        if (c == '#' || (c == '-' && next == '-' && (peek(text, at + 2) == '\0' || isSpace(peek(text, at + 2))))) {
            lineComment_ = true;
            return at + 1;
        }
        if (c == '/' && next == '*') {
            const char third = peek(text, at + 2);
            const bool code =
                third == '!' || (third == 'M' && peek(text, at + 3) == '!') || (third == '+' && dialect_.hintsAreCode);
            if (!code) {
                plainComment_ = true;
                return at + 2;
            }
            serverComment_ = true;
        } else if (c == '*' && next == '/' && serverComment_) {
            serverComment_ = false;
        } else if (c == '\'' || c == '"' || c == '`') {
            quote_ = c;
        }
        add(c);
        return at + 1;
    }

    std::size_t backslash(std::string_view text, std::size_t at) {
        const char command = peek(text, at + 1);
        if (command == '\0') return at + 1;
        if (shellCommands.find(command) != std::string_view::npos) {
            found(std::string("\\") + command);
            return at + 2;
        }
        if (command == 'g' || command == 'G' || command == 'c') {
            // The statement is sent (or dropped) as it stands: a new one starts here.
            if (command != 'c') checkStatement();
            clearStatement();
        } else if (argumentCommands.find(command) != std::string_view::npos) {
            // \u and \r switch to the database they name.
            if (command == 'u' || command == 'r') foundOtherDatabase(shownCommand(restOfLine(text, at)));
            if (command == 'd') {
                if (auto argument = delimiterArgument(restOfLine(text, at), 2)) delimiter_ = std::move(*argument);
            }
            skippingArgument_ = true;
        } else if (command == 'N') {
            add('\\');
            add('N');
        }
        return at + 2;
    }

    // At the delimiter the client looks at the statement's first word for its commands.
    // Read under the wrong mode, every escaped quote of a dump turns its data into code
    // ("it\'s; edit later" without backslash escapes, "'C:\'; edit later" with them): a
    // reading looks only at line starts while the mode the dump set is not its own.
    void endStatement() {
        std::size_t end = 0;
        const std::string_view word = firstWord(head_, end);
        if (inOwnMode() && namedIn(word, shellCommandNames)) {
            found(std::string(word));
            return;
        }
        if (sameName(word, "delimiter") && end < head_.size() && (head_[end] == ' ' || head_[end] == '\t')) {
            if (auto argument = delimiterArgument(head_, end)) delimiter_ = std::move(*argument);
        }
        checkStatement();
        const std::string_view start = std::string_view(head_).substr(0, std::min(head_.size(), commandLineBytes));
        if (SqlModeTracker::mayConcern(start)) mode_.read(start);
        clearStatement();
    }

    // What is left at the end is sent to the server as it is; only a shell command at its
    // start is worth naming.
    void endStatementAtInputEnd() {
        std::size_t end = 0;
        const std::string_view word = firstWord(head_, end);
        if (inOwnMode() && namedIn(word, shellCommandNames)) found(std::string(word));
        checkStatement();
    }

    // The session starts with backslash escapes; a mode that cannot be followed may be either.
    bool inOwnMode() const {
        const SqlModeTracker::Escapes escapes = mode_.escapes();
        return escapes == SqlModeTracker::Escapes::unknown ||
               (escapes == SqlModeTracker::Escapes::backslash) == dialect_.singleQuoteEscapes;
    }

    void clearStatement() {
        head_.clear();
        blank_ = true;
    }

    bool headFull() const { return head_.size() >= statementHeadBytes; }

    void add(char c) { addRun(std::string_view(&c, 1)); }

    // Bytes of the statement, a run at a time: the head keeps the start, blanks before it left out.
    void addRun(std::string_view run) {
        if (blank_) {
            while (!run.empty() && isSpace(run.front())) run.remove_prefix(1);
            if (run.empty()) return;
            blank_ = false;
        }
        if (!headFull()) head_.append(run.substr(0, statementHeadBytes - head_.size()));
    }

    Dialect dialect_;
    SqlModeTracker mode_;  // as the statements read under this dialect set it
    std::optional<Finding> finding_;
    std::string carry_;
    std::size_t line_ = 1;
    std::string delimiter_ = ";";
    char quote_ = 0;
    bool plainComment_ = false;  // /* ... */, dropped by the client
    bool serverComment_ = false;  // /*! ... */, sent to the server
    bool lineComment_ = false;
    bool skipLine_ = false;  // the rest of a command line
    bool skippingArgument_ = false;
    bool atLineStart_ = true;
    bool blank_ = true;  // the statement holds nothing but blanks and comments so far
    std::string head_;  // its first bytes, comments left out
    std::optional<Finding> otherDatabase_;
};

SqlClientCommandScanner::SqlClientCommandScanner() {
    for (const Dialect& dialect : dialects) readings_.push_back(std::make_unique<Reading>(dialect));
}

SqlClientCommandScanner::~SqlClientCommandScanner() = default;

void SqlClientCommandScanner::feed(std::string_view bytes) {
    for (auto& reading : readings_) reading->feed(bytes, false);
}

SqlClientCommandScanner::Findings SqlClientCommandScanner::finish() {
    // The first of each kind any reading found.
    const auto keepFirst = [](std::optional<Finding>& first, const std::optional<Finding>& found) {
        if (found && (!first || found->line < first->line)) first = found;
    };
    Findings findings;
    for (auto& reading : readings_) {
        reading->feed({}, true);
        keepFirst(findings.clientCommand, reading->finding());
        keepFirst(findings.otherDatabase, reading->otherDatabase());
    }
    return findings;
}

void SqlClientCommandScanner::feedFile(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) throwErrno(file.string());
    auto buffer = std::make_unique_for_overwrite<char[]>(readPieceBytes);
    for (;;) {
        ssize_t count = readRetrying(fd.get(), buffer.get(), readPieceBytes);
        if (count < 0) throwErrno(file.string());
        if (count == 0) break;
        feed({buffer.get(), static_cast<std::size_t>(count)});
    }
}

SqlClientCommandScanner::Findings SqlClientCommandScanner::scanFile(const std::filesystem::path& file) {
    SqlClientCommandScanner scanner;
    scanner.feedFile(file);
    return scanner.finish();
}

}  // namespace qvrn
