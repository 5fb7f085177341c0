#pragma once

#include "sync/SyncError.h"

#include <gtest/gtest.h>

#include <functional>

namespace qvrn::test {

// The SyncError that `call` throws. A call that throws none fails the test and gives an
// error of another case, so assertions on the result fail too.
inline SyncError captureSyncError(const std::function<void()>& call) {
    try {
        call();
    } catch (const SyncError& error) {
        return error;
    }
    ADD_FAILURE() << "no SyncError";
    return SyncError::noAPIKey();
}

}  // namespace qvrn::test
