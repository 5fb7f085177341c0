/*
 * Stores each site's sync history as a JSON array file. append loads the file under the store's
 * mutex, renames an unreadable file aside, puts the new entry first, trims the list to maxEntries,
 * writes it atomically, and then posts the change notice outside the lock. load separates a
 * missing file from a bad one, so only a real but undecodable file is renamed.
 */
#include "sync/SyncHistoryStore.h"

#include "platform/AtomicFile.h"
#include "platform/DateFormat.h"
#include "platform/Notifications.h"
#include "platform/StrictJson.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <optional>
#include <system_error>

namespace qvrn {

namespace {

// 500 entries take far less; a larger file is not one of ours.
constexpr std::size_t kMaxFileBytes = 16u << 20;

enum class LoadOutcome { missing, loaded, unreadable };

LoadOutcome load(const std::filesystem::path& file, std::vector<SyncHistoryEntry>& entries) {
    std::error_code error;
    // A dangling symlink exists by symlink_status, so it counts as unreadable and is renamed; a
    // failed status check counts as missing.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return LoadOutcome::missing;
    try {
        const nlohmann::json json = parseJson(readFile(file, kMaxFileBytes), "sync-history.json");
        if (!json.is_array()) throw JsonDecodeError("sync-history.json: expected array");
        std::vector<SyncHistoryEntry> decoded;
        decoded.reserve(json.size());
        for (const auto& element : json) decoded.push_back(SyncHistoryEntry::fromJson(element));
        // The caller's vector is replaced only after every element decodes, so a partial decode
        // leaves it as it was.
        entries = std::move(decoded);
        return LoadOutcome::loaded;
    } catch (const std::exception&) {
        return LoadOutcome::unreadable;
    }
}

std::string encode(const std::vector<SyncHistoryEntry>& entries) {
    nlohmann::json json = nlohmann::json::array();
    for (const SyncHistoryEntry& entry : entries) json.push_back(entry.toJson());
    // Keys come out sorted; text with invalid UTF-8 must not make the save fail.
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

SyncHistoryStore& SyncHistoryStore::shared() {
    static SyncHistoryStore store;
    return store;
}

SyncHistoryStore::SyncHistoryStore(Clock clock) : clock_(std::move(clock)) {}

std::filesystem::path SyncHistoryStore::historyFile(const Site& site) { return site.path() / "sync-history.json"; }

void SyncHistoryStore::append(const SyncHistoryEntry& entry, const Site& site) {
    {
        std::lock_guard lock(mutex_);
        appendLocked(entry, historyFile(site));
    }
    NotificationCenter::shared().post(std::string(didChangeNotification), site.id);
}

void SyncHistoryStore::appendLocked(const SyncHistoryEntry& entry, const std::filesystem::path& file) {
    std::vector<SyncHistoryEntry> entries;
    // When the file is missing, entries stays empty and the new entry starts a fresh file.
    if (load(file, entries) == LoadOutcome::unreadable && !setAside(file)) return;
    entries.insert(entries.begin(), entry);
    // With 500 entries stored, the new one makes 501 and the oldest, last one is cut.
    if (entries.size() > maxEntries) entries.resize(maxEntries);
    try {
        writeFileAtomically(file, encode(entries));
    } catch (const std::exception&) {
        // The history is a record, not the operation: a failed save is dropped.
    }
}

bool SyncHistoryStore::setAside(const std::filesystem::path& file) const {
    const std::string base = file.string() + ".corrupt-" + formatCompactUtc(clock_());
    // Tries the stamped name first, then "-2" up to "-100"; if all 100 names are taken, the result
    // is false and the append is dropped.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        // Never over an earlier set-aside copy: each may hold backup identifiers.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
        // Any error other than an existing target, such as a vanished file, stops the attempts at
        // once.
        if (errno != EEXIST) return false;
    }
    return false;
}

std::vector<SyncHistoryEntry> SyncHistoryStore::entries(const Site& site) {
    std::lock_guard lock(mutex_);
    std::vector<SyncHistoryEntry> entries;
    load(historyFile(site), entries);
    return entries;
}

}  // namespace qvrn
