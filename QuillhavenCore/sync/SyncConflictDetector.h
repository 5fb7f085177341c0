#pragma once

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "site/Site.h"
#include "sync/ConflictCheckResult.h"
#include "sync/ManifestFile.h"
#include "sync/SyncClient.h"
#include "sync/SyncSnapshot.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qvrn {

// Keeps one snapshot of the remote files per site, in
// `<data folder>/snapshots/<SITE-UUID>.json`, and compares the remote manifest with it
// before a push. Nothing here reports a failure: unreadable snapshots count as none and
// failed writes are dropped. Of a site only its id is used.
class SyncConflictDetector {
public:
    explicit SyncConflictDetector(std::filesystem::path dataFolder = Paths::current().dataFolder(),
                                  Clock clock = systemClock());

    // The snapshot folder, made (with its parents) on every call; a failure to make it is ignored.
    std::filesystem::path snapshotsDirectory() const;

    void saveSnapshot(const SyncSnapshot& snapshot, const Site& site) const;
    std::optional<SyncSnapshot> loadSnapshot(const Site& site) const;
    void deleteSnapshot(const Site& site) const;

    // Asks the remote site for its manifest of all files (unless there is no snapshot)
    // and compares its fingerprint and count with the snapshot.
    ConflictCheckResult checkForConflicts(const SyncClient& client, const Site& site) const;

    // SHA-256 hex of "path:hash:size" per file, sorted by path, joined by "|". The
    // modification time plays no part, and the order the files come in does not matter.
    static std::string manifestFingerprint(const std::vector<ManifestFile>& files);

    // "59s", "1m", "3h", "2d": the time since `since`, truncated to its largest unit.
    std::string ageText(TimePoint since) const;

private:
    std::optional<std::filesystem::path> snapshotFile(const Site& site) const;

    std::filesystem::path dataFolder_;
    Clock clock_;
};

}  // namespace qvrn
