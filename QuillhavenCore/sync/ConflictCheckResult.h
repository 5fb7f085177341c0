#pragma once

#include <string>

namespace qvrn {

// The outcome of a conflict check before a push. It only informs: the push goes on.
struct ConflictCheckResult {
    enum class Kind {
        remoteChanged,  // the remote files differ from the snapshot; `details` is the message
        checkFailed,  // the manifest request failed; `details` is the error's message
        noConflict,  // same fingerprint, or no fingerprint to compare
        noPreviousSync,  // no readable snapshot for the site
    };

    Kind kind = Kind::noPreviousSync;
    std::string details;

    static ConflictCheckResult remoteChanged(std::string details) { return {Kind::remoteChanged, std::move(details)}; }
    static ConflictCheckResult checkFailed(std::string message) { return {Kind::checkFailed, std::move(message)}; }
    static ConflictCheckResult noConflict() { return {Kind::noConflict, {}}; }
    static ConflictCheckResult noPreviousSync() { return {Kind::noPreviousSync, {}}; }

    bool operator==(const ConflictCheckResult&) const = default;
};

}  // namespace qvrn
