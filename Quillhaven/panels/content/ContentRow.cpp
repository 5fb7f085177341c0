/*
 * Builds the content browser's rows and the merged post-type list. join pairs the two sites'
 * listings by post ID into rows sorted newest first, and filter narrows those rows by a
 * case-insensitive search of title and slug. Each row derives its sync state, the side it shows
 * and its confirmation texts from the items it holds. mergeContentTypes and contentTypeOrder
 * combine and order the two sites' type lists. None of these functions keeps state between calls.
 */
#include "panels/content/ContentRow.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <map>
#include <set>

namespace qvrn {

namespace {

// Spaces and tabs, including the other Unicode space separators, but not line breaks.
bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// Moves inward from both ends past blanks only: "\t page " gives "page". Unlike QString::trimmed,
// a leading or trailing line break stays in the text.
QString trimmedBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start))) ++start;
    while (end > start && isBlank(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

// The pointers point into `items`, so the table is only usable while that vector lives unchanged;
// join copies the items out before returning.
std::map<std::int64_t, const ContentItemSummary*> byID(const std::vector<ContentItemSummary>& items) {
    std::map<std::int64_t, const ContentItemSummary*> table;
    for (const auto& item : items) table.emplace(item.id, &item);  // emplace keeps the first
    return table;
}

}  // namespace

// The missing-side checks come first, and the slug check comes before the times. Example: local
// modified 200 and remote 150 with equal slugs gives localNewer.
ContentRow::SyncState ContentRow::syncState() const {
    if (!local) return SyncState::remoteOnly;
    if (!remote) return SyncState::localOnly;
    if (local->slug != remote->slug) return SyncState::mismatch;
    if (local->modified_gmt == remote->modified_gmt) return SyncState::inSync;
    return local->modified_gmt > remote->modified_gmt ? SyncState::localNewer : SyncState::remoteNewer;
}

// The 0 floor also applies to a single side whose time is negative.
std::int64_t ContentRow::newestModified() const {
    return std::max(local ? local->modified_gmt : 0, remote ? remote->modified_gmt : 0);
}

// The pointer points into this row's own optional, so it is invalid once the row is destroyed or
// that side is reassigned.
const ContentItemSummary* ContentRow::shownItem() const {
    if (local) return &*local;
    if (remote) return &*remote;
    return nullptr;
}

std::string ContentRow::title() const { return shownItem() ? shownItem()->title : std::string(); }

std::string ContentRow::displayTitle() const {
    const std::string text = title();
    return text.empty() ? "(no title)" : text;
}

std::string ContentRow::slug() const { return shownItem() ? shownItem()->slug : std::string(); }
std::string ContentRow::status() const { return shownItem() ? shownItem()->status : std::string(); }
std::string ContentRow::type() const { return shownItem() ? shownItem()->type : std::string(); }

// Uses the raw title, so an untitled page with ID 42 reads: page "" (ID 42).
std::string ContentRow::itemLabel() const { return type() + " \"" + title() + "\" (ID " + std::to_string(id) + ")"; }

// Names the remote item's title and slug, since those are what gets overwritten.
std::string ContentRow::pushConfirmMessage() const {
    if (!remote) return "This will create the item on the remote site.";
    return "This will overwrite \"" + remote->title + "\" (" + remote->slug +
           ") on the remote site with your local version. A backup of the remote item will be created first.";
}

std::string ContentRow::pullConfirmMessage() const {
    if (local) return "This will overwrite your local version with the remote one.";
    return "This will create the item on your local site.";
}

// Example: local IDs {3, 7} and remote IDs {7, 9} make the ID set {3, 7, 9}, and row 7 gets both
// sides. The set iterates in ascending order, which is what the stable sort relies on. The items
// are copied into the rows, so the rows outlive both listings.
std::vector<ContentRow> ContentRow::join(const std::vector<ContentItemSummary>& local,
                                         const std::vector<ContentItemSummary>& remote) {
    const auto locals = byID(local);
    const auto remotes = byID(remote);
    std::set<std::int64_t> ids;
    for (const auto& [id, item] : locals) ids.insert(id);
    for (const auto& [id, item] : remotes) ids.insert(id);

    std::vector<ContentRow> rows;
    rows.reserve(ids.size());
    for (const std::int64_t id : ids) {
        ContentRow row{id, std::nullopt, std::nullopt};
        if (const auto found = locals.find(id); found != locals.end()) row.local = *found->second;
        if (const auto found = remotes.find(id); found != remotes.end()) row.remote = *found->second;
        rows.push_back(std::move(row));
    }
    // Ascending IDs going in, so equal times keep that order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ContentRow& a, const ContentRow& b) { return a.newestModified() > b.newestModified(); });
    return rows;
}

// An empty or blank-only query returns every row as a copy. Only the shown side is searched, so
// the remote slug of a row that has a local item is never matched. Example: " About " becomes
// "about" and matches the title "About Us".
std::vector<ContentRow> ContentRow::filter(const std::vector<ContentRow>& rows, const std::string& searchText) {
    const QString query = trimmedBlanks(QString::fromStdString(searchText)).toLower();
    if (query.isEmpty()) return rows;
    std::vector<ContentRow> passing;
    for (const auto& row : rows) {
        if (QString::fromStdString(row.title()).toLower().contains(query) ||
            QString::fromStdString(row.slug()).toLower().contains(query)) {
            passing.push_back(row);
        }
    }
    return passing;
}

// Rank 0 for "page", 1 for "post" and 2 for everything else, so "post" sorts before "book". Names
// of equal rank compare by NFC code points. Composed and decomposed spellings therefore compare
// equal, and the order is by code point rather than by locale.
bool contentTypeOrder(const std::string& a, const std::string& b) {
    const auto rank = [](const std::string& name) { return name == "page" ? 0 : name == "post" ? 1 : 2; };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    const QString left = QString::fromStdString(a).normalized(QString::NormalizationForm_C);
    const QString right = QString::fromStdString(b).normalized(QString::NormalizationForm_C);
    return left.toUcs4() < right.toUcs4();
}

// The remote list is applied after the local one, so its label replaces the local label, and the
// count is the larger of the two. Example: local "page" with count 12 and remote "page" with count
// 9 give count 12 under the remote label. A duplicate name within the local list keeps the last
// entry. The map's byte order is then replaced by contentTypeOrder.
std::vector<ContentTypeInfo> mergeContentTypes(const std::vector<ContentTypeInfo>& local,
                                               const std::vector<ContentTypeInfo>& remote) {
    std::map<std::string, ContentTypeInfo> table;
    for (const auto& type : local) table[type.name] = type;
    for (const auto& type : remote) {
        const auto found = table.find(type.name);
        const std::int64_t known = found == table.end() ? 0 : found->second.count;
        table[type.name] = ContentTypeInfo{type.name, type.label, std::max(type.count, known)};
    }
    std::vector<ContentTypeInfo> merged;
    for (auto& [name, type] : table) merged.push_back(std::move(type));
    std::sort(merged.begin(), merged.end(),
              [](const ContentTypeInfo& a, const ContentTypeInfo& b) { return contentTypeOrder(a.name, b.name); });
    return merged;
}

}  // namespace qvrn
