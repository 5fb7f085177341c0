#include "sqldump/DumpQuotingUnreadable.h"

#include <string>

namespace qvrn {

namespace {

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
    }
    return "The database dump's quoted text cannot be read safely.";
}

}  // namespace

DumpQuotingUnreadable::DumpQuotingUnreadable(Reason reason)
    : std::runtime_error(unreadableText(reason)), reason_(reason) {}

}  // namespace qvrn
