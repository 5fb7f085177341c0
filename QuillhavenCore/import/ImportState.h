#pragma once

namespace qvrn {

// Which steps of the current import have finished (or were skipped), so that a failed
// database step can be offered again on its own.
struct ImportState {
    bool filesCompleted = false;
    bool databaseCompleted = false;

    bool operator==(const ImportState&) const = default;
};

}  // namespace qvrn
