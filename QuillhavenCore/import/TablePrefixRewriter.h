#pragma once

#include "sqldump/SqlTextReader.h"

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
class TablePrefixRewriter {
public:
    using Sink = std::function<void(std::string_view)>;

    // Throws ImportError::databaseImportFailed when a prefix is not a plain identifier.
    TablePrefixRewriter(std::string_view from, std::string_view to, Sink sink);
    TablePrefixRewriter(const TablePrefixRewriter&) = delete;
    TablePrefixRewriter& operator=(const TablePrefixRewriter&) = delete;

    void write(std::string_view bytes);
    void finish();

    // The tables the dump creates, under their new names.
    const std::set<std::string>& createdTables() const { return createdTables_; }

    // True for the names WordPress accepts as a table prefix: letters, digits and "_".
    static bool isPlainPrefix(std::string_view prefix);

private:
    enum class State {
        code,
        afterSlash,
        afterSlashStar,
        afterDash,
        afterDashDash,
        afterStarInVersioned,
        word,
        longWord,
        // Inside a run that run_ reads to its end.
        quoted,
        identifier,
        lineComment,
        blockComment,
        identifierQuote,  // past a name's closing back quote, which another may double
    };

    bool inRun() const;
    void open(State state, SqlTextReader::Place place);
    std::size_t passRun(std::string_view bytes);
    void put(char c);
    void code(char c);
    void endWord();
    void endIdentifier();
    bool atTableName() const;
    std::string renamed(const std::string& name) const;
    void noteKeyword(const std::string& word);
    void noteSetText(std::string_view text);
    void flushIfLarge();
    [[noreturn]] void fail(const std::string& detail) const;
    std::string keyStatements() const;

    std::string from_;
    std::string to_;
    Sink sink_;
    State state_ = State::code;
    // Where quoted text and comments end: every value is read with backslash escapes.
    SqlTextReader run_;
    bool inVersionedComment_ = false;
    std::string token_;  // the word or quoted name being read
    std::string lastWord_;  // upper-case, the last word of code since punctuation
    std::string statementVerb_;  // upper-case, the first word of the current statement
    std::string output_;
    std::set<std::string> createdTables_;
    bool renamedAny_ = false;
    bool sawUnsupportedObject_ = false;
    bool finished_ = false;
    std::string setText_;  // upper-case, the end of the quoted values of a SET statement
    bool noBackslashEscapes_ = false;
};

}  // namespace qvrn
