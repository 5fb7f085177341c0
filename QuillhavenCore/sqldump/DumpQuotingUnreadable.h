#pragma once

#include <stdexcept>

namespace qvrn {

// A dump whose quoted text cannot be read for certain, so that rewriting or passing it on
// could change what it holds: it sets its SQL mode from a value that cannot be followed,
// where the server may or may not run the statement, or switches backslash escapes on or off
// in the middle of a line or of a batch of statements that goes on with quoted text.
class DumpQuotingUnreadable : public std::runtime_error {
public:
    enum class Reason { sqlModeUnknown, modeSwitchedInLine, modeInVersionedComment, modeSwitchedInBatch };
    explicit DumpQuotingUnreadable(Reason reason);

    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

}  // namespace qvrn
