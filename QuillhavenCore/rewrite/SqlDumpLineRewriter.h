#pragma once

#include "platform/SqlModeTracker.h"
#include "rewrite/AddressReplacer.h"
#include "rewrite/SerializedValueRewriter.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qvrn {

// A dump whose quoted text cannot be read for certain, so that rewriting it could change
// what it holds: it sets its SQL mode from a value that cannot be followed, or, without
// backslash escapes, holds the address in a serialized value that runs over several lines.
class DumpQuotingUnreadable : public std::runtime_error {
public:
    enum class Reason { sqlModeUnknown, serializedOverLines };
    explicit DumpQuotingUnreadable(Reason reason);
};

// Rewrites the site address inside the quoted literals of a database dump, one line at a
// time. Only `INSERT INTO ... VALUES` lines are touched, and only after their first
// "VALUES"; every literal there is decoded, rewritten when it holds the address, and
// written back in the dump tool's escaped form. A literal that is already in that form
// and cannot hold the address is copied as it stands, so untouched rows cost one scan.
//
// Some dump tools (MariaDB's among them) end the INSERT line after "VALUES" and put the
// rows on the lines that follow, one "(...)," per line, until the ";". Lines that begin
// with "(" while such a statement is still open are rows too and are rewritten the same way.
//
// A dump may switch its session to NO_BACKSLASH_ESCAPES (see SqlModeTracker; SET statements
// on a line of their own are read). Its literals then take a backslash as it stands and a
// quote written twice, and may hold raw line feeds: a literal left open at a line's end
// goes on at the start of the next line, and its pieces are rewritten line by line (an
// address holds no line feed). A serialized value cut that way cannot have its lengths
// counted again, so one holding the address is refused, as is a mode that cannot be
// followed (DumpQuotingUnreadable).
class SqlDumpLineRewriter {
public:
    explicit SqlDumpLineRewriter(const AddressReplacer& replacer) : replacer_(replacer), serialized_(replacer) {}

    // Called with the output during a line, between literals and within long ones, so that
    // the owner can hand a large output on (and clear it) before the line ends.
    using Spill = std::function<void(std::string& out)>;
    void setSpill(Spill spill) { spill_ = std::move(spill); }

    // Appends the rewritten line (without a line feed) to `out`. Lines must come in order.
    // Returns whether the line changed; an unchanged one is appended only when
    // `copyUnchanged` asks for it, so that a caller holding the text can skip the copy.
    bool rewriteLine(std::string_view line, std::string& out, bool copyUnchanged = true);

    // Whether the lines so far left an INSERT statement open, its rows continuing on the
    // next lines. Setting it lets a dump cut at line boundaries be rewritten piece by piece.
    bool insideStatement() const { return insideInsert_; }
    void setInsideStatement(bool inside) { insideInsert_ = inside; }

    // Serialized values left unchanged because they hold the address nested too deeply.
    std::size_t valuesTooDeep() const { return serialized_.valuesTooDeep(); }

    // How the lines so far leave quoted text: the dump's SQL mode, and a literal left open
    // at the last line's end. Setting it, as setInsideStatement(), lets a dump cut at line
    // boundaries be rewritten piece by piece.
    struct Quoting {
        SqlModeTracker mode;
        bool openLiteral = false;
        // That literal began like a serialized value, or holds nothing but blanks so far.
        bool openSerialized = false;
        bool openBlank = false;
    };
    const Quoting& quoting() const { return quoting_; }
    void setQuoting(const Quoting& quoting) {
        quoting_ = quoting;
        backslashEscapes_ = quoting_.mode.escapes() == SqlModeTracker::Escapes::backslash;
    }
    // Statements read for the SQL mode so far: a piece of the dump that holds none reads
    // the same under the same mode, whatever came before.
    std::size_t modeStatements() const { return modeStatements_; }

private:
    struct Literal;

    // Rewrites the literals of `line` from `start` on, writing nothing until one changes
    // (`changed`), and nothing at all then unless `copyUnchanged`. Returns whether the
    // statement ended: a ";" outside the literals.
    bool replaceInValues(std::string_view line, std::size_t start, std::string& out, bool copyUnchanged, bool& changed);
    enum class Holds { no, maybe, yes };
    Holds holdsAddress(std::string_view values, const Literal& literal);

    bool rewriteLineWithoutEscapes(std::string_view line, std::string& out, bool copyUnchanged);
    bool replaceInPlainValues(std::string_view line, std::size_t start, std::string& out, bool copyUnchanged,
                              bool& changed);
    bool passStatementLine(std::string_view line, std::string& out, bool copyUnchanged);
    void readMode(std::string_view line);
    static bool isInsertLine(std::string_view line);
    static std::size_t findValuesKeyword(std::string_view line);
    static Literal scanLiteral(std::string_view values, std::size_t contentStart);
    static void mysqlUnescape(std::string_view raw, std::string& out);
    void mysqlEscape(std::string_view value, const Literal& literal, std::string& out) const;
    static void escapePiece(std::string_view value, const Literal& literal, std::string& out);
    void appendSpilling(std::string_view text, std::string& out) const;
    void releaseLargeBuffers();

    const AddressReplacer& replacer_;
    SerializedValueRewriter serialized_;
    Spill spill_;
    std::string decoded_;
    std::string rewritten_;
    // Lower bound on where the address can next start in the current line's raw text, and
    // where the first address found from there ends.
    std::size_t candidate_ = 0;
    std::size_t candidateEnd_ = 0;
    bool candidateKnown_ = false;
    // An INSERT statement whose rows continue on the next lines.
    bool insideInsert_ = false;
    Quoting quoting_;
    bool backslashEscapes_ = true;  // the mode of quoting_, looked at once per line
    std::size_t modeStatements_ = 0;
};

}  // namespace qvrn
