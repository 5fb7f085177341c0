#include "rewrite/SqlDumpLineRewriter.h"

#include "platform/ByteChunk.h"
#include "sqldump/SqlTextReader.h"
#include "sqldump/SqlWords.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace qvrn {

namespace {

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool startsWithIgnoringCase(std::string_view text, std::string_view upperPrefix) {
    if (text.size() < upperPrefix.size()) return false;
    for (std::size_t i = 0; i < upperPrefix.size(); ++i) {
        if (asciiUpper(text[i]) != upperPrefix[i]) return false;
    }
    return true;
}

// Bytes that stop the fast scan through a literal: its end, escapes, and raw characters
// that the escaped form writes differently.
constexpr std::array<bool, 256> kLiteralStops = [] {
    std::array<bool, 256> stops{};
    for (unsigned char c : {'\'', '\\', '"', '\t', '\r', '\n', '\0', '\x08', '\x1a'}) stops[c] = true;
    return stops;
}();

// What each byte becomes in a literal: the letter after the backslash, or 0 to copy it.
constexpr std::array<char, 256> kEscapeLetters = [] {
    std::array<char, 256> letters{};
    letters['\''] = '\'';
    letters['"'] = '"';
    letters['\\'] = '\\';
    letters['\n'] = 'n';
    letters['\r'] = 'r';
    letters['\t'] = 't';
    letters['\0'] = '0';
    return letters;
}();

std::size_t byteIndex(char c) { return static_cast<unsigned char>(c); }

// Bytes that may go out escaped: those with a letter, and control-Z and backspace, which
// do when the dump wrote them escaped.
constexpr std::array<bool, 256> kMayEscape = [] {
    std::array<bool, 256> escaped{};
    for (std::size_t c = 0; c < 256; ++c) escaped[c] = kEscapeLetters[c] != 0;
    escaped['\x1a'] = escaped['\x08'] = true;
    return escaped;
}();

// The first byte in [at, size) of `text` that `special` marks, or `size`. Literals are
// mostly text with an escape now and then, so they are looked at sixteen bytes at a time:
// every byte that stops the scan or needs escaping is a control character, a quote or a
// backslash, and the exact table sorts out the few other control characters.
std::size_t findSpecial(std::string_view text, std::size_t at, const std::array<bool, 256>& special) {
    const std::size_t size = text.size();
    const char* const data = text.data();
    const ByteChunk::Lanes space = ByteChunk::splat(' ');
    const ByteChunk::Lanes quote = ByteChunk::splat('\'');
    const ByteChunk::Lanes doubleQuote = ByteChunk::splat('"');
    const ByteChunk::Lanes backslash = ByteChunk::splat('\\');
    for (; size - at >= ByteChunk::kSize; at += ByteChunk::kSize) {
        const ByteChunk::Lanes bytes = ByteChunk::load(data + at);
        for (std::uint32_t marked =
                 ByteChunk::bits((bytes < space) | (bytes == quote) | (bytes == doubleQuote) | (bytes == backslash));
             marked != 0; marked &= marked - 1) {
            const std::size_t i = at + static_cast<std::size_t>(std::countr_zero(marked));
            if (special[byteIndex(data[i])]) return i;
        }
    }
    while (at < size && !special[byteIndex(data[at])]) ++at;
    return at;
}

// A long value is escaped in pieces of this size, with the output handed on between them.
constexpr std::size_t kEscapePiece = 1u << 20;
// A buffer grown by one long value is given back rather than kept for the rest of the dump.
constexpr std::size_t kKeptCapacity = 16u << 20;

// Bytes of a statement's code that end it or open something a quote inside must not be
// taken from.
constexpr std::array<bool, 256> kCodeStops = [] {
    std::array<bool, 256> stops{};
    for (unsigned char c : {'\'', ';', '"', '`', '#', '-', '/'}) stops[c] = true;
    return stops;
}();

// SqlTextReader::endOfRun() of the run that opens at `at` of `text`; sets `runsOn` when the
// run goes on past the text's end as quoted text or a block comment, which a line feed there
// would not end (a line comment would).
std::size_t runEnd(std::string_view text, std::size_t at, bool backslashEscapes, bool& runsOn) {
    const std::size_t end = SqlTextReader::endOfRunWithin(text, at, backslashEscapes);
    if (end != std::string_view::npos) return end;
    if (text[at] != '#' && text[at] != '-') runsOn = true;
    return text.size();
}

// The first byte from `at` that ends a statement or may open a run (SqlTextReader::opensRun()),
// or the size of `text`; sixteen bytes at a time, as routine text is mostly code.
std::size_t nextStatementStop(std::string_view text, std::size_t at) {
    const char* const data = text.data();
    for (; text.size() - at >= ByteChunk::kSize; at += ByteChunk::kSize) {
        const ByteChunk::Lanes b = ByteChunk::load(data + at);
        const std::uint32_t marked =
            ByteChunk::bits((b == ByteChunk::splat(';')) | (b == ByteChunk::splat('\'')) |
                            (b == ByteChunk::splat('"')) | (b == ByteChunk::splat('`')) | (b == ByteChunk::splat('#')) |
                            (b == ByteChunk::splat('-')) | (b == ByteChunk::splat('/')));
        if (marked != 0) return at + static_cast<std::size_t>(std::countr_zero(marked));
    }
    while (at < text.size() && text[at] != ';' && !SqlTextReader::opensRun(text[at])) ++at;
    return at;
}

// The end of the statement of `line` that starts at `from`: its ";" in code, or the line's end.
std::size_t statementEnd(std::string_view line, std::size_t from, bool backslashEscapes, bool& runsOn) {
    for (from = nextStatementStop(line, from); from < line.size(); from = nextStatementStop(line, from)) {
        if (line[from] == ';') return from;
        from = std::max(from + 1, runEnd(line, from, backslashEscapes, runsOn));
    }
    return line.size();
}

// How the server takes a run that starts at `at` with "#", "-" or "/": a comment (true, and
// `end` past it) or code.
bool commentAt(std::string_view text, std::size_t at, bool backslashEscapes, std::size_t& end) {
    const char c = text[at];
    if (c != '#' && c != '-' && c != '/') return false;
    end = SqlTextReader::endOfRun(text, at, backslashEscapes);
    // A lone "-" or "/" ends one past it, a versioned comment's opening two past it.
    return c == '#' || (c == '-' && end > at + 1) || (c == '/' && end > at + 2);
}

// Whether `text` from `from` holds nothing but blanks and comments.
bool blankCode(std::string_view text, std::size_t from, bool backslashEscapes) {
    for (std::size_t i = from; i < text.size();) {
        std::size_t end = 0;
        if (sql::isSpace(text[i])) {
            ++i;
        } else if (commentAt(text, i, backslashEscapes, end)) {
            i = end;
        } else {
            return false;
        }
    }
    return true;
}

// A statement as the server reads it for its mode: comments dropped, quoted text kept.
std::string withoutComments(std::string_view statement, bool backslashEscapes) {
    std::string code;
    code.reserve(statement.size());
    for (std::size_t i = 0; i < statement.size();) {
        std::size_t end = 0;
        if (commentAt(statement, i, backslashEscapes, end)) {
            code.push_back(' ');
            i = end;
        } else if (SqlTextReader::opensRun(statement[i])) {
            end = std::max(i + 1, SqlTextReader::endOfRun(statement, i, backslashEscapes));
            code.append(statement.substr(i, end - i));
            i = end;
        } else {
            // Code up to the next byte that may open a run goes as it stands.
            end = i + 1;
            while (end < statement.size() && !SqlTextReader::opensRun(statement[end])) ++end;
            code.append(statement.substr(i, end - i));
            i = end;
        }
    }
    return code;
}

}  // namespace

struct SqlDumpLineRewriter::Literal {
    std::size_t contentStart = 0;
    std::size_t contentEnd = 0;
    std::size_t end = 0;  // past the closing quote, or the end of the text
    bool closed = false;
    bool hasBackslash = false;  // or a quote written twice: the raw text needs decoding
    // Decoding and encoding again would not give back the raw text.
    bool needsReencode = false;
    // A backslash before a character that the escaped form never escapes: the decoded
    // value can then hold text the raw bytes do not show.
    bool looseEscape = false;
    // Control-Z and backspace go back out escaped when the dump wrote them escaped.
    bool escapedCtrlZ = false;
    bool escapedBackspace = false;
    bool doubledQuote = false;
};

// Thrown inside rewriteLineIfEnded() where a line that turns out to run on would be read for
// the mode.
struct SqlDumpLineRewriter::LineRunsOn {};

SqlDumpLineRewriter::Outcome SqlDumpLineRewriter::rewriteLineIfEnded(std::string_view line, std::string& out,
                                                                     bool copyUnchanged) {
    if (line.size() > kReadFirstBytes) {
        // A long line's output is handed on as it grows (setSpill()), so where it ends is read first.
        if (runsOnPast(line)) return {true, false};
        return {false, rewriteLine(line, out, copyUnchanged)};
    }
    const bool insideBefore = insideInsert_;
    const bool openBefore = statementOpen_;
    const CompoundBodyTracker bodyBefore = quoting_.body;
    const std::size_t outBefore = out.size();
    const std::size_t tooDeepBefore = serialized_.valuesTooDeep();
    checkEnd_ = holdOutput_ = true;
    Outcome outcome;
    try {
        outcome.changed = rewriteLine(line, out, copyUnchanged);
        outcome.runsOn = checkEnd_ && runsOn_;
    } catch (const LineRunsOn&) {
        outcome.runsOn = true;
    } catch (...) {
        checkEnd_ = holdOutput_ = false;
        throw;
    }
    checkEnd_ = holdOutput_ = false;
    if (!outcome.runsOn) {
        spill(out);
        return outcome;
    }
    out.resize(outBefore);
    insideInsert_ = insideBefore;
    statementOpen_ = openBefore;
    quoting_.body = bodyBefore;
    tooDeepDropped_ += serialized_.valuesTooDeep() - tooDeepBefore;
    return {true, false};
}

void SqlDumpLineRewriter::confirmEnded(std::string_view line) {
    checkEnd_ = holdOutput_ = false;
    if (runsOnPast(line)) throw LineRunsOn{};
}

bool SqlDumpLineRewriter::runsOnPast(std::string_view line) const {
    SqlTextReader reader = quoting_.lineStart();
    reader.read(line);
    reader.read("\n");
    return reader.insideRun();
}

bool SqlDumpLineRewriter::rewriteLine(std::string_view line, std::string& out, bool copyUnchanged) {
    bool changed = false;
    runsOn_ = false;
    lastStatementEnd_ = std::string_view::npos;
    std::size_t start = 0;
    if (!(insideInsert_ && line.starts_with('('))) {
        std::size_t keyword = std::string_view::npos;
        if (isInsertLine(line)) {
            keyword = findValuesKeyword(line, backslashEscapes_);
        } else if (const std::size_t insert = insertAfterSetStatement(line, backslashEscapes_);
                   insert != std::string_view::npos) {
            keyword = findValuesKeyword(line.substr(insert), backslashEscapes_);
            if (keyword != std::string_view::npos) keyword += insert;
        }
        if (keyword == std::string_view::npos) return passStatementLine(line, out, copyUnchanged);
        start = keyword + 6;
    }
    const bool ended = backslashEscapes_ ? replaceInValues(line, start, out, copyUnchanged, changed)
                                         : replaceInPlainValues(line, start, out, copyUnchanged, changed);
    insideInsert_ = !ended;
    statementOpen_ = !ended || !blankCode(line, lastStatementEnd_ + 1, backslashEscapes_);
    releaseLargeBuffers();
    return changed;
}

// A line of no INSERT has no values to rewrite; its statements may switch the sql_mode.
bool SqlDumpLineRewriter::passStatementLine(std::string_view line, std::string& out, bool copyUnchanged) {
    insideInsert_ = false;
    bool continued = statementOpen_;
    std::size_t from = 0;
    // The client takes it as its command where no statement is open.
    if (!continued && CompoundBodyTracker::isDelimiterCommand(line)) from = readDelimiterCommand(line);
    const bool concerns = SqlModeTracker::mayConcern(line.substr(from));
    lastClientStatement_ = 0;
    for (std::size_t end = readStatementMode(line, from, continued, concerns); end < line.size();
         end = readStatementMode(line, from, false, concerns)) {
        quoting_.body.semicolon();
        from = end + 1;
    }
    from = std::max(from, lastClientStatement_);
    statementOpen_ = (continued && from == 0) || !blankCode(line, from, backslashEscapes_);
    if (copyUnchanged) appendSpilling(line, out);
    return false;
}

// The client reads its command up to the first line feed of `line`, and what follows "\d"
// there as code from a fresh start; the line was ended where reading it from its start says.
// Where that reading leaves the command inside quoted text or a comment (as in "\d'_'", whose
// last quote the client takes to open text), the two part on where the statements after it
// end, and the dump is refused. Returns where the command ends.
std::size_t SqlDumpLineRewriter::readDelimiterCommand(std::string_view line) {
    if (checkEnd_) confirmEnded(line);
    const std::string_view command = line.substr(0, line.find('\n'));
    const std::size_t end = quoting_.body.delimiterCommand(command);
    bool agrees = false;
    if (end == command.size()) {
        agrees = command.size() == line.size() && !runsOnPast(command);
    } else {
        SqlTextReader reader = quoting_.lineStart();
        reader.read(command.substr(0, end));
        agrees = reader.atRest();
    }
    if (!agrees) throw DumpQuotingUnreadable(DumpQuotingUnreadable::Reason::delimiterCommandUnreadable);
    return end;
}

// Under a delimiter of the dump's own the client ends its statements there too; one that
// holds a ";" is met where the line is split at every ";".
bool SqlDumpLineRewriter::splitsAtOwnDelimiter() const {
    const std::string& delimiter = quoting_.body.delimiter();
    return delimiter != ";" && delimiter.find(';') == std::string::npos;
}

// The statements of `line` from `from` to its next ";" or its end, as the client sends them
// (split at its own delimiter), read for the mode; returns where they end.
std::size_t SqlDumpLineRewriter::readStatementMode(std::string_view line, std::size_t from, bool continued,
                                                   bool mayConcern) {
    const std::size_t end = statementEnd(line, from, backslashEscapes_, runsOn_);
    if (splitsAtOwnDelimiter()) {
        const std::string delimiter = quoting_.body.delimiter();
        for (std::size_t cut = delimiterIn(line, from, end, delimiter); cut < end;
             cut = delimiterIn(line, from, end, delimiter)) {
            readClientStatementMode(line, from, cut, continued, mayConcern);
            quoting_.body.clientDelimiter();
            from = lastClientStatement_ = cut + delimiter.size();
            continued = false;
        }
    }
    readClientStatementMode(line, from, end, continued, mayConcern);
    return end;
}

// Only a statement that starts and ends on one line is read for the mode: the line was
// read, and joined with the next where quoted text runs on, under the mode before it, and
// text after a switch that the two modes may read differently cannot be trusted.
void SqlDumpLineRewriter::readClientStatementMode(std::string_view line, std::size_t from, std::size_t end,
                                                  bool continued, bool mayConcern) {
    const std::string_view statement = line.substr(from, end - from);
    const bool routine = quoting_.body.inRoutine();
    quoting_.body.read(statement, !continued, backslashEscapes_);
    if (routine || quoting_.body.inRoutine()) return;
    // A statement that runs SQL text of its own is known by its first words, wherever it stands.
    if (!(mayConcern && SqlModeTracker::mayConcern(statement)) &&
        (continued || !SqlModeTracker::mayRunText(statement))) {
        return;
    }
    if (checkEnd_) confirmEnded(line);
    if (continued || end == line.size()) {
        SqlModeTracker firstLine = quoting_.mode;
        firstLine.read(withoutComments(statement, backslashEscapes_));
        throw DumpQuotingUnreadable(firstLine.unknownRunsText() ? DumpQuotingUnreadable::Reason::runsOwnText
                                                                : DumpQuotingUnreadable::Reason::sqlModeUnknown);
    }
    const bool before = backslashEscapes_;
    readMode(withoutComments(statement, backslashEscapes_));
    if (backslashEscapes_ != before && line.find_first_of("'\"\\", end) != std::string_view::npos) {
        throw DumpQuotingUnreadable(DumpQuotingUnreadable::Reason::modeSwitchedInLine);
    }
}

// The piece of an INSERT line's values after a ";" or the client's own delimiter, up to the
// next of either, read for the mode.
void SqlDumpLineRewriter::readPieceMode(std::string_view line, std::size_t from) {
    std::size_t end = statementEnd(line, from, backslashEscapes_, runsOn_);
    if (splitsAtOwnDelimiter()) end = delimiterIn(line, from, end, quoting_.body.delimiter());
    readClientStatementMode(line, from, end, false, true);
}

// Where the client's `delimiter` first stands in the code of `line` between `from` and `end`, or `end`.
std::size_t SqlDumpLineRewriter::delimiterIn(std::string_view line, std::size_t from, std::size_t end,
                                             const std::string& delimiter) const {
    bool runsOn = false;
    while (from < end) {
        if (line.compare(from, delimiter.size(), delimiter) == 0) return from;
        const char c = line[from];
        from =
            SqlTextReader::opensRun(c) ? std::max(from + 1, runEnd(line, from, backslashEscapes_, runsOn)) : from + 1;
    }
    return end;
}

// The next single quote in the code of `values` from `pos`, or npos. Quoted names,
// double-quoted text and comments are stepped over whole; at a ";" on the way the
// statement has `ended`, and the one after it may set the mode.
std::size_t SqlDumpLineRewriter::nextLiteral(std::string_view values, std::size_t pos, bool& ended) {
    const std::size_t size = values.size();
    const bool ownDelimiter = splitsAtOwnDelimiter();
    const std::string& delimiter = quoting_.body.delimiter();
    while (pos < size) {
        if (ownDelimiter) {
            while (pos < size && !kCodeStops[static_cast<unsigned char>(values[pos])] && values[pos] != delimiter[0]) {
                ++pos;
            }
        } else {
            while (pos < size && !kCodeStops[static_cast<unsigned char>(values[pos])]) ++pos;
        }
        if (pos == size) break;
        const char c = values[pos];
        if (ownDelimiter && values.compare(pos, delimiter.size(), delimiter) == 0) {
            // The client sends the statement up to its own delimiter: the next starts after it.
            ended = true;
            pos += delimiter.size();
            lastStatementEnd_ = pos - 1;
            quoting_.body.clientDelimiter();
            readPieceMode(values, pos);
            continue;
        }
        if (c == '\'') return pos;
        if (c == ';') {
            ended = true;
            lastStatementEnd_ = pos;
            quoting_.body.semicolon();
            readPieceMode(values, ++pos);
            continue;
        }
        if (!SqlTextReader::opensRun(c)) {
            ++pos;
            continue;
        }
        pos = runEnd(values, pos, backslashEscapes_, runsOn_);
    }
    return std::string_view::npos;
}

void SqlDumpLineRewriter::readMode(std::string_view statement) {
    ++modeStatements_;
    quoting_.mode.read(statement);
    if (modeLog_ != nullptr) {
        modeLog_->statements.append(statement);
        modeLog_->reads.emplace_back(modeLog_->statements.size(), quoting_.mode.escapes());
    }
    backslashEscapes_ = quoting_.mode.escapes() == SqlModeTracker::Escapes::backslash;
    if (quoting_.mode.escapes() == SqlModeTracker::Escapes::unknown) {
        throw DumpQuotingUnreadable(DumpQuotingUnreadable::unknownMode(quoting_.mode));
    }
}

bool SqlDumpLineRewriter::replayModes(SqlModeTracker& mode, const ModeLog& log) {
    std::size_t start = 0;
    for (const auto& [end, after] : log.reads) {
        mode.read(std::string_view(log.statements).substr(start, end - start));
        if (mode.escapes() != after) return false;
        start = end;
    }
    return true;
}

// The literals of a statement without backslash escapes: a quote inside one is written
// twice and every other byte as it is. Such dumps are rare, so every literal is searched
// on its own, without the shortcuts of replaceInValues().
bool SqlDumpLineRewriter::replaceInPlainValues(std::string_view values, std::size_t start, std::string& out,
                                               bool copyUnchanged, bool& changed) {
    bool ended = false;
    std::size_t copied = 0;
    std::size_t pos = start;
    while (pos < values.size()) {
        const std::size_t open = nextLiteral(values, pos, ended);
        if (open == std::string_view::npos) break;
        const std::size_t contentStart = open + 1;
        std::size_t contentEnd = std::string_view::npos;
        bool doubled = false;
        for (std::size_t at = contentStart; at < values.size();) {
            const void* quote = std::memchr(values.data() + at, '\'', values.size() - at);
            if (quote == nullptr) break;
            const auto found = static_cast<std::size_t>(static_cast<const char*>(quote) - values.data());
            if (found + 1 < values.size() && values[found + 1] == '\'') {
                doubled = true;
                at = found + 2;
                continue;
            }
            contentEnd = found;
            break;
        }
        // A literal that never closes goes out as it stands.
        if (contentEnd == std::string_view::npos) {
            runsOn_ = true;
            break;
        }
        pos = contentEnd + 1;
        const std::string_view raw = values.substr(contentStart, contentEnd - contentStart);
        std::string_view value = raw;
        if (doubled) {
            decoded_.clear();
            for (std::size_t i = 0; i < raw.size(); ++i) {
                decoded_.push_back(raw[i]);
                if (raw[i] == '\'') ++i;
            }
            value = decoded_;
        }
        if (!replacer_.occursIn(value)) continue;
        rewritten_.clear();
        serialized_.rewrite(value, rewritten_);
        appendSpilling(values.substr(copied, contentStart - copied), out);
        std::size_t from = 0;
        for (std::size_t quote = rewritten_.find('\''); quote != std::string::npos;
             quote = rewritten_.find('\'', from)) {
            appendSpilling(std::string_view(rewritten_).substr(from, quote + 1 - from), out);
            out.push_back('\'');
            from = quote + 1;
        }
        appendSpilling(std::string_view(rewritten_).substr(from), out);
        out.push_back('\'');
        copied = pos;
        spill(out);
    }
    changed = copied != 0;
    if (changed || copyUnchanged) appendSpilling(values.substr(copied), out);
    return ended;
}

void SqlDumpLineRewriter::releaseLargeBuffers() {
    if (decoded_.capacity() > kKeptCapacity) std::string().swap(decoded_);
    if (rewritten_.capacity() > kKeptCapacity) std::string().swap(rewritten_);
}

bool SqlDumpLineRewriter::isInsertLine(std::string_view line) {
    return startsWithIgnoringCase(line, "INSERT INTO") || startsWithIgnoringCase(line, "INSERT  INTO");
}

// Where the INSERT of MariaDB's `SET STATEMENT var = value, ... FOR INSERT INTO ...` starts, or
// npos. The server reads that INSERT's text under the session's mode, as a plain INSERT's: the
// variables are set only while it runs.
std::size_t SqlDumpLineRewriter::insertAfterSetStatement(std::string_view line, bool backslashEscapes) {
    if (line.empty() || asciiUpper(line.front()) != 'S' || !startsWithIgnoringCase(line, "SET")) {
        return std::string_view::npos;
    }
    std::size_t at = 3;
    const auto skipBlanks = [&] {
        const std::size_t before = at;
        while (at < line.size() && sql::isSpace(line[at])) ++at;
        return at > before;
    };
    if (!skipBlanks() || !startsWithIgnoringCase(line.substr(at), "STATEMENT")) return std::string_view::npos;
    at += 9;
    int depth = 0;
    while (at < line.size() && line[at] != ';') {
        const char c = line[at];
        if (SqlTextReader::opensRun(c)) {
            at = std::max(at + 1, SqlTextReader::endOfRun(line, at, backslashEscapes));
            continue;
        }
        if (!sql::isWordByte(c)) {
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            ++at;
            continue;
        }
        const std::size_t word = at;
        while (at < line.size() && sql::isWordByte(line[at])) ++at;
        if (depth == 0 && sql::sameWord(line.substr(word, at - word), "FOR")) {
            skipBlanks();
            return isInsertLine(line.substr(at)) ? at : std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

// The first "VALUES" in the line's code: one inside a quoted name or a comment is none.
std::size_t SqlDumpLineRewriter::findValuesKeyword(std::string_view line, bool backslashEscapes) {
    for (std::size_t i = 0; i + 6 <= line.size();) {
        if (SqlTextReader::opensRun(line[i])) {
            i = std::max(i + 1, SqlTextReader::endOfRun(line, i, backslashEscapes));
            continue;
        }
        if (startsWithIgnoringCase(line.substr(i, 6), "VALUES")) return i;
        ++i;
    }
    return std::string_view::npos;
}

bool SqlDumpLineRewriter::replaceInValues(std::string_view values, std::size_t start, std::string& out,
                                          bool copyUnchanged, bool& changed) {
    candidateKnown_ = false;
    bool ended = false;
    std::size_t copied = 0;
    std::size_t pos = start;
    while (pos < values.size()) {
        const std::size_t open = nextLiteral(values, pos, ended);
        if (open == std::string_view::npos) break;
        const Literal literal = scanLiteral(values, open + 1);
        // A literal that never closes goes out as it stands.
        if (!literal.closed) {
            runsOn_ = true;
            break;
        }
        pos = literal.end;

        const Holds holds = holdsAddress(values, literal);
        if (holds == Holds::no && !literal.needsReencode) continue;

        const std::string_view raw = values.substr(literal.contentStart, literal.contentEnd - literal.contentStart);
        std::string_view value = raw;
        if (literal.hasBackslash) {
            decoded_.clear();
            decoded_.reserve(raw.size());  // exact, where growth by doubling would overshoot
            mysqlUnescape(raw, decoded_);
            value = decoded_;
        }
        if (holds == Holds::yes || (holds == Holds::maybe && replacer_.occursIn(value))) {
            rewritten_.clear();
            rewritten_.reserve(value.size() + value.size() / 16);
            serialized_.rewrite(value, rewritten_);
            value = rewritten_;
        } else if (!literal.needsReencode) {
            continue;
        }
        appendSpilling(values.substr(copied, open - copied), out);
        out.push_back('\'');
        mysqlEscape(value, literal, out);
        out.push_back('\'');
        copied = literal.end;
        spill(out);
    }
    changed = copied != 0;
    if (changed || copyUnchanged) appendSpilling(values.substr(copied), out);
    return ended;
}

// One search of the raw line serves every literal up to the address it finds; a literal
// without escapes that holds that address whole is its own decoded value, so it is not
// searched again.
SqlDumpLineRewriter::Holds SqlDumpLineRewriter::holdsAddress(std::string_view values, const Literal& literal) {
    if (!replacer_.survivesSqlEscaping() || literal.looseEscape) return Holds::maybe;
    if (!candidateKnown_ || (candidate_ != std::string_view::npos && candidate_ < literal.contentStart)) {
        candidate_ = replacer_.findCandidate(values, literal.contentStart, &candidateEnd_);
        candidateKnown_ = true;
    }
    if (candidate_ >= literal.contentEnd) return Holds::no;
    return !literal.hasBackslash && candidateEnd_ <= literal.contentEnd ? Holds::yes : Holds::maybe;
}

SqlDumpLineRewriter::Literal SqlDumpLineRewriter::scanLiteral(std::string_view values, std::size_t contentStart) {
    Literal literal;
    literal.contentStart = contentStart;
    bool rawCtrlZ = false;
    bool rawBackspace = false;
    const std::size_t size = values.size();
    std::size_t i = contentStart;
    while (true) {
        i = findSpecial(values, i, kLiteralStops);
        if (i == size) {
            literal.contentEnd = literal.end = size;
            literal.needsReencode = true;
            break;
        }
        const char c = values[i];
        if (c == '\'' && i + 1 < size && values[i + 1] == '\'') {
            // A quote written twice stands for one inside the literal, and goes back out the same way.
            literal.hasBackslash = literal.doubledQuote = true;
            i += 2;
            continue;
        }
        if (c == '\'') {
            literal.contentEnd = i;
            literal.end = i + 1;
            literal.closed = true;
            break;
        }
        if (c == '\\') {
            literal.hasBackslash = true;
            if (i + 1 == size) {
                ++i;  // a final lone backslash stays a backslash and is escaped on output
                continue;
            }
            switch (values[i + 1]) {
            case '\'':
            case '"':
            case '\\':
            case 'n':
            case 'r':
            case 't':
            case '0':
            case '%':
            case '_': break;
            case 'Z': literal.escapedCtrlZ = true; break;
            case 'b': literal.escapedBackspace = true; break;
            default: literal.looseEscape = true; literal.needsReencode = true;
            }
            i += 2;
            continue;
        }
        if (c == '\x1a') {
            rawCtrlZ = true;
        } else if (c == '\x08') {
            rawBackspace = true;
        } else {
            literal.needsReencode = true;
        }
        ++i;
    }
    if ((rawCtrlZ && literal.escapedCtrlZ) || (rawBackspace && literal.escapedBackspace)) literal.needsReencode = true;
    return literal;
}

void SqlDumpLineRewriter::mysqlUnescape(std::string_view raw, std::string& out) {
    std::size_t copied = 0;
    // Sixteen bytes at a time: find_first_of() would call memchr for every byte.
    for (std::size_t at = ByteChunk::findAny(raw, 0, '\\', '\'', '\''); at < raw.size();
         at = ByteChunk::findAny(raw, copied, '\\', '\'', '\'')) {
        out.append(raw.substr(copied, at - copied));
        if (raw[at] == '\'') {
            // Inside a closed literal a bare quote is always one of a doubled pair.
            out.push_back('\'');
            copied = at + 2;
            continue;
        }
        if (at + 1 == raw.size()) {
            out.push_back('\\');
            return;
        }
        const char next = raw[at + 1];
        switch (next) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case '0': out.push_back('\0'); break;
        case 'Z': out.push_back('\x1a'); break;
        case 'b': out.push_back('\x08'); break;
        // The server keeps these two as they are written, for patterns of LIKE.
        case '%':
        case '_': out.append({'\\', next}); break;
        default: out.push_back(next);
        }
        copied = at + 2;
    }
    out.append(raw.substr(copied));
}

void SqlDumpLineRewriter::mysqlEscape(std::string_view value, const Literal& literal, std::string& out) const {
    for (std::size_t start = 0; start < value.size(); start += kEscapePiece) {
        escapePiece(value.substr(start, kEscapePiece), literal, out);
        spill(out);
    }
}

void SqlDumpLineRewriter::appendSpilling(std::string_view text, std::string& out) const {
    for (std::size_t start = 0; start < text.size(); start += kEscapePiece) {
        out.append(text.substr(start, kEscapePiece));
        spill(out);
    }
}

void SqlDumpLineRewriter::escapePiece(std::string_view value, const Literal& literal, std::string& out) {
    std::size_t copied = 0;
    for (std::size_t i = findSpecial(value, 0, kMayEscape); i < value.size();
         i = findSpecial(value, i + 1, kMayEscape)) {
        char letter = kEscapeLetters[byteIndex(value[i])];
        if (letter == 0 && value[i] == '\x1a' && literal.escapedCtrlZ) letter = 'Z';
        if (letter == 0 && value[i] == '\x08' && literal.escapedBackspace) letter = 'b';
        if (letter == 0) continue;
        out.append(value.substr(copied, i - copied)).push_back(letter == '\'' && literal.doubledQuote ? '\'' : '\\');
        out.push_back(letter);
        copied = i + 1;
    }
    out.append(value.substr(copied));
}

}  // namespace qvrn
