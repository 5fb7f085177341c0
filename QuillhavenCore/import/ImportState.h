#pragma once

namespace qvrn {

// Which steps of the current import have finished (or were skipped), so that a failed
// database step can be offered again on its own.
struct ImportState {
    bool filesCompleted = false;
    bool databaseCompleted = false;
    // The file step ran and copied the package's wp-content into the site; false when it
    // was skipped (not chosen, or the package holds no wp-content), which still completes it.
    bool filesImported = false;

    bool operator==(const ImportState&) const = default;
};

}  // namespace qvrn
