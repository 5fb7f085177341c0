#include "sqldump/OtherDatabaseReference.h"

#include "sqldump/SqlTextReader.h"
#include "sqldump/SqlWords.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace qvrn {

namespace {

// Long enough to show which statement it is.
constexpr std::size_t kMaxShownBytes = 120;

struct Token {
    enum class Kind { word, name, string, mark };
    Kind kind;
    std::string_view text;
};

using sql::isDigit;
using sql::isSpace;
using sql::isWordByte;

// The end of a quoted text opened at `at`; a doubled quote stays inside.
std::size_t quotedEnd(std::string_view text, std::size_t at, bool escapes) {
    std::size_t end = SqlTextReader::endOfRun(text, at, escapes);
    while (end < text.size() && text[end] == text[at]) end = SqlTextReader::endOfRun(text, end, escapes);
    return end;
}

// The statement's tokens, read as far as they are asked for: most statements of a dump
// are decided by their first few words. The server runs what a versioned comment holds as
// if the markers were not there; a comment left in the text (an optimizer hint) holds no names.
class Tokens {
public:
    Tokens(std::string_view text, StatementQuoting quoting) : text_(text), quoting_(quoting) {}

    // Whether there is a token at `index`.
    bool has(std::size_t index) {
        while (read_.size() <= index && readOne()) {
        }
        return index < read_.size();
    }
    const Token& operator[](std::size_t index) const { return read_[index]; }
    std::size_t count() {
        while (readOne()) {
        }
        return read_.size();
    }

private:
    bool readOne() {
        const std::string_view text = text_;
        while (at_ < text.size()) {
            const char c = text[at_];
            const char next = at_ + 1 < text.size() ? text[at_ + 1] : '\0';
            if (isSpace(c)) {
                ++at_;
            } else if (c == '/' && next == '*') {
                std::size_t end = at_ + 2;
                if (text.substr(end).starts_with("M!")) {
                    end += 2;
                } else if (text.substr(end).starts_with("!")) {
                    end += 1;
                } else {
                    end = text.find("*/", end);
                    at_ = end == std::string_view::npos ? text.size() : end + 2;
                    continue;
                }
                while (end < text.size() && isDigit(text[end])) ++end;
                at_ = end;
            } else if (c == '*' && next == '/') {
                at_ += 2;
            } else if (c == '`' || c == '"' || c == '\'') {
                // A double-quoted text is a name under ANSI_QUOTES and a mistake before a dot otherwise.
                const bool escapes =
                    (c == '\'' && quoting_.singleQuoteEscapes) || (c == '"' && quoting_.doubleQuoteEscapes);
                return take(c == '\'' ? Token::Kind::string : Token::Kind::name, quotedEnd(text, at_, escapes));
            } else if (isWordByte(c)) {
                std::size_t end = at_;
                while (end < text.size() && isWordByte(text[end])) ++end;
                return take(Token::Kind::word, end);
            } else {
                return take(Token::Kind::mark, at_ + 1);
            }
        }
        return false;
    }

    bool take(Token::Kind kind, std::size_t end) {
        read_.push_back({kind, text_.substr(at_, end - at_)});
        at_ = end;
        return true;
    }

    std::string_view text_;
    StatementQuoting quoting_;
    std::size_t at_ = 0;
    std::vector<Token> read_;
};

class Statement {
public:
    Statement(std::string_view text, StatementQuoting quoting, bool whole) : tokens_(text, quoting), whole_(whole) {}

    std::optional<std::string> otherDatabase() const {
        if (!tokens_.has(0)) return std::nullopt;
        if (is(0, "USE")) return shown(upTo(2));
        if (is(0, "INSERT"))
            return qualifiedAt(skip(skip(1, {"LOW_PRIORITY", "DELAYED", "HIGH_PRIORITY", "IGNORE"}), {"INTO"}));
        if (is(0, "REPLACE")) return qualifiedAt(skip(skip(1, {"LOW_PRIORITY", "DELAYED"}), {"INTO"}));
        if (is(0, "UPDATE")) return qualifiedAt(skip(1, {"LOW_PRIORITY", "IGNORE"}));
        if (is(0, "DELETE")) {
            const std::size_t from = skip(1, {"LOW_PRIORITY", "QUICK", "IGNORE"});
            return is(from, "FROM") ? qualifiedAt(from + 1) : cutAt(from);
        }
        if (is(0, "TRUNCATE")) return qualifiedAt(skip(1, {"TABLE"}));
        if (is(0, "LOCK")) return isAnyOf(1, {"TABLE", "TABLES"}) ? listAt(2, false) : cutAt(1);
        if (is(0, "RENAME")) return isAnyOf(1, {"TABLE", "TABLES"}) ? listAt(2, true) : cutAt(1);
        if (is(0, "CREATE")) return created();
        if (is(0, "DROP")) return dropped();
        if (is(0, "ALTER")) return altered();
        return std::nullopt;
    }

private:
    bool is(std::size_t at, std::string_view keyword) const {
        return tokens_.has(at) && tokens_[at].kind == Token::Kind::word && sql::sameWord(tokens_[at].text, keyword);
    }
    bool isAnyOf(std::size_t at, std::initializer_list<std::string_view> keywords) const {
        return std::ranges::any_of(keywords, [&](std::string_view keyword) { return is(at, keyword); });
    }
    bool isMark(std::size_t at, char mark) const {
        return tokens_.has(at) && tokens_[at].kind == Token::Kind::mark && tokens_[at].text[0] == mark;
    }
    std::size_t skip(std::size_t at, std::initializer_list<std::string_view> keywords) const {
        while (isAnyOf(at, keywords)) ++at;
        return at;
    }
    std::size_t skipIfExists(std::size_t at) const {
        if (is(at, "IF") && is(at + 1, "NOT") && is(at + 2, "EXISTS")) return at + 3;
        if (is(at, "IF") && is(at + 1, "EXISTS")) return at + 2;
        return at;
    }
    // `end`, or the number of tokens when there are fewer.
    std::size_t upTo(std::size_t end) const { return end == 0 || tokens_.has(end - 1) ? end : tokens_.count(); }
    // The first of the words at or after `at`, or the end.
    std::size_t find(std::size_t at, std::initializer_list<std::string_view> keywords) const {
        while (tokens_.has(at) && !isAnyOf(at, keywords)) ++at;
        return at;
    }

    std::string spaced(std::size_t from, std::size_t end) const {
        std::string text;
        for (std::size_t at = from; at < end; ++at) {
            if (at > from && !isMark(at, '.') && !isMark(at - 1, '.') && !isMark(at, ',')) text += ' ';
            text += tokens_[at].text;
        }
        return text;
    }

    // Where the start of the words up to `end` ends when they are too many to show.
    std::size_t headEnd(std::size_t end) const {
        std::size_t head = 0;
        std::size_t bytes = 0;
        while (head < end && bytes < kMaxShownBytes / 2) bytes += tokens_[head++].text.size() + 1;
        return head;
    }

    // The words up to `end`, as the server reads them; of a long list, its start and the
    // names at its end.
    std::string shown(std::size_t end) const {
        const std::size_t head = headEnd(end);
        std::size_t tail = end;
        std::size_t tailBytes = 0;
        while (tail > head && tailBytes < kMaxShownBytes / 2) tailBytes += tokens_[--tail].text.size() + 1;
        if (tail == head) return spaced(0, end);
        // From a whole name of the list on, where there is one.
        std::size_t name = tail;
        while (name < end && !isMark(name - 1, ',')) ++name;
        if (name < end) tail = name;
        return spaced(0, head) + " ... " + spaced(tail, end);
    }

    // A statement cut before the name it needs may hide one.
    std::optional<std::string> cutAt(std::size_t at) const {
        if (whole_ || tokens_.has(at + 1)) return std::nullopt;
        return spaced(0, headEnd(tokens_.count())) + " ... (too long to read)";
    }

    std::optional<std::string> qualifiedAt(std::size_t at) const {
        if (!tokens_.has(at + 1)) return cutAt(at);
        const Token::Kind kind = tokens_[at].kind;
        if ((kind == Token::Kind::word || kind == Token::Kind::name) && isMark(at + 1, '.')) {
            return shown(upTo(at + 3));
        }
        return std::nullopt;
    }

    // Names separated by commas (and by TO when tables are renamed).
    std::optional<std::string> listAt(std::size_t at, bool renames) const {
        bool expectName = true;
        for (; tokens_.has(at); ++at) {
            if (expectName) {
                if (auto reference = qualifiedAt(at)) return reference;
                expectName = false;
            } else if (isMark(at, ',') || (renames && is(at, "TO"))) {
                expectName = true;
            }
        }
        return cutAt(tokens_.count());
    }

    std::optional<std::string> created() const {
        const std::size_t kind = find(1, {"TABLE", "VIEW", "TRIGGER", "DATABASE", "SCHEMA", "INDEX", "PROCEDURE",
                                          "FUNCTION", "EVENT", "SEQUENCE"});
        if (!tokens_.has(kind)) return cutAt(kind);
        if (isAnyOf(kind, {"DATABASE", "SCHEMA"})) return shown(upTo(skipIfExists(kind + 1) + 1));
        if (is(kind, "INDEX")) return qualifiedAt(find(kind, {"ON"}) + 1);
        const std::size_t name = skipIfExists(kind + 1);
        if (auto reference = qualifiedAt(name)) return reference;
        if (is(kind, "TRIGGER")) return qualifiedAt(find(name, {"ON"}) + 1);
        return std::nullopt;
    }

    std::optional<std::string> dropped() const {
        const std::size_t kind = skip(1, {"TEMPORARY"});
        if (isAnyOf(kind, {"DATABASE", "SCHEMA"})) return shown(upTo(skipIfExists(kind + 1) + 1));
        if (is(kind, "INDEX")) return qualifiedAt(find(kind, {"ON"}) + 1);
        if (isAnyOf(kind, {"TABLE", "TABLES", "VIEW", "TRIGGER", "PROCEDURE", "FUNCTION", "EVENT", "SEQUENCE"})) {
            return listAt(skipIfExists(kind + 1), false);
        }
        return cutAt(kind);
    }

    std::optional<std::string> altered() const {
        const std::size_t kind = skip(1, {"ONLINE", "OFFLINE", "IGNORE"});
        if (isAnyOf(kind, {"DATABASE", "SCHEMA"})) {
            // Without a name it is the default database.
            const std::size_t name = kind + 1;
            if (!tokens_.has(name)) return cutAt(name);
            const bool named = tokens_[name].kind == Token::Kind::name ||
                               (tokens_[name].kind == Token::Kind::word &&
                                !isAnyOf(name, {"CHARACTER", "CHARSET", "DEFAULT", "COLLATE", "COMMENT"}));
            return named ? std::optional(shown(name + 1)) : std::nullopt;
        }
        if (!isAnyOf(kind, {"TABLE", "VIEW", "EVENT", "SEQUENCE", "PROCEDURE", "FUNCTION"})) return cutAt(kind);
        if (auto reference = qualifiedAt(skipIfExists(kind + 1))) return reference;
        // RENAME [TO|AS] moves it, to another database too.
        for (std::size_t at = find(kind + 1, {"RENAME"}); tokens_.has(at); at = find(at + 1, {"RENAME"})) {
            if (isAnyOf(at + 1, {"COLUMN", "INDEX", "KEY"})) continue;
            if (auto reference = qualifiedAt(skip(at + 1, {"TO", "AS"}))) return reference;
        }
        return cutAt(tokens_.count());
    }

    mutable Tokens tokens_;
    bool whole_;
};

}  // namespace

std::optional<std::string> otherDatabaseReference(std::string_view statement, bool whole, StatementQuoting quoting) {
    return Statement(statement, quoting, whole).otherDatabase();
}

}  // namespace qvrn
