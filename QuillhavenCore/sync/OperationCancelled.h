#pragma once

#include <stdexcept>

namespace qvrn {

// A remote operation stopped on purpose, not a failure: its SyncClient was cancelled (the
// application quits, or a transfer is aborted), or a transfer was told to stop between two
// of its steps. what() is the text a cancelled operation has always been reported with, so
// that its history entry reads as before.
class OperationCancelled : public std::runtime_error {
public:
    OperationCancelled();
};

}  // namespace qvrn
