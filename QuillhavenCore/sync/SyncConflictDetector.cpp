#include "sync/SyncConflictDetector.h"

#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "platform/StrictJson.h"
#include "platform/Uuid.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <numeric>

namespace qvrn {

namespace {

constexpr std::size_t kMaxSnapshotBytes = 1u << 20;

// Paths compare by Unicode scalar values after canonical composition (NFC), so a name
// stored decomposed sorts like its composed form. UTF-8 keeps scalar order in its bytes.
// Bytes that are not UTF-8 sort as they are.
std::string sortKey(const std::string& path) {
    std::unique_ptr<gchar, decltype(&g_free)> composed(
        g_utf8_normalize(path.data(), static_cast<gssize>(path.size()), G_NORMALIZE_NFC), &g_free);
    return composed ? std::string(composed.get()) : path;
}

// Both counts come from outside: the difference is formed without overflow. Its size
// always fits in 64 unsigned bits, and unsigned subtraction wraps to exactly that size.
std::string changeLine(std::int64_t remoteCount, std::int64_t snapshotCount) {
    const auto magnitude = [](std::int64_t high, std::int64_t low) {
        return std::to_string(static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low));
    };
    if (remoteCount > snapshotCount) return magnitude(remoteCount, snapshotCount) + " new files on remote";
    if (remoteCount < snapshotCount) return magnitude(snapshotCount, remoteCount) + " files removed on remote";
    return "Files modified on remote";
}

}  // namespace

SyncConflictDetector::SyncConflictDetector(std::filesystem::path dataFolder, Clock clock)
    : dataFolder_(std::move(dataFolder)), clock_(std::move(clock)) {}

std::filesystem::path SyncConflictDetector::snapshotsDirectory() const {
    const std::filesystem::path folder = dataFolder_ / "snapshots";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::optional<std::filesystem::path> SyncConflictDetector::snapshotFile(const Site& site) const {
    // The id becomes a file name: only the UUID form may.
    if (!isUuid(site.id)) return std::nullopt;
    std::string name = site.id;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return snapshotsDirectory() / (name + ".json");
}

void SyncConflictDetector::saveSnapshot(const SyncSnapshot& snapshot, const Site& site) const {
    const auto file = snapshotFile(site);
    if (!file) return;
    try {
        writeFileAtomically(*file, snapshot.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                            0600);
    } catch (const std::exception&) {
        // A missing snapshot only means the next check reports no previous sync.
    }
}

std::optional<SyncSnapshot> SyncConflictDetector::loadSnapshot(const Site& site) const {
    const auto file = snapshotFile(site);
    if (!file) return std::nullopt;
    try {
        return SyncSnapshot::fromJson(parseJson(readFile(*file, kMaxSnapshotBytes), "SyncSnapshot"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void SyncConflictDetector::deleteSnapshot(const Site& site) const {
    const auto file = snapshotFile(site);
    if (!file) return;
    std::error_code ignored;
    std::filesystem::remove(*file, ignored);
}

ConflictCheckResult SyncConflictDetector::checkForConflicts(const SyncClient& client, const Site& site) const {
    const auto snapshot = loadSnapshot(site);
    if (!snapshot) return ConflictCheckResult::noPreviousSync();
    ManifestResponse manifest;
    try {
        manifest = client.fetchManifest("all");
    } catch (const std::exception& error) {
        return ConflictCheckResult::checkFailed(error.what());
    }
    if (!snapshot->fileManifestHash) return ConflictCheckResult::noConflict();
    if (manifestFingerprint(manifest.files) == *snapshot->fileManifestHash) return ConflictCheckResult::noConflict();

    // A snapshot from ahead of the clock (the clock was set back) has no age worth showing.
    const std::string when = snapshot->timestamp > clock_() ? "dated in the future by this computer's clock"
                                                            : ageText(snapshot->timestamp) + " ago";
    return ConflictCheckResult::remoteChanged("Remote site has changed since your last sync (" + when + "):\n" +
                                              changeLine(manifest.count, snapshot->fileCount));
}

std::string SyncConflictDetector::manifestFingerprint(const std::vector<ManifestFile>& files) {
    std::vector<std::string> keys;
    keys.reserve(files.size());
    for (const ManifestFile& file : files) keys.push_back(sortKey(file.path));
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

    std::string text;
    for (std::size_t position = 0; position < order.size(); ++position) {
        if (position > 0) text += '|';
        const ManifestFile& file = files[order[position]];
        text += file.path + ":" + file.hash + ":" + std::to_string(file.size);
    }
    return sha256Hex(text);
}

std::string SyncConflictDetector::ageText(TimePoint since) const {
    // Stored dates span more than the clock's nanosecond count can hold as a difference
    // (1678 to 2261), so whole seconds and their fractions are subtracted apart.
    const TimePoint now = clock_();
    const auto nowSeconds = std::chrono::floor<std::chrono::seconds>(now);
    const auto sinceSeconds = std::chrono::floor<std::chrono::seconds>(since);
    long long seconds = nowSeconds.time_since_epoch().count() - sinceSeconds.time_since_epoch().count();
    const auto fraction = (now - nowSeconds) - (since - sinceSeconds);
    if (seconds > 0 && fraction.count() < 0) --seconds;
    if (seconds < 0 && fraction.count() > 0) ++seconds;
    if (seconds < 60) return std::to_string(seconds) + "s";
    if (seconds < 3600) return std::to_string(seconds / 60) + "m";
    if (seconds < 86400) return std::to_string(seconds / 3600) + "h";
    return std::to_string(seconds / 86400) + "d";
}

}  // namespace qvrn
