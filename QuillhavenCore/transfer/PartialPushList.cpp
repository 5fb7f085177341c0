/*
 * Holds the list in memory and mirrors each change to a JSON object with a "paths" array and a
 * "recorded" flag. The constructor loads it once; add(), remove() and markRecorded() change it and
 * call save(), which writes the file atomically or deletes it when the list is empty.
 */
#include "transfer/PartialPushList.h"

#include "platform/AtomicFile.h"
#include "platform/StrictJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace qvrn {

namespace {

// Only files of more than one chunk are listed: a larger file is not one of ours.
constexpr std::size_t kMaxFileBytes = 4u << 20;

}  // namespace

PartialPushList::PartialPushList(std::filesystem::path siteFolder) : file_(std::move(siteFolder) / fileName) {
    std::error_code error;
    // symlink_status: a missing file, or a link at that name, reads as an empty list.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file_, error))) return;
    try {
        const nlohmann::json json = parseJson(readFile(file_, kMaxFileBytes), std::string(fileName));
        const StrictJson object(json, std::string(fileName));
        // Collected apart so a non-string entry throws before paths_ changes.
        std::vector<std::string> paths;
        for (const auto& path : object.requiredArray("paths")) paths.push_back(path.get<std::string>());
        recorded_ = object.optional<bool>("recorded").value_or(false);
        paths_ = std::move(paths);
    } catch (const std::exception&) {
        // Nothing can be learnt from it; the next change replaces it.
        recorded_ = false;
    }
}

bool PartialPushList::contains(std::string_view path) const { return std::ranges::find(paths_, path) != paths_.end(); }

std::string PartialPushList::fileCount() const {
    return std::to_string(paths_.size()) + (paths_.size() == 1 ? " file" : " files");
}

void PartialPushList::add(const std::string& path) {
    // Example: with {"a"} recorded, add("a") clears the flag and saves, since a new push is
    // sending it again; unrecorded, it saves nothing.
    if (contains(path) && !recorded_) return;
    if (!contains(path)) paths_.push_back(path);
    recorded_ = false;
    save();
}

void PartialPushList::remove(const std::vector<std::string>& paths) {
    // Every listed path named in `paths` goes, duplicates included.
    const auto gone =
        std::erase_if(paths_, [&](const std::string& path) { return std::ranges::find(paths, path) != paths.end(); });
    if (gone > 0) save();
}

void PartialPushList::markRecorded() {
    if (recorded_ || paths_.empty()) return;
    recorded_ = true;
    save();
}

SyncHistoryEntry PartialPushList::interruptedPushEntry() const {
    std::string names;
    // Example: {"a", "b"} gives "a, b".
    for (const auto& path : paths_) names += (names.empty() ? "" : ", ") + path;
    return SyncHistoryEntry::make(SyncOperationKind::filesPush,
                                  "Files push interrupted: " + fileCount() + " partly sent", std::nullopt, false,
                                  "Not completely sent to the remote: " + names);
}

void PartialPushList::save() const {
    if (paths_.empty()) {
        std::error_code error;
        // A missing file is no error for this overload, so only a real failure throws.
        std::filesystem::remove(file_, error);
        if (error) throw std::system_error(error, "Cannot remove " + file_.string());
        return;
    }
    const nlohmann::json json = {{"paths", paths_}, {"recorded", recorded_}};
    // Invalid UTF-8 in a path is replaced rather than making dump() throw.
    writeFileAtomically(file_, json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace qvrn
