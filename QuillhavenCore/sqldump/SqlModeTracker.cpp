#include "sqldump/SqlModeTracker.h"

#include "sqldump/CompoundBodyTracker.h"
#include "sqldump/SqlTextReader.h"
#include "sqldump/SqlWords.h"

#include <algorithm>
#include <optional>

namespace qvrn {

namespace {

using sql::asciiLower;
using sql::isSpace;
using sql::isWordByte;
using sql::sameWord;

// The first ";" in the code of `text` from `from`, or its size.
std::size_t statementEnd(std::string_view text, std::size_t from, bool backslashEscapes) {
    while (from < text.size() && text[from] != ';') {
        from = SqlTextReader::opensRun(text[from])
                   ? std::max(from + 1, SqlTextReader::endOfRun(text, from, backslashEscapes))
                   : from + 1;
    }
    return std::min(from, text.size());
}

std::string lowered(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = asciiLower(c);
    return lower;
}

// A mode list such as 'STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES'. None of the combined
// modes (ANSI, TRADITIONAL...) includes NO_BACKSLASH_ESCAPES.
SqlModeTracker::Escapes escapesOf(std::string_view modes) {
    for (std::size_t start = 0; start <= modes.size();) {
        std::size_t end = modes.find(',', start);
        if (end == std::string_view::npos) end = modes.size();
        std::string_view mode = modes.substr(start, end - start);
        while (!mode.empty() && isSpace(mode.front())) mode.remove_prefix(1);
        while (!mode.empty() && isSpace(mode.back())) mode.remove_suffix(1);
        if (sameWord(mode, "no_backslash_escapes")) return SqlModeTracker::Escapes::none;
        start = end + 1;
    }
    return SqlModeTracker::Escapes::backslash;
}

// EXECUTE (IMMEDIATE) and PREPARE have the server run SQL text of their own.
bool runsText(std::string_view keyword) { return sameWord(keyword, "execute") || sameWord(keyword, "prepare"); }

// Where the first word of `text` from `at` starts, past blanks, comments and a versioned
// comment's opening: looked at for every statement of routine text, so the usual openings are
// told apart byte by byte rather than read as runs.
std::size_t wordStart(std::string_view text, std::size_t at) {
    const std::size_t size = text.size();
    while (at < size) {
        const char c = text[at];
        if (isSpace(c)) {
            ++at;
        } else if (c == '/' && at + 2 < size && text[at + 1] == '*' &&
                   (text[at + 2] == '!' || (text[at + 2] == 'M' && at + 3 < size && text[at + 3] == '!'))) {
            // A versioned comment's opening and number; its text is code.
            at += text[at + 2] == 'M' ? 4 : 3;
            while (at < size && sql::isDigit(text[at])) ++at;
        } else if (c == '#' || c == '-' || c == '/') {
            const std::size_t end = SqlTextReader::endOfRun(text, at, true);
            if (c != '#' && end == at + 1) return at;  // a lone "-" or "/"
            at = end;
        } else {
            return at;
        }
    }
    return at;
}

// Whether the word of `text` that starts at `at` is `keyword`; compared byte by byte, so that
// a long word that merely starts otherwise costs no more than a short one.
bool wordIs(std::string_view text, std::size_t at, std::string_view keyword) {
    const std::size_t end = at + keyword.size();
    return end <= text.size() && sameWord(text.substr(at, keyword.size()), keyword) &&
           (end == text.size() || !isWordByte(text[end]));
}

// Reads a SET statement's text from its start; every step leaves `at` past what it read.
class SetReader {
public:
    explicit SetReader(std::string_view text) : text_(text) {}

    bool atEnd() {
        skipSpace();
        return at_ >= text_.size() || text_[at_] == ';' || text_.compare(at_, 2, "*/") == 0;
    }

    bool take(std::string_view symbol) {
        skipSpace();
        if (text_.compare(at_, symbol.size(), symbol) != 0) return false;
        at_ += symbol.size();
        return true;
    }

    // "/*!40101 " or "/*M!100616 ", whose text the server may run: its opening, or nothing.
    std::optional<std::string_view> versionedCommentStart() {
        skipSpace();
        const std::size_t start = at_;
        if (!take("/*!") && !take("/*M!")) return std::nullopt;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        return text_.substr(start, at_ - start);
    }

    // Whether a versioned comment opens further on.
    bool versionedCommentAhead() const {
        const std::string_view rest = text_.substr(at_);
        return rest.find("/*!") != std::string_view::npos || rest.find("/*M!") != std::string_view::npos;
    }

    // A bare or backquoted name; nothing when there is none.
    std::optional<std::string_view> name() {
        skipSpace();
        if (at_ < text_.size() && (text_[at_] == '`' || text_[at_] == '\'' || text_[at_] == '"')) {
            return quoted();
        }
        const std::size_t start = at_;
        while (at_ < text_.size() && isWordByte(text_[at_])) ++at_;
        if (at_ == start) return std::nullopt;
        return text_.substr(start, at_ - start);
    }

    // A quoted text, its quote doubled inside it; a backslash is taken as it stands (mode
    // names hold none) unless `backslashEscapes` asks for where the text ends as the server
    // reads it. Nothing when it is not closed.
    std::optional<std::string_view> quoted(bool backslashEscapes = false) {
        skipSpace();
        if (at_ >= text_.size()) return std::nullopt;
        const char quote = text_[at_];
        const std::size_t start = ++at_;
        while (at_ < text_.size()) {
            if (text_[at_] == quote && (at_ + 1 >= text_.size() || text_[at_ + 1] != quote)) {
                return text_.substr(start, at_++ - start);
            }
            at_ += text_[at_] == quote || (backslashEscapes && quote != '`' && text_[at_] == '\\') ? 2 : 1;
        }
        return std::nullopt;
    }

    // The bare word `word` next, taken; nothing taken otherwise.
    bool takeWord(std::string_view word) {
        const std::size_t start = at_;
        if (const auto next = name(); next && sameWord(*next, word)) return true;
        at_ = start;
        return false;
    }

    // Past the bare word `word` that comes next outside quotes and brackets; false where the
    // statement ends first.
    bool skipPastWord(std::string_view word, bool backslashEscapes) {
        int depth = 0;
        while (!atEnd()) {
            const char c = text_[at_];
            if (c == '\'' || c == '"' || c == '`') {
                if (!quoted(backslashEscapes)) return false;
                continue;
            }
            if (isWordByte(c)) {
                const auto next = name();
                if (depth == 0 && sameWord(*next, word)) return true;
                continue;
            }
            if (c == '(') ++depth;
            if (c == ')') --depth;
            ++at_;
        }
        return false;
    }

    // What is left of the statement.
    std::string_view rest() const { return text_.substr(at_); }

    char peek() {
        skipSpace();
        return at_ < text_.size() ? text_[at_] : '\0';
    }

    // Past the value being read, to the comma that ends it (outside brackets and quotes).
    void skipExpression() {
        int depth = 0;
        while (!atEnd()) {
            const char c = text_[at_];
            if (c == ',' && depth == 0) return;
            if (c == '\'' || c == '"' || c == '`') {
                if (!quoted()) at_ = text_.size();
                continue;
            }
            if (c == '(') ++depth;
            if (c == ')') --depth;
            ++at_;
        }
    }

private:
    void skipSpace() {
        while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

struct Target {
    enum class Kind { sessionMode, userVariable, other } kind = Kind::other;
    std::string variable;
};

// `@@session.sql_mode`, `@@global.x`, `sql_mode`, `@saved`... after an optional scope word,
// which also holds for the assignments after it.
std::optional<Target> readTarget(SetReader& reader, bool& global) {
    Target target;
    if (reader.take("@@")) {
        auto word = reader.name();
        if (!word) return std::nullopt;
        bool targetGlobal = false;
        if (reader.take(".")) {
            targetGlobal = !sameWord(*word, "session") && !sameWord(*word, "local");
            word = reader.name();
            if (!word) return std::nullopt;
        }
        if (sameWord(*word, "sql_mode") && !targetGlobal) target.kind = Target::Kind::sessionMode;
        return target;
    }
    if (reader.take("@")) {
        const auto word = reader.name();
        if (!word) return std::nullopt;
        target.kind = Target::Kind::userVariable;
        target.variable = lowered(*word);
        return target;
    }
    auto word = reader.name();
    if (!word) return std::nullopt;
    if (sameWord(*word, "global") || sameWord(*word, "persist") || sameWord(*word, "persist_only")) {
        global = true;
        word = reader.name();
    } else if (sameWord(*word, "session") || sameWord(*word, "local")) {
        global = false;
        word = reader.name();
    }
    if (!word) return std::nullopt;
    if (sameWord(*word, "sql_mode") && !global) target.kind = Target::Kind::sessionMode;
    return target;
}

}  // namespace

bool SqlModeTracker::mayConcern(std::string_view statement) {
    constexpr std::string_view mode = "sql_mode";
    constexpr std::string_view escapes = "backslash_";  // a variable may be given the mode's name first
    for (std::size_t at = statement.find('_'); at != std::string_view::npos; at = statement.find('_', at + 1)) {
        if (at >= 3 && sameWord(statement.substr(at - 3, mode.size()), mode)) return true;
        if (at >= 9 && sameWord(statement.substr(at - 9, escapes.size()), escapes)) return true;
    }
    return false;
}

bool SqlModeTracker::mayRunText(std::string_view statement) {
    const std::size_t start = wordStart(statement, 0);
    if (start == statement.size()) return false;
    // Most statements are ruled out by their first letter.
    switch (asciiLower(statement[start])) {
    case 'e': return wordIs(statement, start, "execute");
    case 'p': return wordIs(statement, start, "prepare");
    case 's': return wordIs(statement, start, "set") && wordIs(statement, wordStart(statement, start + 3), "statement");
    default: return false;
    }
}

void SqlModeTracker::becomeUnknownWhereRun() {
    escapes_ = Escapes::unknown;
    unknownWhereRun_ = true;
    unknownRunsText_ = false;
}

void SqlModeTracker::becomeUnknownRunsText() {
    escapes_ = Escapes::unknown;
    unknownWhereRun_ = false;
    unknownRunsText_ = true;
}

void SqlModeTracker::read(std::string_view statement) {
    SetReader reader(statement);
    if (const auto opening = reader.versionedCommentStart()) {
        const std::optional<bool> runs = SqlServerVersion::runs(*opening, server_);
        if (!runs) {
            if (mayConcern(statement) || mayRunText(statement)) becomeUnknownWhereRun();
            return;
        }
        if (!*runs) return;
    }
    const auto keyword = reader.name();
    if (keyword && runsText(*keyword)) return becomeUnknownRunsText();
    if (!keyword || !sameWord(*keyword, "set")) return;
    // Part of the statement that the server may run or skip is not read here.
    if (reader.versionedCommentAhead()) return becomeUnknownWhereRun();
    if (reader.takeWord("statement")) {
        // The variables it names are set back after its statement, whose own SET is kept.
        if (!reader.skipPastWord("for", escapes_ != Escapes::none)) return;
        const auto inner = reader.name();
        if (inner && runsText(*inner)) return becomeUnknownRunsText();
        if (inner && sameWord(*inner, "set") && mayConcern(reader.rest())) {
            escapes_ = Escapes::unknown;
            unknownWhereRun_ = unknownRunsText_ = false;
        }
        return;
    }
    bool global = false;
    do {
        const auto target = readTarget(reader, global);
        if (!target || !(reader.take(":=") || reader.take("="))) return;
        std::optional<Escapes> value;
        const char first = reader.peek();
        if (first == '\'' || first == '"') {
            if (const auto modes = reader.quoted()) value = escapesOf(*modes);
        } else if (reader.take("@@")) {
            auto word = reader.name();
            bool fromGlobal = false;
            if (word && reader.take(".")) {
                fromGlobal = !sameWord(*word, "session") && !sameWord(*word, "local");
                word = reader.name();
            }
            if (word && sameWord(*word, "sql_mode")) value = fromGlobal ? Escapes::backslash : escapes_;
        } else if (reader.take("@")) {
            if (const auto word = reader.name()) {
                const auto saved = saved_.find(lowered(*word));
                // A variable never set is NULL, which the server refuses as a mode: it stays.
                value = saved == saved_.end() ? escapes_ : saved->second;
            }
        } else if (const auto word = reader.name()) {
            // A number is a set of modes as bits; not worth following.
            if (!(word->front() >= '0' && word->front() <= '9')) {
                value = sameWord(*word, "default") ? Escapes::backslash : escapesOf(*word);
            }
        }
        if (!reader.atEnd() && reader.peek() != ',') {
            value.reset();  // an expression that merely starts like a value
            reader.skipExpression();
        }
        const Escapes escapes = value.value_or(Escapes::unknown);
        if (target->kind == Target::Kind::sessionMode) {
            escapes_ = escapes;
            unknownWhereRun_ = unknownRunsText_ = false;
        }
        if (target->kind == Target::Kind::userVariable) saved_[target->variable] = escapes;
    } while (reader.take(","));
}

bool SqlModeTracker::readBatch(std::string_view statements) {
    CompoundBodyTracker body;
    for (std::size_t from = 0; from <= statements.size() && escapes_ != Escapes::unknown;) {
        const std::size_t end = statementEnd(statements, from, escapes_ != Escapes::none);
        const std::string_view statement = statements.substr(from, end - from);
        const bool routine = body.inRoutine();
        body.read(statement, true, escapes_ != Escapes::none);
        if (!routine && !body.inRoutine() && (mayConcern(statement) || mayRunText(statement))) {
            const Escapes before = escapes_;
            read(statement);
            if (escapes_ != before && statements.find_first_of("'\"\\", end) != std::string_view::npos) return true;
        }
        body.semicolon();
        from = end + 1;
    }
    return false;
}

}  // namespace qvrn
