#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace qvrn {

// Moves a database dump from one WordPress table prefix to another while it streams
// through: table names after TABLE, TABLES, INTO, EXISTS, REFERENCES, UPDATE, FROM and JOIN
// that start with the old prefix get the new one (quoted or not, never inside values or
// comments), and statements appended at the end carry over the keys WordPress names after
// its prefix ("<prefix>user_roles" in options, "<prefix>capabilities" and the other
// "<prefix>..." keys in usermeta).
//
// A dump that cannot be moved safely (views, triggers or routines, which name tables in
// places this does not follow; no table with the old prefix; a quoted value that never
// ends; a SET that turns off backslash escapes, which this reads in every value) makes
// finish() throw ImportError::databaseImportFailed. Nothing is imported
// before finish() has returned, so such a dump changes nothing.
//
// Built with EveryTable, it puts `to` before every table name instead, so that a dump can
// be imported beside the tables it replaces. It then refuses nothing: swapBarrier() says
// why the tables it leaves could not simply be swapped for the ones of the same names
// (views, triggers, routines, indexes or constraints that live outside their table,
// statements other than those that make and fill tables, names qualified by a database,
// tables that it reads or fills without making or dropping them, names that grow too long).
class TablePrefixRewriter {
public:
    using Sink = std::function<void(std::string_view)>;
    struct EveryTable {};

    // Throws ImportError::databaseImportFailed when a prefix is not a plain identifier.
    TablePrefixRewriter(std::string_view from, std::string_view to, Sink sink);
    TablePrefixRewriter(EveryTable, std::string_view to, Sink sink);
    TablePrefixRewriter(const TablePrefixRewriter&) = delete;
    TablePrefixRewriter& operator=(const TablePrefixRewriter&) = delete;

    void write(std::string_view bytes);
    void finish();

    // The tables the dump creates, under their new names.
    const std::set<std::string>& createdTables() const { return createdTables_; }
    // EveryTable only, after finish(): the names (without `to`) of the tables the dump
    // creates or drops, and why those tables cannot be swapped in (empty when they can).
    const std::set<std::string>& replacedTables() const { return replacedTables_; }
    const std::string& swapBarrier() const { return swapBarrier_; }

    // True for the names WordPress accepts as a table prefix: letters, digits and "_".
    static bool isPlainPrefix(std::string_view prefix);

private:
    enum class State {
        code,
        afterSlash,
        afterDash,
        afterDashDash,
        afterStarInVersioned,
        word,
        longWord,
        quoted,
        quotedEscape,
        quotedQuote,
        identifier,
        identifierQuote,
        lineComment,
        blockComment,
        blockCommentStar,
    };

    void put(char c);
    void code(char c);
    void endWord();
    void endIdentifier();
    bool atTableName() const;
    std::string renamed(const std::string& name) const;
    void noteKeyword(const std::string& word);
    void noteTableName(const std::string& name, const std::string& renamed);
    void noteSwapWord(const std::string& word);
    void blockSwap(const std::string& reason);
    void noteSetText(char c);
    std::string kind() const;
    void finishEveryTable();
    void flushIfLarge();
    [[noreturn]] void fail(const std::string& detail) const;
    std::string keyStatements() const;

    std::string from_;
    std::string to_;
    Sink sink_;
    State state_ = State::code;
    char quote_ = 0;
    bool inVersionedComment_ = false;
    std::string token_;  // the word or quoted name being read
    std::string lastWord_;  // upper-case, the last word of code since punctuation
    std::string statementVerb_;  // upper-case, the first word of the current statement
    std::string output_;
    std::set<std::string> createdTables_;
    bool everyTable_ = false;
    bool afterTableName_ = false;  // the last code was a table name: "." or "," follow it
    bool tableListGoesOn_ = false;  // "," after a table name: the next name is one too
    std::string statementObject_;  // upper-case: TABLE, VIEW... of CREATE, DROP and ALTER
    std::set<std::string> namedTables_;  // as named in the dump
    std::set<std::string> replacedTables_;
    std::string swapBarrier_;
    bool renamedAny_ = false;
    bool sawUnsupportedObject_ = false;
    bool finished_ = false;
    std::string setText_;  // upper-case, the end of the quoted values of a SET statement
    bool noBackslashEscapes_ = false;
};

}  // namespace qvrn
