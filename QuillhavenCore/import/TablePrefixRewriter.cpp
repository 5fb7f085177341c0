/*
 * Streams a SQL dump and renames the tables that carry one prefix to another. write may be called
 * any number of times: bytes outside quoted values, quoted names and comments go one at a time
 * through put and code, while those runs go in bulk through passRun. A word or back-quoted name
 * right after a table keyword, beginning with from_, is renamed and, under CREATE, recorded in
 * createdTables_. Output is buffered and handed to the sink in chunks of at least 1 MiB. finish
 * must come last: it settles pending state, refuses dumps that cannot be rewritten and appends
 * statements that rename prefix-named keys.
 */
#include "import/TablePrefixRewriter.h"

#include "import/ImportError.h"
#include "sqldump/SqlWords.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace qvrn {

namespace {

// The buffered output is handed to the sink once it reaches this size.
constexpr std::size_t kFlushSize = 1u << 20;
// Longer than any name MySQL accepts; a longer word (a hex literal of a blob, say) is
// passed through without being looked at.
constexpr std::size_t kLongestName = 256;

// A name is renamed only when lastWord_ is one of these, as in "INSERT INTO wp_posts" or "DROP
// TABLE IF EXISTS `wp_posts`".
constexpr std::array<std::string_view, 8> kTableKeywords = {"TABLE",      "TABLES", "INTO", "EXISTS",
                                                            "REFERENCES", "UPDATE", "FROM", "JOIN"};
// Their bodies name tables in expressions, which a token rewrite cannot follow reliably.
constexpr std::array<std::string_view, 5> kUnsupportedObjects = {"VIEW", "TRIGGER", "PROCEDURE", "FUNCTION", "EVENT"};
constexpr std::string_view kNoBackslashEscapes = "NO_BACKSLASH_ESCAPES";

using sql::isSpace;

// Keywords are compared in upper case, so "insert into" matches as "INSERT INTO" does.
std::string upper(std::string_view word) {
    std::string result(word);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return result;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// The name between back quotes, with each back quote in it doubled.
std::string doubled(const std::string& name) {
    std::string written;
    for (char c : name) {
        written.push_back(c);
        if (c == '`') written.push_back('`');
    }
    return written;
}

}  // namespace

// Requires 1 to 64 letters, digits or underscores. This is what allows keyStatements to paste a
// prefix into SQL text unquoted.
bool TablePrefixRewriter::isPlainPrefix(std::string_view prefix) {
    return !prefix.empty() && prefix.size() <= 64 && std::all_of(prefix.begin(), prefix.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

TablePrefixRewriter::TablePrefixRewriter(std::string_view from, std::string_view to, Sink sink)
    : from_(from), to_(to), sink_(std::move(sink)) {
    // Both prefixes are checked before any byte is read, so a bad prefix fails without output.
    for (std::string_view prefix : {from, to}) {
        if (!isPlainPrefix(prefix)) {
            fail("the table prefix \"" + std::string(prefix) + "\" cannot be adapted");
        }
    }
}

void TablePrefixRewriter::fail(const std::string& detail) const { throw ImportError::databaseImportFailed(detail); }

void TablePrefixRewriter::write(std::string_view bytes) {
    // A run may span many calls; state_ and run_ carry it over from one call to the next.
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (inRun()) {
            at += passRun(bytes.substr(at));
        } else {
            put(bytes[at++]);
        }
    }
    flushIfLarge();
}

bool TablePrefixRewriter::inRun() const {
    return state_ == State::quoted || state_ == State::identifier || state_ == State::lineComment ||
           state_ == State::blockComment;
}

void TablePrefixRewriter::open(State state, SqlTextReader::Place place) {
    state_ = state;
    run_ = SqlTextReader::within(place);
}

// The bytes of the run up to its end or theirs; values and comments pass as they are, a
// quoted name is collected to be renamed.
std::size_t TablePrefixRewriter::passRun(std::string_view bytes) {
    // readRun returns how many bytes belong to the run. When the run has ended, they include its
    // closing back quote, which is left out of the name. The state then becomes identifierQuote to
    // see whether the next byte doubles the quote.
    const std::size_t read = run_.readRun(bytes);
    const bool ended = run_.atRest();
    const std::string_view text = bytes.substr(0, read);
    if (state_ == State::identifier) {
        // Without its closing back quote.
        token_.append(ended ? text.substr(0, read - 1) : text);
        if (token_.size() > kLongestName) fail("the dump holds a quoted name longer than MySQL allows");
        if (ended) state_ = State::identifierQuote;
        return read;
    }
    output_.append(text);
    // Only quoted text of a SET statement is watched, as in SET sql_mode='NO_BACKSLASH_ESCAPES'.
    if (state_ == State::quoted && statementVerb_ == "SET") noteSetText(text);
    if (ended) state_ = State::code;
    return read;
}

void TablePrefixRewriter::finish() {
    // A second call does nothing.
    if (finished_) return;
    finished_ = true;
    // After it a backslash ends a value where this reads it as an escape: nothing read
    // since can be trusted.
    if (noBackslashEscapes_) {
        fail("the dump turns off backslash escapes (NO_BACKSLASH_ESCAPES), which the table prefix change to " + to_ +
             " does not follow");
    }
    // A held '/' or '-' is written out as is. Any state inside a quoted value, a name, a block
    // comment or a versioned comment fails, because its bytes could not be rewritten.
    switch (state_) {
    case State::word: endWord(); break;
    case State::identifierQuote: endIdentifier(); break;
    case State::lineComment:
    case State::longWord:
    case State::code: break;
    case State::afterSlash:
    case State::afterDash: output_.push_back(state_ == State::afterSlash ? '/' : '-'); break;
    case State::afterDashDash: output_.append("--"); break;
    default: fail("the dump ends inside a quoted value or a comment");
    }
    if (sawUnsupportedObject_) {
        fail("the dump holds views, triggers or routines, which cannot be moved to the table prefix " + to_);
    }
    if (!renamedAny_) fail("the dump holds no table with the package's table prefix " + from_);
    // Tables that merely begin with the prefix ("wp" of "wp_posts") are no proof of it:
    // every WordPress database has its options table.
    if (!createdTables_.contains(to_ + "options")) {
        fail("the dump holds no " + from_ + "options table, so its tables do not use the package's table prefix " +
             from_);
    }
    // The key statements are appended at the very end, so they run after the tables are created
    // and filled.
    output_.append(keyStatements());
    sink_(output_);
    output_.clear();
}

// '/' and '-' are held back because they may open a comment. Once the next byte shows they do not,
// they are written and that byte is handled as code.
void TablePrefixRewriter::put(char c) {
    switch (state_) {
    case State::code: code(c); return;
    case State::afterSlash:
        if (c == '*') {
            output_.append("/*");
            state_ = State::afterSlashStar;
            return;
        }
        output_.push_back('/');
        lastWord_.clear();
        state_ = State::code;
        code(c);
        return;
    case State::afterSlashStar:
        // "/*!50003 ..." is code that MySQL runs; everything else is a comment.
        if (c == '!') {
            output_.push_back(c);
            inVersionedComment_ = true;
            state_ = State::code;
            return;
        }
        open(State::blockComment, SqlTextReader::Place::blockComment);
        passRun(std::string_view(&c, 1));
        return;
    case State::afterDash:
        if (c == '-') {
            state_ = State::afterDashDash;
            return;
        }
        output_.push_back('-');
        lastWord_.clear();
        state_ = State::code;
        code(c);
        return;
    case State::afterDashDash:
        // When SqlTextReader::endsDashes accepts the byte, "--" opens a line comment, and a
        // newline ends that comment at once. Otherwise the dashes are code, as in "a--1".
        if (SqlTextReader::endsDashes(c)) {
            output_.append("--");
            output_.push_back(c);
            if (c == '\n') {
                state_ = State::code;
            } else {
                open(State::lineComment, SqlTextReader::Place::lineComment);
            }
            return;
        }
        if (c == '-') {
            // Of "---" the last two dashes may still open a comment.
            output_.push_back(c);
            lastWord_.clear();
            return;
        }
        output_.append("--");
        lastWord_.clear();
        state_ = State::code;
        code(c);
        return;
    case State::afterStarInVersioned:
        output_.push_back('*');
        if (c == '/') {
            output_.push_back('/');
            inVersionedComment_ = false;
            lastWord_.clear();
            state_ = State::code;
            return;
        }
        lastWord_.clear();
        state_ = State::code;
        code(c);
        return;
    case State::word:
        if (sql::isWordByte(c)) {
            token_.push_back(c);
            // A word longer than kLongestName is written unchanged from then on. As longWord it is
            // neither renamed nor taken as a keyword.
            if (token_.size() > kLongestName) {
                output_.append(token_);
                token_.clear();
                lastWord_.clear();
                state_ = State::longWord;
            }
            return;
        }
        endWord();
        state_ = State::code;
        code(c);
        return;
    case State::longWord:
        if (sql::isWordByte(c)) {
            output_.push_back(c);
            return;
        }
        state_ = State::code;
        code(c);
        return;
    case State::identifierQuote:
        // The name ends only at a byte other than a back quote, so `a``b` is collected as the
        // single name a`b.
        if (c == '`') {
            // A doubled back quote is one back quote of the name.
            token_.push_back('`');
            open(State::identifier, SqlTextReader::Place::backQuoted);
            return;
        }
        endIdentifier();
        state_ = State::code;
        code(c);
        return;
    case State::quoted:
    case State::identifier:
    case State::lineComment:
    case State::blockComment: passRun(std::string_view(&c, 1)); return;
    }
}

void TablePrefixRewriter::code(char c) {
    if (sql::isWordByte(c)) {
        token_.assign(1, c);
        state_ = State::word;
        return;
    }
    switch (c) {
    case '\'':
    case '"':
        output_.push_back(c);
        // Clearing lastWord_ means a word after a quoted value is never taken as a table name.
        open(State::quoted, c == '\'' ? SqlTextReader::Place::singleQuoted : SqlTextReader::Place::doubleQuoted);
        lastWord_.clear();
        return;
    case '`':
        // The opening back quote is not written here; endIdentifier writes both quotes around the
        // name, which may have been renamed.
        token_.clear();
        open(State::identifier, SqlTextReader::Place::backQuoted);
        return;
    case '#':
        output_.push_back(c);
        open(State::lineComment, SqlTextReader::Place::lineComment);
        return;
    case '/': state_ = State::afterSlash; return;
    case '-': state_ = State::afterDash; return;
    case '*':
        if (inVersionedComment_) {
            state_ = State::afterStarInVersioned;
            return;
        }
        break;
    default: break;
    }
    output_.push_back(c);
    // Whitespace keeps lastWord_, so "INTO   `wp_posts`" still matches. Any other byte, '(' or ','
    // for instance, breaks the link, and ';' also starts a new statement.
    if (isSpace(c)) return;
    lastWord_.clear();
    if (c == ';') statementVerb_.clear();
}

bool TablePrefixRewriter::atTableName() const { return contains(kTableKeywords, lastWord_); }

// With "wp_" to "qh_", "wp_posts" becomes "qh_posts"; the caller has already checked the prefix.
std::string TablePrefixRewriter::renamed(const std::string& name) const { return to_ + name.substr(from_.size()); }

void TablePrefixRewriter::noteKeyword(const std::string& word) {
    // The version number that opens "/*!50001 CREATE ..." is not the statement's verb.
    const bool number = std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The first non-numeric word of a statement becomes its verb. With "CREATE ALGORITHM=UNDEFINED
    // VIEW", VIEW is flagged because the verb is CREATE.
    const bool verb = statementVerb_.empty() && !number;
    if (verb) statementVerb_ = word;
    if (statementVerb_ == "SET" && word == kNoBackslashEscapes) noBackslashEscapes_ = true;
    if (contains(kUnsupportedObjects, word) && (statementVerb_ == "CREATE" || statementVerb_ == "DROP")) {
        sawUnsupportedObject_ = true;
    }
    lastWord_ = word;
}

void TablePrefixRewriter::endWord() {
    std::string name = std::move(token_);
    token_.clear();
    // The match is case-sensitive and needs at least one byte after the prefix, so a bare "wp_" is
    // kept. A renamed word is never noted as a keyword.
    if (atTableName() && name.starts_with(from_) && name.size() > from_.size()) {
        output_.append(renamed(name));
        renamedAny_ = true;
        if (statementVerb_ == "CREATE") createdTables_.insert(renamed(name));
        lastWord_.clear();
        return;
    }
    output_.append(name);
    noteKeyword(upper(name));
}

// Unlike a plain word, a back-quoted name is always written back with its quotes doubled, and it
// clears lastWord_ whether or not it was renamed.
void TablePrefixRewriter::endIdentifier() {
    // token_ holds the name itself: a doubled back quote is one back quote of the name.
    std::string name = std::move(token_);
    token_.clear();
    if (atTableName() && name.starts_with(from_) && name.size() > from_.size()) {
        name = renamed(name);
        renamedAny_ = true;
        if (statementVerb_ == "CREATE") createdTables_.insert(name);
    }
    output_.push_back('`');
    output_.append(doubled(name));
    output_.push_back('`');
    lastWord_.clear();
}

// Upper-cased bytes are kept in a window the length of the keyword, so a keyword split across runs
// or write calls is still found.
void TablePrefixRewriter::noteSetText(std::string_view text) {
    for (char c : text) {
        setText_.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        if (setText_.ends_with(kNoBackslashEscapes)) noBackslashEscapes_ = true;
        if (setText_.size() > kNoBackslashEscapes.size()) {
            setText_.erase(0, setText_.size() - kNoBackslashEscapes.size());
        }
    }
}

void TablePrefixRewriter::flushIfLarge() {
    if (output_.size() < kFlushSize) return;
    sink_(output_);
    output_.clear();
}

// Only tables the dump created get statements. An existing to_ user_roles row is deleted only when
// a from_ row exists to replace it, and the inner derived table "moved" avoids MySQL's refusal of
// a DELETE whose subquery reads the same table directly. BINARY makes the comparisons
// case-sensitive.
std::string TablePrefixRewriter::keyStatements() const {
    // Both prefixes are plain identifiers, so they go into the SQL text as they are.
    std::string sql = "\n-- Keys named after the table prefix, moved from " + from_ + " to " + to_ + "\n";
    const std::string fromLength = std::to_string(from_.size());
    if (createdTables_.contains(to_ + "options")) {
        const std::string table = "`" + to_ + "options`";
        sql += "DELETE FROM " + table + " WHERE option_name = '" + to_ +
               "user_roles' AND EXISTS (SELECT 1 FROM (SELECT option_name FROM " + table +
               " WHERE BINARY option_name = '" + from_ + "user_roles') AS moved);\n";
        sql += "UPDATE " + table + " SET option_name = '" + to_ + "user_roles' WHERE BINARY option_name = '" + from_ +
               "user_roles';\n";
    }
    if (createdTables_.contains(to_ + "usermeta")) {
        // With "wp_" (3 bytes) to "qh_", "wp_capabilities" becomes CONCAT('qh_',
        // SUBSTRING(meta_key, 3 + 1)) = "qh_capabilities".
        sql += "UPDATE `" + to_ + "usermeta` SET meta_key = CONCAT('" + to_ + "', SUBSTRING(meta_key, " + fromLength +
               " + 1)) WHERE BINARY LEFT(meta_key, " + fromLength + ") = '" + from_ + "';\n";
    }
    return sql;
}

}  // namespace qvrn
