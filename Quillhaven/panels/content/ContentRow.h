#pragma once

#include "sync/ContentItemSummary.h"
#include "sync/ContentTypeInfo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvrn {

// One post ID of the content browser with the item of each site that has it. Rows are
// built from the two listings and never hold an ID without at least one side.
struct ContentRow {
    enum class SyncState { localOnly, remoteOnly, localNewer, remoteNewer, inSync, mismatch };

    std::int64_t id = 0;
    std::optional<ContentItemSummary> local;
    std::optional<ContentItemSummary> remote;

    bool operator==(const ContentRow&) const = default;

    // A slug that differs wins over equal times: the same ID may be another page.
    SyncState syncState() const;
    // The larger modification time of the two sides; a missing side counts as 0.
    std::int64_t newestModified() const;

    // The side the row shows: the local item when there is one, else the remote one.
    const ContentItemSummary* shownItem() const;
    std::string title() const;  // of the shown item; may be empty
    std::string displayTitle() const;  // title(), or "(no title)" when empty
    std::string slug() const;
    std::string status() const;
    std::string type() const;

    // "<type> \"<title>\" (ID <id>)", for history summaries.
    std::string itemLabel() const;
    std::string pushConfirmMessage() const;
    std::string pullConfirmMessage() const;

    // Joined by post ID, newest first, ties by ascending ID. A listing that names one ID
    // twice keeps its first item.
    static std::vector<ContentRow> join(const std::vector<ContentItemSummary>& local,
                                        const std::vector<ContentItemSummary>& remote);
    // The rows whose shown title or slug holds the trimmed, lower-cased query.
    static std::vector<ContentRow> filter(const std::vector<ContentRow>& rows, const std::string& searchText);
};

// Both sites' post types in one list: a type known to both shows the remote label and the
// larger count. "page" first, "post" second, the rest by name.
std::vector<ContentTypeInfo> mergeContentTypes(const std::vector<ContentTypeInfo>& local,
                                               const std::vector<ContentTypeInfo>& remote);
bool contentTypeOrder(const std::string& a, const std::string& b);

}  // namespace qvrn
