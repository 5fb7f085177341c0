#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvrn {

// Where dump text stands towards the definition of a stored routine, trigger or event, for a
// reader that splits statements at every ";" where the server does not. The server reads
// such a definition whole: its body is one statement or a compound one (BEGIN ... END, with
// CASE ... END CASE, IF ... END IF, LOOP ... END LOOP and the like nested in it), and the
// ";" inside a compound body end none of the dump's statements. What the body says (a SET
// of the SQL mode too) runs when the routine runs, never while the dump is read.
//
// The client sends a definition whole only under a DELIMITER other than ";"; its end is
// that delimiter, or the ";" after the body, whichever comes first.
class CompoundBodyTracker {
public:
    // Reads the next piece of a statement: the text from its start (`starts`) or from a ";"
    // in it, up to the next ";" in code or the end of a line. Pieces start outside quoted
    // text and comments and end outside them, read under `backslashEscapes`.
    void read(std::string_view piece, bool starts, bool backslashEscapes);
    // A ";" in code, after the piece before it.
    void semicolon();
    // The client's own delimiter in code, after the piece before it: the client sends what
    // came before, a definition too, and the next piece starts a statement.
    void clientDelimiter() { endStatement(); }
    // A line that starts with the client's DELIMITER command (ClientDelimiterCommand): the
    // statement before it has ended. Returns where the command ends; code may follow "\d".
    std::size_t delimiterCommand(std::string_view line);
    // Whether `line` starts with the client's DELIMITER command.
    static bool isDelimiterCommand(std::string_view line);

    // Inside a definition whose body has not ended: what is read belongs to the routine.
    bool inRoutine() const { return stage_ == Stage::header || stage_ == Stage::body; }
    // Outside any definition, under the client's usual delimiter: the state a reader starts in.
    bool atRest() const { return stage_ == Stage::outside && delimiter_ == ";"; }
    // The client's delimiter, as the last DELIMITER command set it.
    const std::string& delimiter() const { return delimiter_; }

    bool operator==(const CompoundBodyTracker&) const = default;

private:
    enum class Stage : std::uint8_t {
        outside,  // no definition, or one whose body ended
        created,  // a statement that starts with CREATE, before the kind of object it creates
        header,  // a definition before its body starts, or a body of one statement
        body,  // inside BEGIN ... END or CASE ... END
    };

    // Returns whether the rest of the piece is worth reading.
    bool word(std::string_view word);
    void mark(char c);
    void endStatement();
    void close();

    Stage stage_ = Stage::outside;
    // BEGIN and CASE not yet ended; a plain END ends either, END CASE only the latter.
    std::uint32_t depth_ = 0;
    bool pendingEnd_ = false;  // an END whose next word tells what it ends
    bool afterAccountMark_ = false;  // after the "=", "@" or a host's "." of a DEFINER clause
    // Past the delimiter that ended a definition: the next word starts a statement, which the
    // reader, splitting at ";" only, does not know.
    bool afterDelimiter_ = false;
    std::string delimiter_ = ";";
};

}  // namespace qvrn
