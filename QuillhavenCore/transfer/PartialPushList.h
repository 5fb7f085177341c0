#pragma once

#include "sync/SyncHistoryEntry.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// The files of a site that a push began to send by chunks and the remote has not yet
// confirmed whole. The plugin writes each chunk at the file's final path, so until that
// confirmation the remote copy may be cut short: a pull must not take it over the local
// file, and the next push sends the file again.
//
// Kept in "<site folder>/qvrn-partial-push.json", replaced atomically on every change
// and removed once empty, so a run killed at any moment leaves a true list.
class PartialPushList {
public:
    static constexpr std::string_view fileName = "qvrn-partial-push.json";

    // The list of the site folder; a missing or unreadable file reads as an empty list.
    explicit PartialPushList(std::filesystem::path siteFolder);

    const std::vector<std::string>& paths() const { return paths_; }
    bool empty() const { return paths_.empty(); }
    bool contains(std::string_view path) const;
    // "1 file", "3 files": how many are listed.
    std::string fileCount() const;
    // True once the site's history tells that the push which left these files stopped.
    bool recorded() const { return recorded_; }

    // Each change is saved before it returns; throws std::system_error when it cannot be.
    // A new entry belongs to a push whose end is not yet recorded.
    void add(const std::string& path);
    void remove(const std::vector<std::string>& paths);
    void markRecorded();

    // The history entry of a files push that stopped with these files partly sent.
    SyncHistoryEntry interruptedPushEntry() const;

private:
    void save() const;

    std::filesystem::path file_;
    std::vector<std::string> paths_;
    bool recorded_ = false;
};

}  // namespace qvrn
