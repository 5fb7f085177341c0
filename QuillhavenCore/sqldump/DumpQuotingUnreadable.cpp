/*
 * Builds the error thrown when a dump's quoted text cannot be read for certain. Each Reason is
 * turned into a fixed message for std::runtime_error, and the Reason itself is kept so callers can
 * branch on it without parsing the text. unknownMode picks one of three reasons from a
 * SqlModeTracker's state.
 */
#include "sqldump/DumpQuotingUnreadable.h"

#include "sqldump/SqlModeTracker.h"

#include <string>

namespace qvrn {

namespace {

// One message per enumerator; the switch has no default, so the compiler can warn about a Reason
// left unhandled.
std::string unreadableText(DumpQuotingUnreadable::Reason reason) {
    switch (reason) {
    case DumpQuotingUnreadable::Reason::sqlModeUnknown:
        return "The database dump sets its SQL mode to a value that cannot be followed, so it is unknown whether a "
               "backslash in its text escapes the next character; its addresses cannot be rewritten safely.";
    case DumpQuotingUnreadable::Reason::modeSwitchedInLine:
        return "The database dump turns backslash escapes on or off (NO_BACKSLASH_ESCAPES) in the middle of a line "
               "that goes on with quoted text; its addresses cannot be rewritten safely.";
    case DumpQuotingUnreadable::Reason::modeInVersionedComment:
        return "The database dump sets its SQL mode inside a versioned comment (/*!...*/ or /*M!...*/) that the "
               "database server may or may not run, so it is unknown whether a backslash in its text escapes the "
               "next character; it cannot be read safely.";
    case DumpQuotingUnreadable::Reason::modeSwitchedInBatch:
        return "The database dump turns backslash escapes on or off (NO_BACKSLASH_ESCAPES) in the middle of "
               "statements the database client sends together, which go on with quoted text; it cannot be read "
               "safely.";
    case DumpQuotingUnreadable::Reason::runsOwnText:
        return "The database dump has the database server run SQL text of its own (EXECUTE IMMEDIATE, PREPARE or "
               "EXECUTE) outside a stored routine, which may change how the rest of the dump reads; it cannot be read "
               "for certain, so it cannot be imported.";
    case DumpQuotingUnreadable::Reason::delimiterCommandUnreadable:
        return "The database dump has a DELIMITER command whose quotes or comment marks the database client reads "
               "otherwise than the rest of the dump, so it is unknown where the statements after it end; it cannot be "
               "read safely.";
    }
    // Reached only by a Reason value outside the enumerators, such as one cast from an integer.
    return "The database dump's quoted text cannot be read safely.";
}

}  // namespace

// runOwnText is checked first, so a tracker that both ran its own text and lost track of where it
// ran reports runsOwnText. Only three reasons come from here; callers throw the others directly.
DumpQuotingUnreadable::Reason DumpQuotingUnreadable::unknownMode(const SqlModeTracker& mode) {
    if (mode.unknownRunsText()) return Reason::runsOwnText;
    return mode.unknownWhereRun() ? Reason::modeInVersionedComment : Reason::sqlModeUnknown;
}

// The message is fixed at construction, so what() never needs the tracker again.
DumpQuotingUnreadable::DumpQuotingUnreadable(Reason reason)
    : std::runtime_error(unreadableText(reason)), reason_(reason) {}

}  // namespace qvrn
