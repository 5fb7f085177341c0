#pragma once

#include "platform/Clock.h"
#include "site/Site.h"
#include "sync/SyncHistoryEntry.h"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

namespace qvrn {

// The per-site history of pushes and pulls, kept in `<site folder>/sync-history.json`,
// newest first, at most 500 entries. It reads the file afresh on every call and never
// reports a failure: a file that cannot be read shows as an empty history, a failed
// write is dropped. Calls run one at a time, so quick appends never lose each other.
//
// A history file that exists but cannot be read or decoded is not overwritten: it is
// renamed to "sync-history.json.corrupt-<UTC yyyymmddTHHMMSSZ>" first, because its
// backup identifiers are the only handle on the remote backups. If it cannot be renamed,
// the append is dropped and the file stays as it is.
class SyncHistoryStore {
public:
    static constexpr std::string_view didChangeNotification = "QVRNSyncHistoryDidChange";
    static constexpr std::size_t maxEntries = 500;

    static SyncHistoryStore& shared();

    // `clock` stamps the names of set-aside history files.
    explicit SyncHistoryStore(Clock clock = systemClock());
    SyncHistoryStore(const SyncHistoryStore&) = delete;
    SyncHistoryStore& operator=(const SyncHistoryStore&) = delete;

    // Puts the entry first, keeps the newest 500, saves, and posts didChangeNotification
    // with the site's id (also when saving failed).
    void append(const SyncHistoryEntry& entry, const Site& site);
    std::vector<SyncHistoryEntry> entries(const Site& site);

    static std::filesystem::path historyFile(const Site& site);

private:
    void appendLocked(const SyncHistoryEntry& entry, const std::filesystem::path& file);
    bool setAside(const std::filesystem::path& file) const;

    Clock clock_;
    std::mutex mutex_;  // one call at a time, file work included
};

}  // namespace qvrn
