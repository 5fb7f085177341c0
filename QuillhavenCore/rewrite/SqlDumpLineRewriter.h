#pragma once

#include "rewrite/AddressReplacer.h"
#include "rewrite/SerializedValueRewriter.h"
#include "sqldump/CompoundBodyTracker.h"
#include "sqldump/DumpQuotingUnreadable.h"
#include "sqldump/SqlModeTracker.h"
#include "sqldump/SqlTextReader.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvrn {

// Rewrites the site address inside the quoted literals of a database dump, one line at a
// time. Only `INSERT INTO ... VALUES` lines are touched, and only after their first
// "VALUES"; every literal there is decoded, rewritten when it holds the address, and
// written back in the dump tool's escaped form. A literal that is already in that form
// and cannot hold the address is copied as it stands, so untouched rows cost one scan.
//
// A line here is a line of the dump as the server reads it: its line feed lies outside
// quoted text and block comments (SqlTextReader). Quoted text may hold raw line feeds and
// carriage returns (dump tools other than the server's write post content that way), so
// the caller joins the dump's lines until one ends outside them, and a value is rewritten
// whole, its serialized lengths with it. Quoted names, double-quoted text and comments are
// passed as they stand; a quote inside them opens nothing. A literal that never closes
// (only at the dump's end) is passed as it stands too: no quote is ever added. The client's
// DELIMITER command is read as the client reads it (ClientDelimiterCommand); one whose line the
// client ends elsewhere than that reading does (a quote in "\d'_'" that the client takes to open
// text after the command) is refused (DumpQuotingUnreadable).
//
// MariaDB's `SET STATEMENT ... FOR INSERT INTO ... VALUES` is such a line too: the variables
// it names are set only while the INSERT runs, whose text the server reads as a plain one's.
//
// Some dump tools (MariaDB's among them) end the INSERT line after "VALUES" and put the
// rows on the lines that follow, one "(...)," per line, until the ";". Lines that begin
// with "(" while such a statement is still open are rows too and are rewritten the same way.
//
// A dump may switch its session to NO_BACKSLASH_ESCAPES (see SqlModeTracker; SET statements
// on a line of their own are read). Its literals then take a backslash as it stands and a
// quote written twice, and are written back that way. A mode that cannot be followed is
// refused (DumpQuotingUnreadable), and so is a statement that runs SQL text of its own
// (EXECUTE IMMEDIATE, PREPARE, EXECUTE), which may set it unseen. A SET inside the body of
// a routine, trigger or event (CompoundBodyTracker) runs when that runs, and is not read;
// so does a PREPARE or EXECUTE there.
class SqlDumpLineRewriter {
public:
    explicit SqlDumpLineRewriter(const AddressReplacer& replacer) : replacer_(replacer), serialized_(replacer) {}

    // Called with the output during a line, between literals and within long ones, so that
    // the owner can hand a large output on (and clear it) before the line ends.
    using Spill = std::function<void(std::string& out)>;
    void setSpill(Spill spill) { spill_ = std::move(spill); }

    // Appends the rewritten line (without its final line feed) to `out`. Lines must come in
    // order, each ending outside quoted text and block comments under the mode the lines
    // before it set (quoting()).
    // Returns whether the line changed; an unchanged one is appended only when
    // `copyUnchanged` asks for it, so that a caller holding the text can skip the copy.
    bool rewriteLine(std::string_view line, std::string& out, bool copyUnchanged = true);

    // rewriteLine() for text up to a line feed of the dump, which ends the line only outside
    // quoted text and block comments: learned in the same pass that rewrites it. When the
    // line runs on past it, nothing is appended and the state is as before (`runsOn`); the
    // caller then reads on (quoting().lineStart()) to the line's end and rewrites it whole.
    struct Outcome {
        bool runsOn = false;
        bool changed = false;
    };
    Outcome rewriteLineIfEnded(std::string_view line, std::string& out, bool copyUnchanged = true);

    // Whether the lines so far left an INSERT statement open, its rows continuing on the
    // next lines. Setting it lets a dump cut at line boundaries be rewritten piece by piece.
    bool insideStatement() const { return insideInsert_; }
    void setInsideStatement(bool inside) { insideInsert_ = inside; }
    // Whether a statement of any kind goes on past the lines so far: a line that goes on
    // with it is no place to set the SQL mode, which is refused there. Set as the two above.
    bool statementOpen() const { return statementOpen_; }
    void setStatementOpen(bool open) { statementOpen_ = open; }

    // Serialized values left unchanged because they hold the address nested too deeply.
    std::size_t valuesTooDeep() const { return serialized_.valuesTooDeep() - tooDeepDropped_; }

    // How the lines so far leave quoted text: the dump's SQL mode. Setting it, as
    // setInsideStatement(), lets a dump cut at line boundaries be rewritten piece by piece.
    struct Quoting {
        SqlModeTracker mode;
        CompoundBodyTracker body;  // where the lines so far stand towards a routine's body
        // Where a line that starts under this quoting begins: in code, reading backslash
        // escapes unless the mode turned them off.
        SqlTextReader lineStart() const { return SqlTextReader(mode.escapes() != SqlModeTracker::Escapes::none); }
    };
    const Quoting& quoting() const { return quoting_; }
    void setQuoting(const Quoting& quoting) {
        quoting_ = quoting;
        backslashEscapes_ = quoting_.mode.escapes() == SqlModeTracker::Escapes::backslash;
    }
    // Statements read for the SQL mode so far: a piece of the dump that holds none reads
    // the same under the same mode, whatever came before.
    std::size_t modeStatements() const { return modeStatements_; }

    // The statements read for the mode while a log is set, and the mode each left: a piece of
    // the dump rewritten from a guessed mode reads the same from the real one when each
    // statement leaves the real one as it left the guess (replayModes()), however the
    // variables it saved the mode in stood before.
    struct ModeLog {
        std::string statements;  // one after another
        std::vector<std::pair<std::size_t, SqlModeTracker::Escapes>> reads;  // where each ends, what it left
        void clear() {
            statements.clear();
            reads.clear();
        }
    };
    void setModeLog(ModeLog* log) { modeLog_ = log; }
    // Reads the logged statements into `mode`; returns whether each left it as logged.
    static bool replayModes(SqlModeTracker& mode, const ModeLog& log);

private:
    struct Literal;
    struct LineRunsOn;
    // A longer line is read for its end before it is rewritten.
    static constexpr std::size_t kReadFirstBytes = 4u << 20;

    // Rewrites the literals of `line` from `start` on, writing nothing until one changes
    // (`changed`), and nothing at all then unless `copyUnchanged`. Returns whether the
    // statement ended: a ";" outside the literals.
    bool replaceInValues(std::string_view line, std::size_t start, std::string& out, bool copyUnchanged, bool& changed);
    enum class Holds { no, maybe, yes };
    Holds holdsAddress(std::string_view values, const Literal& literal);

    bool replaceInPlainValues(std::string_view line, std::size_t start, std::string& out, bool copyUnchanged,
                              bool& changed);
    bool passStatementLine(std::string_view line, std::string& out, bool copyUnchanged);
    std::size_t readDelimiterCommand(std::string_view line);
    void readMode(std::string_view statement);
    // Reads the mode from the statement of `line` that starts at `from` (`continued`: it
    // began on an earlier line); returns where it ends.
    // Only a statement that `mayConcern` says may set the mode is read for it.
    std::size_t readStatementMode(std::string_view line, std::size_t from, bool continued, bool mayConcern = true);
    void readClientStatementMode(std::string_view line, std::size_t from, std::size_t end, bool continued,
                                 bool mayConcern);
    void readPieceMode(std::string_view line, std::size_t from);
    bool splitsAtOwnDelimiter() const;
    std::size_t delimiterIn(std::string_view line, std::size_t from, std::size_t end,
                            const std::string& delimiter) const;
    std::size_t nextLiteral(std::string_view values, std::size_t pos, bool& ended);
    static bool isInsertLine(std::string_view line);
    static std::size_t insertAfterSetStatement(std::string_view line, bool backslashEscapes);
    static std::size_t findValuesKeyword(std::string_view line, bool backslashEscapes);
    static Literal scanLiteral(std::string_view values, std::size_t contentStart);
    static void mysqlUnescape(std::string_view raw, std::string& out);
    void mysqlEscape(std::string_view value, const Literal& literal, std::string& out) const;
    static void escapePiece(std::string_view value, const Literal& literal, std::string& out);
    void appendSpilling(std::string_view text, std::string& out) const;
    void spill(std::string& out) const {
        if (spill_ && !holdOutput_) spill_(out);
    }
    // Called before the line's first statement that sets the mode: that may not be read
    // from a line that runs on.
    void confirmEnded(std::string_view line);
    // Whether a line feed after `line`, read from its start under quoting(), lies inside quoted
    // text or a block comment: the reading apart from the rewrite, for the few lines that need it.
    bool runsOnPast(std::string_view line) const;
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
    // A statement of any kind goes on past the last line, and where the current line's last ends.
    bool statementOpen_ = false;
    std::size_t lastStatementEnd_ = 0;
    // Where the last statement the client sends starts on a line of no INSERT, past its own delimiter.
    std::size_t lastClientStatement_ = 0;
    Quoting quoting_;
    bool backslashEscapes_ = true;  // the mode of quoting_, looked at once per line
    std::size_t modeStatements_ = 0;
    ModeLog* modeLog_ = nullptr;
    // The walk of the current line left quoted text or a block comment open at its end.
    bool runsOn_ = false;
    // While rewriteLineIfEnded() does not know yet whether its line ends, the output stays
    // with the caller.
    bool checkEnd_ = false;
    bool holdOutput_ = false;
    std::size_t tooDeepDropped_ = 0;  // counted in lines that ran on, and so rewritten again
};

}  // namespace qvrn
