#include "sqldump/CompoundBodyTracker.h"

#include "sqldump/ClientDelimiterCommand.h"
#include "sqldump/SqlTextReader.h"
#include "sqldump/SqlWords.h"

#include <algorithm>
#include <array>

namespace qvrn {

namespace {

using sql::isDigit;
using sql::isSpace;
using sql::isWordByte;
using sql::sameWord;

constexpr std::array<std::string_view, 4> kRoutineKinds = {"procedure", "function", "trigger", "event"};
// Words that may come between CREATE and the kind of routine it creates.
constexpr std::array<std::string_view, 5> kBeforeKind = {"or", "replace", "definer", "current_user", "aggregate"};
// The constructs that END closes with their own word; their opening is not counted, as IF
// and REPEAT are also functions and IF a word of DROP ... IF EXISTS.
constexpr std::array<std::string_view, 5> kNamedEnds = {"if", "loop", "repeat", "while", "for"};

// isWordByte() as a table: most of routine text is words, read a byte at a time.
constexpr std::array<bool, 256> kWordBytes = [] {
    std::array<bool, 256> table{};
    for (std::size_t c = 0; c < table.size(); ++c) table[c] = isWordByte(static_cast<char>(c));
    return table;
}();

bool wordByte(char c) { return kWordBytes[static_cast<unsigned char>(c)]; }

// What a byte is to a body before an END, where only BEGIN, CASE and END count among the
// words and only quotes and comments among the rest.
enum class InBody : std::uint8_t { passes, word, wordThatMayCount, stops };
constexpr std::array<InBody, 256> kInBody = [] {
    std::array<InBody, 256> table{};
    for (std::size_t c = 0; c < table.size(); ++c) {
        const char byte = static_cast<char>(c);
        if (byte == '\'' || byte == '"' || byte == '`' || byte == '#' || byte == '-' || byte == '/') {  // opensRun()
            table[c] = InBody::stops;
        } else if (isWordByte(byte)) {
            const char lower = sql::asciiLower(byte);
            table[c] = lower == 'b' || lower == 'c' || lower == 'e' ? InBody::wordThatMayCount : InBody::word;
        }
    }
    return table;
}();

// From `at`, a place between tokens of a body before an END, the next byte the full reading
// must look at: a word that may be BEGIN, CASE or END, a quote or comment, or `stop` (the
// delimiter's first byte, which is no word byte); blanks and marks count for nothing there.
std::size_t nextInBody(std::string_view piece, std::size_t at, char stop) {
    while (at < piece.size()) {
        const char c = piece[at];
        switch (kInBody[static_cast<unsigned char>(c)]) {
        case InBody::passes:
            if (c == stop) return at;
            ++at;
            break;
        case InBody::word:
            ++at;
            while (at < piece.size() && wordByte(piece[at])) ++at;
            break;
        case InBody::wordThatMayCount:
        case InBody::stops: return at;
        }
    }
    return at;
}

template <std::size_t N>
bool among(const std::array<std::string_view, N>& words, std::string_view word) {
    return std::ranges::any_of(words, [word](std::string_view known) { return sameWord(word, known); });
}

}  // namespace

bool CompoundBodyTracker::isDelimiterCommand(std::string_view line) {
    return ClientDelimiterCommand::argumentStart(line).has_value();
}

std::size_t CompoundBodyTracker::delimiterCommand(std::string_view line) {
    endStatement();
    return ClientDelimiterCommand::read(line, delimiter_).value_or(line.size());
}

void CompoundBodyTracker::read(std::string_view piece, bool starts, bool backslashEscapes) {
    if (stage_ == Stage::outside && !starts && !afterDelimiter_) return;
    bool starting = stage_ == Stage::outside;
    const bool ownDelimiter = delimiter_ != ";";
    // A delimiter that starts with no word byte cannot end a word.
    const bool delimiterInWords = ownDelimiter && wordByte(delimiter_.front());
    const char delimiterStart = ownDelimiter ? delimiter_.front() : '\0';
    for (std::size_t at = 0; at < piece.size();) {
        if ((stage_ == Stage::header || stage_ == Stage::body) && !pendingEnd_ && !delimiterInWords) {
            at = nextInBody(piece, at, delimiterStart);
            if (at == piece.size()) break;
        }
        const char c = piece[at];
        if (isSpace(c)) {
            ++at;
            continue;
        }
        if (ownDelimiter && c == delimiter_.front() && stage_ != Stage::outside &&
            piece.compare(at, delimiter_.size(), delimiter_) == 0) {
            // The client sends the definition up to here: what follows starts anew.
            endStatement();
            afterDelimiter_ = starting = true;
            at += delimiter_.size();
            continue;
        }
        if (stage_ == Stage::outside && !starting) return;
        if (SqlTextReader::opensRun(c)) {
            const std::size_t end = std::max(at + 1, SqlTextReader::endOfRun(piece, at, backslashEscapes));
            if (c == '/' && end == at + 2) {
                // A versioned comment's opening and number; its text is code.
                at = end;
                if (at < piece.size() && piece[at] == 'M') ++at;
                if (at < piece.size() && piece[at] == '!') ++at;
                while (at < piece.size() && isDigit(piece[at])) ++at;
                continue;
            }
            const bool comment = c == '#' || (c == '-' && end > at + 1) || (c == '/' && end > at + 2);
            if (comment) {
                at = end;
                continue;
            }
            if (c == '-' || c == '/') {
                mark(c);
            } else {
                // A quoted text or name: a value, or a DEFINER's account.
                mark('\0');
            }
            if (starting) {
                afterDelimiter_ = false;
                return;
            }
            at = end;
            continue;
        }
        if (wordByte(c)) {
            std::size_t end = at + 1;
            while (end < piece.size() && wordByte(piece[end])) ++end;
            // A delimiter such as "$$" may end a word as the server reads it, but the client
            // cuts the text there first.
            if (delimiterInWords && stage_ != Stage::outside) {
                const std::size_t cut = piece.substr(at + 1, end - at - 1).find(delimiter_);
                if (cut != std::string_view::npos) end = at + 1 + cut;
            }
            starting = afterDelimiter_ = false;
            if (!word(piece.substr(at, end - at))) return;
            at = end;
            continue;
        }
        if (starting) {
            afterDelimiter_ = false;
            return;
        }
        mark(c);
        ++at;
    }
}

bool CompoundBodyTracker::word(std::string_view text) {
    switch (stage_) {
    case Stage::outside:
        if (!sameWord(text, "create")) return false;
        stage_ = Stage::created;
        afterAccountMark_ = false;
        return true;
    case Stage::created:
        if (among(kRoutineKinds, text)) {
            stage_ = Stage::header;
        } else if (!afterAccountMark_ && !among(kBeforeKind, text)) {
            stage_ = Stage::outside;  // a table, view, index...
            return false;
        }
        afterAccountMark_ = false;
        return true;
    case Stage::header:
    case Stage::body:
        if (pendingEnd_) {
            // END IF, END LOOP... close what was not counted; END CASE a CASE statement; a
            // plain END a BEGIN or a CASE expression.
            pendingEnd_ = false;
            if (among(kNamedEnds, text)) return true;
            close();
            if (sameWord(text, "case") || stage_ == Stage::outside) return true;
        }
        if (sameWord(text, "begin") || sameWord(text, "case")) {
            stage_ = Stage::body;
            ++depth_;
        } else if (sameWord(text, "end") && stage_ == Stage::body) {
            pendingEnd_ = true;
        }
        return true;
    }
    return true;
}

void CompoundBodyTracker::mark(char c) {
    // An unquoted host goes on over its dots: DEFINER=root@127.0.0.1.
    if (stage_ == Stage::created) afterAccountMark_ = c == '=' || c == '@' || c == '.';
    if (pendingEnd_) {
        pendingEnd_ = false;
        close();
    }
}

// Once the outermost block has ended, the body has: what follows is no part of it.
void CompoundBodyTracker::close() {
    if (depth_ > 0) --depth_;
    if (depth_ == 0) stage_ = Stage::outside;
}

void CompoundBodyTracker::semicolon() {
    mark(';');
    if (stage_ == Stage::body && depth_ > 0) return;
    endStatement();
}

void CompoundBodyTracker::endStatement() {
    stage_ = Stage::outside;
    afterDelimiter_ = false;
    depth_ = 0;
    pendingEnd_ = false;
    afterAccountMark_ = false;
}

}  // namespace qvrn
