#pragma once

#include <stdexcept>

namespace qvrn {

class SqlModeTracker;

// A dump whose quoted text cannot be read for certain, so that rewriting or passing it on
// could change what it holds: it sets its SQL mode from a value that cannot be followed,
// where the server may or may not run the statement, or switches backslash escapes on or off
// in the middle of a line or of a batch of statements that goes on with quoted text; or it has
// the server run SQL text of its own, which may set the mode where no reader looks; or its
// client's DELIMITER command holds a quote or comment mark that the client reads otherwise than
// the rest of the dump's text, so that where the statements after it end is not known.
class DumpQuotingUnreadable : public std::runtime_error {
public:
    enum class Reason {
        sqlModeUnknown,
        modeSwitchedInLine,
        modeInVersionedComment,
        modeSwitchedInBatch,
        runsOwnText,
        delimiterCommandUnreadable
    };
    explicit DumpQuotingUnreadable(Reason reason);
    // Why the mode `mode` follows became unknown.
    static Reason unknownMode(const SqlModeTracker& mode);

    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

}  // namespace qvrn
