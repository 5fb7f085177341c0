#include "sqldump/ClientCommandWalk.h"

#include "platform/ByteChunk.h"
#include "sqldump/ClientDelimiterCommand.h"
#include "sqldump/OtherDatabaseReference.h"
#include "sqldump/SqlWords.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qvrn {

namespace {

constexpr std::size_t commandLineBytes = ClientDelimiterCommand::lineBytes;
constexpr std::size_t shownCommandBytes = 120;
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

constexpr SqlClientDialects dialectsWhere(bool SqlClientDialect::*what) {
    SqlClientDialects set = 0;
    for (std::size_t i = 0; i < sqlClientDialects.size(); ++i) {
        if (sqlClientDialects[i].*what) set |= static_cast<SqlClientDialects>(1u << i);
    }
    return set;
}

constexpr SqlClientDialects singleQuoteEscaping = dialectsWhere(&SqlClientDialect::singleQuoteEscapes);
constexpr SqlClientDialects doubleQuoteEscaping = dialectsWhere(&SqlClientDialect::doubleQuoteEscapes);
constexpr SqlClientDialects hintsAsCode = dialectsWhere(&SqlClientDialect::hintsAreCode);

using sql::isSpace;

bool isWordByte(char c) { return ClientDelimiterCommand::isNameByte(c); }

bool sameName(std::string_view word, std::string_view name) { return ClientDelimiterCommand::sameName(word, name); }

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

// The rest of the current line, looked at from `at`.
std::string_view restOfLine(std::string_view text, std::size_t at) {
    const std::size_t end = text.find('\n', at);
    return text.substr(at, (end == std::string_view::npos ? text.size() : end) - at);
}

char peek(std::string_view text, std::size_t at) { return at < text.size() && text[at] != '\n' ? text[at] : '\0'; }

// The first `what` in `text` from `at`, or its size.
std::size_t findByte(std::string_view text, std::size_t at, char what) {
    const void* found = at < text.size() ? std::memchr(text.data() + at, what, text.size() - at) : nullptr;
    return found == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

// A byte that neither ends, opens nor escapes anything in code.
bool inertInCode(char c, char delimiterStart) {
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
    default: return c != delimiterStart;
    }
}

// The first byte from `at` that is not inert in code, or the size of `text`. Code between
// strings (and all of a reading that has lost the strings) is looked at in blocks of bytes.
// "-", "/" and "*" open or close something only before "-", "*" and "/" (inCode() looks no
// further for them): the addresses and paths of data read as code pass without a stop.
std::size_t nextInCode(std::string_view text, std::size_t at, char delimiterStart) {
    using Lanes = ByteChunk::Lanes;
    const Lanes delimiter = ByteChunk::splat(delimiterStart);
    for (; text.size() - at > ByteChunk::kSize; at += ByteChunk::kSize) {
        const Lanes b = ByteChunk::load(text.data() + at);
        const Lanes next = ByteChunk::load(text.data() + at + 1);
        const Lanes dash = ByteChunk::splat('-');
        const Lanes slash = ByteChunk::splat('/');
        const Lanes star = ByteChunk::splat('*');
        const std::uint32_t marked = ByteChunk::bits((b == ByteChunk::splat('\\')) | (b == ByteChunk::splat('\n')) |
                                                     (b == ByteChunk::splat('\'')) | (b == ByteChunk::splat('"')) |
                                                     (b == ByteChunk::splat('`')) | (b == ByteChunk::splat('#')) |
                                                     ((b == dash) & (next == dash)) | ((b == slash) & (next == star)) |
                                                     ((b == star) & (next == slash)) | (b == delimiter));
        if (marked != 0) return at + static_cast<std::size_t>(std::countr_zero(marked));
    }
    while (at < text.size() && inertInCode(text[at], delimiterStart)) ++at;
    return at;
}

}  // namespace

ClientCommandWalk::ClientCommandWalk(SqlClientDialects dialects, Findings& findings,
                                     std::optional<SqlServerVersion> server)
    : findings_(&findings), dialects_(dialects) {
    mode_.setServer(server);
}

ClientCommandWalk::Pause ClientCommandWalk::walk(std::string_view text, std::uint64_t start, std::size_t limit,
                                                 bool pauseAtStatementEnds) {
    std::size_t at = static_cast<std::size_t>(position_ - start);
    Pause pause = Pause::seen;
    while (at < limit) {
        at = step(text, at);
        if (dialects_ == 0) {
            pause = Pause::done;
            break;
        }
        if (leaving_ != 0) {
            pause = Pause::split;
            break;
        }
        if (statementEnded_) {
            statementEnded_ = false;
            if (pauseAtStatementEnds) {
                pause = Pause::statementEnd;
                break;
            }
        }
    }
    position_ = start + at;
    return pause;
}

ClientCommandWalk ClientCommandWalk::split() {
    ClientCommandWalk other = *this;
    other.dialects_ = leaving_;
    other.leaving_ = 0;
    dialects_ &= static_cast<SqlClientDialects>(~leaving_);
    leaving_ = 0;
    return other;
}

bool ClientCommandWalk::samePlace(const ClientCommandWalk& other) const {
    return position_ == other.position_ && line_ == other.line_ && quote_ == other.quote_ &&
           plainComment_ == other.plainComment_ && serverComment_ == other.serverComment_ &&
           lineComment_ == other.lineComment_ && skipLine_ == other.skipLine_ &&
           skippingArgument_ == other.skippingArgument_ && atLineStart_ == other.atLineStart_ &&
           blank_ == other.blank_ && delimiter_ == other.delimiter_ && head_ == other.head_ && mode_ == other.mode_;
}

SqlClientDialects ClientCommandWalk::escaping() const {
    if (quote_ == '\'') return dialects_ & singleQuoteEscaping;
    if (quote_ == '"') return dialects_ & doubleQuoteEscaping;
    return 0;
}

// The session starts with backslash escapes; a mode that cannot be followed may be either.
SqlClientDialects ClientCommandWalk::inOwnMode() const {
    switch (mode_.escapes()) {
    case SqlModeTracker::Escapes::unknown: return dialects_;
    case SqlModeTracker::Escapes::backslash: return dialects_ & singleQuoteEscaping;
    case SqlModeTracker::Escapes::none: return dialects_ & static_cast<SqlClientDialects>(~singleQuoteEscaping);
    }
    return dialects_;
}

// A client command ends the reading of each dialect that finds it.
void ClientCommandWalk::found(SqlClientDialects who, const std::string& command) {
    for (std::size_t i = 0; i < sqlClientDialects.size(); ++i) {
        if (who & (1u << i)) findings_->clientCommand[i] = ClientCommandFinding{line_, command};
    }
    dialects_ &= static_cast<SqlClientDialects>(~who);
}

// Counted like a named command at a statement's start: only where the dialect's mode is the
// dump's, as escaped quotes read under the other one turn data into statements.
void ClientCommandWalk::foundOtherDatabase(const std::string& words) {
    const SqlClientDialects who = inOwnMode();
    for (std::size_t i = 0; i < sqlClientDialects.size(); ++i) {
        if ((who & (1u << i)) && !findings_->otherDatabase[i]) {
            findings_->otherDatabase[i] = ClientCommandFinding{line_, words};
        }
    }
}

// Every statement the server is sent. A dialect out of the dump's mode would drop what it
// found, so the statement's head is not read for it at all.
void ClientCommandWalk::checkStatement() {
    if (blank_) return;
    SqlClientDialects asking = 0;
    for (std::size_t i = 0; i < sqlClientDialects.size(); ++i) {
        if (!findings_->otherDatabase[i]) asking |= static_cast<SqlClientDialects>(1u << i);
    }
    asking &= inOwnMode();
    if (asking == 0) return;
    // The quoting a dialect gives the head matters only where it holds a backslash.
    const bool plain = head_.find('\\') == std::string::npos;
    std::array<std::optional<std::optional<std::string>>, 4> byQuoting;
    for (std::size_t i = 0; i < sqlClientDialects.size(); ++i) {
        if (!(asking & (1u << i))) continue;
        const SqlClientDialect& dialect = sqlClientDialects[i];
        auto& words =
            byQuoting[plain ? 0 : (dialect.singleQuoteEscapes ? 2 : 0) + (dialect.doubleQuoteEscapes ? 1 : 0)];
        if (!words) {
            words =
                otherDatabaseReference(head_, !headFull(), {dialect.singleQuoteEscapes, dialect.doubleQuoteEscapes});
        }
        if (*words) findings_->otherDatabase[i] = ClientCommandFinding{line_, **words};
    }
}

// A delimiter read from a statement may hold a line feed; the client never finds it.
bool ClientCommandWalk::delimiterAt(std::string_view text, std::size_t at) const {
    if (text[at] != delimiter_.front()) return false;
    if (delimiter_.size() == 1) return delimiter_.front() != '\n';
    return text.compare(at, delimiter_.size(), delimiter_) == 0 && delimiter_.find('\n') == std::string::npos;
}

std::size_t ClientCommandWalk::step(std::string_view text, std::size_t at) {
    const char c = text[at];
    if (c == '\n') {
        endLine();
        return at + 1;
    }
    if (atLineStart_) {
        atLineStart_ = false;
        if (quote_ == 0 && !plainComment_ && blank_ && commandLine(restOfLine(text, at))) return at;
    }
    if (skipLine_ || lineComment_) return findByte(text, at, '\n');
    if (quote_ != 0) return inString(text, at);
    if (plainComment_) {
        if (c == '*' && peek(text, at + 1) == '/') {
            plainComment_ = false;
            add(' ');
            return at + 2;
        }
        return ByteChunk::findAny(text, at + 1, '*', '\n', '\n');
    }
    if (skippingArgument_) return inArgument(text, at);
    return inCode(text, at);
}

void ClientCommandWalk::endLine() {
    ++line_;
    atLineStart_ = true;
    lineComment_ = false;
    skipLine_ = false;
    skippingArgument_ = false;
    if (quote_ != 0 || !blank_) add('\n');
}

// A line that starts outside any statement, read whole by the client when it begins
// with one of its command names. Returns whether the line was taken as such.
bool ClientCommandWalk::commandLine(std::string_view line) {
    line = line.substr(0, std::min(line.size(), commandLineBytes));
    std::size_t end = 0;
    const std::string_view word = firstWord(line, end);
    const bool wordEnds = end == line.size() || line[end] == ' ' || line[end] == '\t' || line[end] == '\r';
    if (word.empty() || !wordEnds) return false;
    if (namedIn(word, shellCommandNames)) {
        found(dialects_, std::string(word));
        return true;
    }
    const auto other = namedIn(word, otherCommandNames);
    if (!other) return false;
    if (*other == "delimiter") {
        if (auto argument = ClientDelimiterCommand::argument(line, end)) delimiter_ = std::move(*argument);
        skipLine_ = true;
        return true;
    }
    // With the delimiter in it, the line is SQL after all ("USE db;").
    if (line.find(delimiter_) != std::string_view::npos) return false;
    if (*other == "use" || *other == "connect") foundOtherDatabase(shownCommand(line));
    found(dialects_, std::string(word));
    return true;
}

std::size_t ClientCommandWalk::inString(std::string_view text, std::size_t at) {
    if (const std::size_t next = skipInString(text, at); next > at) {
        addRun(text.substr(at, next - at));
        return next;
    }
    const char c = text[at];
    const SqlClientDialects escapes = escaping();
    if (escapes != 0 && c == '\\') {
        const char next = peek(text, at + 1);
        // Only an escaped quote reads differently with and without escapes: a backslash
        // before any other byte keeps the string open either way.
        if (next == quote_ && escapes != dialects_) {
            leaving_ = dialects_ & static_cast<SqlClientDialects>(~escapes);
            return at;
        }
        add(c);
        if (next == '\0') return at + 1;
        add(next);
        return at + 2;
    }
    if (c == quote_) quote_ = 0;
    add(c);
    return at + 1;
}

// A string's bytes matter only where they end it, escape or end a line.
std::size_t ClientCommandWalk::skipInString(std::string_view text, std::size_t at) {
    const SqlClientDialects escapes = escaping();
    std::size_t next = at;
    while (next < text.size()) {
        // Most of a dump is the text of its strings, so it is looked at in blocks of bytes.
        next = ByteChunk::findAny(text, next, quote_, '\n', escapes != 0 ? '\\' : '\n');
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
        // An escaped quote where not every dialect escapes: the slow way splits them.
        if (text[next + 1] == quote_ && escapes != dialects_) return next;
        next += 2;
    }
    return next;
}

// The argument of a backslash command reaches to the delimiter, which it swallows, or
// to the end of the line; inside a versioned comment, to the comment's end.
std::size_t ClientCommandWalk::inArgument(std::string_view text, std::size_t at) {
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

std::size_t ClientCommandWalk::inCode(std::string_view text, std::size_t at) {
    if (const std::size_t inert = nextInCode(text, at, delimiter_.front()); inert > at) {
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
        bool code = third == '!' || (third == 'M' && peek(text, at + 3) == '!');
        if (third == '+') {
            const SqlClientDialects hinting = dialects_ & hintsAsCode;
            if (hinting != 0 && hinting != dialects_) {
                leaving_ = dialects_ & static_cast<SqlClientDialects>(~hinting);
                return at;
            }
            code = hinting != 0;
        }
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

std::size_t ClientCommandWalk::backslash(std::string_view text, std::size_t at) {
    const char command = peek(text, at + 1);
    if (command == '\0') return at + 1;
    if (shellCommands.find(command) != std::string_view::npos) {
        found(dialects_, std::string("\\") + command);
        return at + 2;
    }
    if (command == 'g' || command == 'G' || command == 'c') {
        // The statement is sent (or dropped) as it stands: a new one starts here.
        if (command != 'c') checkStatement();
        clearStatement();
        statementEnded_ = true;
    } else if (argumentCommands.find(command) != std::string_view::npos) {
        // \u and \r switch to the database they name.
        if (command == 'u' || command == 'r') foundOtherDatabase(shownCommand(restOfLine(text, at)));
        if (command == 'd') {
            if (auto argument = ClientDelimiterCommand::argument(restOfLine(text, at), 2))
                delimiter_ = std::move(*argument);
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
// dialect looks only at line starts while the mode the dump set is not its own.
void ClientCommandWalk::endStatement() {
    std::size_t end = 0;
    const std::string_view word = firstWord(head_, end);
    if (namedIn(word, shellCommandNames)) {
        found(inOwnMode(), std::string(word));
        if (dialects_ == 0) return;
    }
    if (sameName(word, "delimiter") && end < head_.size() && (head_[end] == ' ' || head_[end] == '\t')) {
        if (auto argument = ClientDelimiterCommand::argument(head_, end)) delimiter_ = std::move(*argument);
    }
    checkStatement();
    if (delimiter_ != ";") {
        // The statements the client sends together, each of which the server runs.
        if (SqlModeTracker::mayConcern(head_)) mode_.readBatch(head_);
    } else {
        const std::string_view start = std::string_view(head_).substr(0, std::min(head_.size(), commandLineBytes));
        if (SqlModeTracker::mayConcern(start) || SqlModeTracker::mayRunText(start)) mode_.read(start);
    }
    clearStatement();
    statementEnded_ = true;
}

// What is left at the end is sent to the server as it is; only a shell command at its
// start is worth naming.
void ClientCommandWalk::endInput() {
    if (dialects_ == 0) return;
    std::size_t end = 0;
    const std::string_view word = firstWord(head_, end);
    const SqlClientDialects reading = dialects_;
    if (namedIn(word, shellCommandNames)) found(inOwnMode(), std::string(word));
    // The statement still reaches the server for the dialects that named the command.
    dialects_ = reading;
    checkStatement();
    dialects_ = 0;
}

void ClientCommandWalk::clearStatement() {
    head_.clear();
    blank_ = true;
}

// Bytes of the statement, a run at a time: the head keeps the start, blanks before it left out.
void ClientCommandWalk::keep(std::string_view run) {
    if (blank_) {
        while (!run.empty() && isSpace(run.front())) run.remove_prefix(1);
        if (run.empty()) return;
        blank_ = false;
    }
    if (!headFull()) head_.append(run.substr(0, statementHeadBytes - head_.size()));
}

}  // namespace qvrn
