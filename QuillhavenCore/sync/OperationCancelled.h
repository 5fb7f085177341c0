#pragma once

#include <stdexcept>

namespace qvrn {

// A remote operation stopped on purpose, not a failure: its SyncClient was cancelled (the
// application quits, or a transfer is aborted), or a transfer was told to stop between two
// of its steps. what() says so in words of its own: a stop asked for on this machine is no
// fault of the connection.
class OperationCancelled : public std::runtime_error {
public:
    OperationCancelled();
};

}  // namespace qvrn
