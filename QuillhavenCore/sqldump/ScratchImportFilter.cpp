#include "sqldump/ScratchImportFilter.h"

#include "sqldump/ClientDelimiterCommand.h"
#include "sqldump/DumpQuotingUnreadable.h"
#include "sqldump/SqlWords.h"

#include <algorithm>

namespace qvrn {

namespace {

using sql::isDigit;
using sql::isSpace;
using sql::isWordByte;
using sql::sameWord;

// Every step but a string's may look this far ahead: a delimiter, a comment's start, a
// short quoted text such as a DEFINER's account.
constexpr std::size_t kLookahead = 32;
// The statement's start kept for the SQL mode it may set; under a delimiter of the dump's
// own, the client sends statements together, a routine's definition among them, and their
// text is kept further so that a SET after a long one is found.
constexpr std::size_t kHeadBytes = 4096;
constexpr std::size_t kBatchHeadBytes = 1u << 20;
// Where dumps write the DEFINER clause or the database a statement names: among the first
// words of the statement.
constexpr std::size_t kDecideTokens = 24;
// An account whose unquoted host (dots and words) reaches past them is held until it ends,
// as far as a host name can be long, so that its clause goes whole.
constexpr std::size_t kLongestHostTokens = 255;

std::size_t lineEnd(std::string_view text, std::size_t at) { return text.find('\n', at); }

// A word of the statements that may run SQL text of their own (SqlModeTracker::mayRunText()),
// which the statement's head is then read for.
bool mayRunText(std::string_view word) {
    return (word.size() == 7 && (sameWord(word, "execute") || sameWord(word, "prepare"))) ||
           (word.size() == 9 && sameWord(word, "statement"));
}

std::string unquotedName(std::string_view quoted) {
    std::string name;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        name.push_back(quoted[i]);
        if (quoted[i] == '`' && quoted[i + 1] == '`') ++i;
    }
    return name;
}

// A left-out text's line feeds stay, so that the lines the client and the scan name are
// the dump's.
std::string lineFeedsOf(std::string_view text) { return std::string(std::ranges::count(text, '\n'), '\n'); }

}  // namespace

ScratchImportFilter::ScratchImportFilter(std::string ownDatabase, std::optional<SqlServerVersion> server)
    : own_(std::move(ownDatabase)) {
    mode_.setServer(server);
}

std::string ScratchImportFilter::feed(std::string_view bytes) {
    std::string work = std::move(carry_);
    carry_.clear();
    work.append(bytes);
    const std::string_view text = work;
    std::size_t at = 0;
    while (at < text.size()) {
        if (string_.atRest() && text.size() - at < kLookahead) break;
        const std::size_t next = step(text, at, false);
        if (next == std::string_view::npos) break;
        at = next;
    }
    carry_.assign(text.substr(at));
    return std::move(out_);
}

std::string ScratchImportFilter::finish() {
    const std::string rest = std::move(carry_);
    carry_.clear();
    const std::string_view text = rest;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t next = step(text, at, true);
        if (next == std::string_view::npos) {
            // An unclosed comment or name: the client reads it as it is.
            emit({Token::Kind::comment, std::string(text.substr(at))});
            break;
        }
        at = next;
    }
    if (deciding_) decide();
    flushQualifier();
    return std::move(out_);
}

std::string ScratchImportFilter::indentedLine(std::string_view text, std::size_t at, std::size_t end) const {
    const std::size_t length = std::min(end, text.size()) - at;
    return lineIndent_ + std::string(text.substr(at, std::min(length, ClientDelimiterCommand::lineBytes)));
}

bool ScratchImportFilter::atDelimiterCommand(std::string_view text, std::size_t at) const {
    // The command's name is whole only once a byte follows it, or the input has ended.
    if (lineIndent_.empty()) {
        return ClientDelimiterCommand::argumentStart(text.substr(at, lineEnd(text, at) - at)).has_value();
    }
    return ClientDelimiterCommand::argumentStart(indentedLine(text, at, lineEnd(text, at))).has_value();
}

// One token from `at`, or npos when it may reach past the text and more is to come.
std::size_t ScratchImportFilter::step(std::string_view text, std::size_t at, bool last) {
    if (!string_.atRest()) return inString(text, at);
    const char c = text[at];
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    const auto until = [&](std::size_t end, Token::Kind kind) {
        emit({kind, std::string(text.substr(at, end - at))});
        return end;
    };
    if (atLineStart_ && !statementStarted_ && atDelimiterCommand(text, at)) {
        std::size_t end = lineEnd(text, at);
        if (end == std::string_view::npos) {
            if (!last) return end;
            end = text.size();
        }
        std::size_t command = 0;
        if (lineIndent_.empty()) {
            command = at + *ClientDelimiterCommand::read(text.substr(at, end - at), delimiter_);
        } else {
            // The line as the client reads it holds its blanks; they were passed before.
            const std::string line = lineIndent_ + std::string(text.substr(at, end - at));
            command = at + *ClientDelimiterCommand::read(line, delimiter_) - lineIndent_.size();
        }
        lineIndent_.clear();
        if (command < end) {
            // Code follows the "\d" command on its line.
            atLineStart_ = false;
            return until(command, Token::Kind::command);
        }
        atLineStart_ = true;
        return until(end == text.size() ? end : end + 1, Token::Kind::command);
    }
    atLineStart_ = false;
    if (text.compare(at, delimiter_.size(), delimiter_) == 0) return until(at + delimiter_.size(), Token::Kind::end);
    if (isSpace(c)) {
        std::size_t end = at;
        while (end < text.size() && isSpace(text[end])) ++end;
        // Blanks are one token wherever the pieces cut them: a left-out clause takes one with it.
        if (end == text.size() && !last) return std::string_view::npos;
        // A line feed among them starts a line, whose blanks the client reads its command with.
        const std::size_t feed = text.substr(at, end - at).rfind('\n');
        atLineStart_ = feed != std::string_view::npos;
        lineIndent_.clear();
        // Past the client's line buffer nothing but blanks would be read.
        if (atLineStart_) {
            lineIndent_ = text.substr(at + feed + 1, std::min(end - at - feed - 1, ClientDelimiterCommand::lineBytes));
        }
        return until(end, Token::Kind::space);
    }
    const bool escapes = mode_.escapes() != SqlModeTracker::Escapes::none;
    if (c == '#' || c == '-' || c == '/') {
        // Where a comment opens and ends, or nothing opens (one byte on).
        std::size_t end = SqlTextReader::endOfRunWithin(text, at, escapes);
        if (end == std::string_view::npos) return last ? until(text.size(), Token::Kind::comment) : end;
        if (c == '/' && end == at + 2) {
            // A versioned comment, whose text is code.
            end += text[end] == 'M' ? 2 : 1;
            while (end < text.size() && isDigit(text[end])) ++end;
            // Its number may go on in the next piece.
            if (end == text.size() && !last) return std::string_view::npos;
            inVersion_ = true;
            return until(end, Token::Kind::versionOpen);
        }
        if (c == '#' || end > at + 1) return until(end, Token::Kind::comment);
    }
    if (c == '*' && next == '/' && inVersion_) {
        inVersion_ = false;
        return until(at + 2, Token::Kind::versionClose);
    }
    if (c == '\'' || c == '"') {
        string_ = SqlTextReader::within(
            c == '\'' ? SqlTextReader::Place::singleQuoted : SqlTextReader::Place::doubleQuoted, escapes);
        emit({Token::Kind::string, std::string(1, c)});
        return inString(text, at + 1);
    }
    if (c == '`') {
        // A doubled back quote closes and reopens: one name, whole only once a byte follows.
        std::size_t end = at;
        do {
            end = SqlTextReader::endOfRunWithin(text, end, escapes);
        } while (end < text.size() && text[end] == '`');
        if (end == std::string_view::npos || (end == text.size() && !last)) return std::string_view::npos;
        return until(end, Token::Kind::name);
    }
    if (isWordByte(c)) {
        // The client finds its delimiter anywhere in code: "END$$" ends a statement under "$$".
        const bool cutByDelimiter = isWordByte(delimiter_.front());
        std::size_t end = at;
        while (end < text.size() && isWordByte(text[end]) &&
               !(cutByDelimiter && end > at && text.compare(end, delimiter_.size(), delimiter_) == 0)) {
            ++end;
        }
        if (end == text.size() && !last) return std::string_view::npos;
        return until(end, Token::Kind::word);
    }
    return until(at + 1, Token::Kind::mark);
}

// The string's bytes up to its end or the text's, as one token with what came before it: a
// short quoted text stays one token.
std::size_t ScratchImportFilter::inString(std::string_view text, std::size_t at) {
    // A doubled quote reads as a string's end and another's start: the same bytes.
    const std::size_t end = at + string_.readRun(text.substr(at));
    const std::string_view piece = text.substr(at, end - at);
    if (!held_.empty() && held_.back().kind == Token::Kind::string && deciding_ && !dropping_) {
        held_.back().text.append(piece);
        keepInHead(piece);
    } else if (!piece.empty()) {
        // A long value passes in pieces; none of the rules but the mode's reads its bytes.
        emit({Token::Kind::value, std::string(piece)});
    }
    return end;
}

bool ScratchImportFilter::significant(const Token& token) const {
    return token.kind == Token::Kind::word || token.kind == Token::Kind::name || token.kind == Token::Kind::string ||
           token.kind == Token::Kind::mark;
}

bool ScratchImportFilter::isOwnName(const Token& token) const {
    if (token.kind == Token::Kind::word) return token.text == own_;
    return token.kind == Token::Kind::name && unquotedName(token.text) == own_;
}

void ScratchImportFilter::emit(Token token) {
    if (token.kind == Token::Kind::command) {
        for (Token& held : held_) release(std::move(held));
        held_.clear();
        release(std::move(token));
        clearHead();
        return;
    }
    if (token.kind == Token::Kind::end) {
        if (deciding_) decide();
        release(dropping_ ? Token{Token::Kind::space, lineFeedsOf(token.text)} : std::move(token));
        readMode();
        clearHead();
        statementStarted_ = false;
        deciding_ = true;
        dropping_ = false;
        heldSignificant_ = 0;
        return;
    }
    // The client takes a line for its own command only outside any statement, and a versioned
    // comment is one.
    if (token.kind == Token::Kind::versionOpen) statementStarted_ = true;
    // The server reads a comment as a blank.
    keepInHead(token.kind == Token::Kind::comment ? std::string_view(" ") : std::string_view(token.text));
    if (token.kind == Token::Kind::word && mayRunText(token.text)) headMayRunText_ = true;
    if (dropping_) return release({Token::Kind::space, lineFeedsOf(token.text)});
    if (!deciding_) {
        release(std::move(token));
        return;
    }
    const bool counts = significant(token);
    held_.push_back(std::move(token));
    if (!counts) return;
    statementStarted_ = true;
    ++heldSignificant_;
    if (heldSignificant_ >= kDecideTokens &&
        !(heldSignificant_ < kDecideTokens + kLongestHostTokens && accountGoesOn())) {
        return decide();
    }
    if (heldSignificant_ == 1) {
        const Token& first = held_.back();
        const bool mayConcern =
            first.kind == Token::Kind::word && (sameWord(first.text, "USE") || sameWord(first.text, "CREATE") ||
                                                sameWord(first.text, "DROP") || sameWord(first.text, "ALTER"));
        if (!mayConcern) decide();
    }
}

// Whether the held tokens end inside an account's host: at an "@" or a dot, or at the word
// after one, which a dot may follow.
bool ScratchImportFilter::accountGoesOn() const {
    const auto isHostMark = [](const Token& token) {
        return token.kind == Token::Kind::mark && (token.text == "." || token.text == "@");
    };
    std::size_t last = held_.size();
    while (last > 0 && !significant(held_[last - 1])) --last;
    if (last == 0) return false;
    if (isHostMark(held_[last - 1])) return true;
    return last >= 2 && isHostMark(held_[last - 2]);
}

// The statement's significant tokens as the server reads them: versioned comments are code.
bool ScratchImportFilter::dropsStatement() const {
    std::vector<const Token*> words;
    for (const Token& token : held_) {
        if (significant(token)) words.push_back(&token);
    }
    const auto is = [&](std::size_t at, std::string_view keyword) {
        return at < words.size() && words[at]->kind == Token::Kind::word && sameWord(words[at]->text, keyword);
    };
    const auto own = [&](std::size_t at) { return at < words.size() && isOwnName(*words[at]); };
    if (is(0, "USE")) return own(1) && words.size() == 2;
    if (!(is(0, "CREATE") || is(0, "DROP")) || !(is(1, "DATABASE") || is(1, "SCHEMA"))) return false;
    std::size_t name = 2;
    if (is(name, "IF") && is(name + 1, "NOT") && is(name + 2, "EXISTS")) name += 3;
    if (is(name, "IF") && is(name + 1, "EXISTS")) name += 2;
    return own(name);
}

// Where a DEFINER clause stands: right after CREATE or ALTER and the words that may come
// before the clause (OR REPLACE, ALGORITHM = ..., SQL SECURITY ...). The held index of its
// DEFINER, or the size of held_. A column, a variable or a body's word of that name elsewhere
// is no clause.
std::size_t ScratchImportFilter::definerClause() const {
    std::vector<std::size_t> words;
    for (std::size_t at = 0; at < held_.size(); ++at) {
        if (significant(held_[at])) words.push_back(at);
    }
    const auto is = [&](std::size_t word, std::string_view keyword) {
        return word < words.size() && held_[words[word]].kind == Token::Kind::word &&
               sameWord(held_[words[word]].text, keyword);
    };
    const auto isEquals = [&](std::size_t word) {
        return word < words.size() && held_[words[word]].kind == Token::Kind::mark && held_[words[word]].text == "=";
    };
    if (!is(0, "CREATE") && !is(0, "ALTER")) return held_.size();
    std::size_t word = 1;
    for (bool before = true; before;) {
        before = false;
        if (is(word, "OR") && is(word + 1, "REPLACE")) {
            word += 2;
            before = true;
        } else if ((is(word, "ALGORITHM") && isEquals(word + 1)) || (is(word, "SQL") && is(word + 1, "SECURITY"))) {
            word += 3;
            before = true;
        }
    }
    return is(word, "DEFINER") ? words[word] : held_.size();
}

void ScratchImportFilter::dropDefiners() {
    const std::size_t clause = definerClause();
    if (clause == held_.size()) return;
    // The next token from `at` that is not a blank or a comment, or the end.
    const auto nextAt = [this](std::size_t at) {
        while (at < held_.size() && (held_[at].kind == Token::Kind::space || held_[at].kind == Token::Kind::comment)) {
            ++at;
        }
        return at;
    };
    const auto isMark = [this](std::size_t at, char mark) {
        return at < held_.size() && held_[at].kind == Token::Kind::mark && held_[at].text[0] == mark;
    };
    const auto isAccountPart = [this](std::size_t at) {
        if (at >= held_.size()) return false;
        const Token& token = held_[at];
        // A quoted account is whole only once its closing quote is in.
        const bool closed =
            token.kind != Token::Kind::string || (token.text.size() >= 2 && token.text.back() == token.text.front());
        return (token.kind == Token::Kind::word || token.kind == Token::Kind::name ||
                token.kind == Token::Kind::string) &&
               closed;
    };
    const std::size_t equals = nextAt(clause + 1);
    if (!isMark(equals, '=')) return;
    const std::size_t user = nextAt(equals + 1);
    if (!isAccountPart(user)) return;
    std::size_t end = user + 1;
    if (sameWord(held_[user].text, "CURRENT_USER") || sameWord(held_[user].text, "CURRENT_ROLE")) {
        const std::size_t open = nextAt(end);
        if (isMark(open, '(') && isMark(nextAt(open + 1), ')')) end = nextAt(open + 1) + 1;
    } else if (const std::size_t sign = nextAt(end); isMark(sign, '@') && isAccountPart(nextAt(sign + 1))) {
        end = nextAt(sign + 1) + 1;
        // An unquoted host goes on over its dots, as the server reads one: root@127.0.0.1.
        while (end < held_.size() &&
               (isMark(end, '.') || (held_[end].kind == Token::Kind::word && isMark(end - 1, '.')))) {
            ++end;
        }
    }
    std::string lineFeeds;
    for (std::size_t gone = clause; gone < end; ++gone) lineFeeds += lineFeedsOf(held_[gone].text);
    const auto clauseAt = held_.begin() + static_cast<std::ptrdiff_t>(clause);
    held_.erase(clauseAt, held_.begin() + static_cast<std::ptrdiff_t>(end));
    if (!lineFeeds.empty()) {
        held_.insert(held_.begin() + static_cast<std::ptrdiff_t>(clause), {Token::Kind::space, lineFeeds});
    } else if (clause > 0 && clause < held_.size() && held_[clause].kind == Token::Kind::space &&
               held_[clause].text.find('\n') == std::string::npos &&
               (held_[clause - 1].kind == Token::Kind::space || held_[clause - 1].kind == Token::Kind::versionOpen)) {
        // One blank where the clause was; a line feed after it stays, as every line does.
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(clause));
    }
    ++droppedDefiners_;
}

// `ALTER DATABASE own ...` (dump tools write it around routines made under another
// collation) alters the database the client is in once it names none.
void ScratchImportFilter::dropAlteredOwnName() {
    std::vector<std::size_t> words;
    for (std::size_t at = 0; at < held_.size() && words.size() < 3; ++at) {
        if (significant(held_[at])) words.push_back(at);
    }
    const auto is = [&](std::size_t word, std::string_view keyword) {
        return held_[words[word]].kind == Token::Kind::word && sameWord(held_[words[word]].text, keyword);
    };
    if (words.size() < 3 || !is(0, "ALTER") || !(is(1, "DATABASE") || is(1, "SCHEMA"))) return;
    Token& name = held_[words[2]];
    if (!isOwnName(name)) return;
    const std::string lineFeeds = lineFeedsOf(name.text);
    name = {Token::Kind::space, lineFeeds.empty() ? " " : lineFeeds};
}

void ScratchImportFilter::decide() {
    deciding_ = false;
    if (dropsStatement()) {
        dropping_ = true;
        for (const Token& token : held_) release({Token::Kind::space, lineFeedsOf(token.text)});
        held_.clear();
        return;
    }
    dropAlteredOwnName();
    dropDefiners();
    for (Token& token : held_) release(std::move(token));
    held_.clear();
}

void ScratchImportFilter::release(Token token) {
    if (!qualifier_.empty()) {
        if (token.kind == Token::Kind::space) {
            qualifier_.push_back(std::move(token));
            return;
        }
        if (token.kind == Token::Kind::mark && token.text == ".") {
            for (const Token& held : qualifier_) put({Token::Kind::space, lineFeedsOf(held.text)});
            qualifier_.clear();
            afterDot_ = true;
            return;
        }
        flushQualifier();
    }
    if (isOwnName(token) && !afterDot_) {
        qualifier_.push_back(std::move(token));
        return;
    }
    if (significant(token)) afterDot_ = token.kind == Token::Kind::mark && token.text == ".";
    put(token);
}

void ScratchImportFilter::flushQualifier() {
    for (const Token& token : qualifier_) put(token);
    if (!qualifier_.empty()) afterDot_ = false;
    qualifier_.clear();
}

void ScratchImportFilter::put(const Token& token) { out_ += token.text; }

void ScratchImportFilter::keepInHead(std::string_view text) {
    const std::size_t limit = delimiter_ == ";" ? kHeadBytes : kBatchHeadBytes;
    if (head_.size() + text.size() > limit) {
        if (SqlModeTracker::mayConcern(text)) headLeftOutConcerns_ = true;
        text = text.substr(0, limit - std::min(limit, head_.size()));
    }
    head_.append(text);
}

void ScratchImportFilter::clearHead() {
    head_.clear();
    headLeftOutConcerns_ = headMayRunText_ = false;
}

// The server runs each statement the client sends it. Under a delimiter of the dump's own
// that may be several, split at ";" (a routine's body aside, which runs when the routine
// does), and a switch of the mode among them reads what follows it differently from how it
// was passed on: refused where quoted text follows.
void ScratchImportFilter::readMode() {
    const bool concerns = SqlModeTracker::mayConcern(head_) || headLeftOutConcerns_ || headMayRunText_;
    if (!concerns) return;
    if (delimiter_ == ";") {
        mode_.read(head_);
        return requireKnownMode();
    }
    if (headLeftOutConcerns_) throw DumpQuotingUnreadable(DumpQuotingUnreadable::Reason::modeSwitchedInBatch);
    const bool switchedBeforeQuotedText = mode_.readBatch(head_);
    requireKnownMode();
    if (switchedBeforeQuotedText) throw DumpQuotingUnreadable(DumpQuotingUnreadable::Reason::modeSwitchedInBatch);
}

void ScratchImportFilter::requireKnownMode() const {
    if (mode_.escapes() != SqlModeTracker::Escapes::unknown) return;
    throw DumpQuotingUnreadable(DumpQuotingUnreadable::unknownMode(mode_));
}

}  // namespace qvrn
