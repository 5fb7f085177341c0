/*
 * Compares two file manifests plugin by plugin and theme by theme. group turns each manifest's
 * paths into per-item maps of path to hash. analyze joins the item keys of both sides, and compare
 * counts the changed, local-only and remote-only files for each key. The result is then sorted
 * with areInIncreasingOrder. Nothing is read from disk; only the given paths and hashes are used.
 */
#include "content/DriftAnalyzer.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

namespace qvrn {

namespace {

// Splits on "/" and drops empty pieces, so "/plugins//akismet/" gives ["plugins", "akismet"] and
// an empty path gives nothing.
std::vector<std::string_view> nonEmptyParts(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The <= lets the text after the last slash count as a piece; start then moves past the end
    // and the loop stops.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Maps a path to its item: "themes/twentyx/style.css" gives theme twentyx, "plugins/hello.php"
// gives plugin hello.php, and "plugins" alone or "uploads/a.jpg" give nothing.
std::optional<DriftAnalyzer::ItemKey> keyOf(std::string_view path) {
    const auto parts = nonEmptyParts(path);
    if (parts.size() < 2) return std::nullopt;
    DriftItem::Kind kind;
    if (parts[0] == "plugins") {
        kind = DriftItem::Kind::plugin;
    } else if (parts[0] == "themes") {
        kind = DriftItem::Kind::theme;
    } else {
        return std::nullopt;
    }
    const std::string_view name = parts[1];
    // A loose file in the plugins folder is a single-file plugin; in the themes folder it
    // is only the folder's index.php guard and belongs to no theme.
    if (parts.size() == 2 && kind == DriftItem::Kind::theme && name.ends_with(".php")) {
        return std::nullopt;
    }
    return DriftAnalyzer::ItemKey{kind, std::string(name)};
}

DriftItem compare(const DriftAnalyzer::ItemKey& key, const DriftAnalyzer::PathHashes& local,
                  const DriftAnalyzer::PathHashes& remote) {
    DriftItem item;
    item.kind = key.kind;
    item.name = key.name;
    // Paths are full manifest paths, so a file matches only the same path on the other side.
    for (const auto& [path, hash] : local) {
        const auto other = remote.find(path);
        if (other == remote.end()) {
            ++item.localOnlyFiles;
        } else if (other->second != hash) {
            ++item.changedFiles;
        }
    }
    for (const auto& entry : remote) {
        if (!local.contains(entry.first)) ++item.remoteOnlyFiles;
    }
    item.localFileCount = static_cast<std::int64_t>(local.size());
    item.remoteFileCount = static_cast<std::int64_t>(remote.size());
    // A key exists only because one side had a file under it, so at most one side is empty here,
    // and the empty side decides between remoteOnly and localOnly.
    if (!local.empty() && !remote.empty()) {
        const bool differs = item.changedFiles + item.localOnlyFiles + item.remoteOnlyFiles > 0;
        item.status = differs ? DriftStatus::modified : DriftStatus::inSync;
    } else {
        item.status = local.empty() ? DriftStatus::remoteOnly : DriftStatus::localOnly;
    }
    return item;
}

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Plugin and theme folder names are ASCII in practice; other bytes compare as they are.
bool lessIgnoringCase(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Casting to unsigned char sorts bytes above 127 after the ASCII letters, whether char is
        // signed or not.
        return static_cast<unsigned char>(foldAscii(x)) < static_cast<unsigned char>(foldAscii(y));
    });
}

}  // namespace

std::map<DriftAnalyzer::ItemKey, DriftAnalyzer::PathHashes> DriftAnalyzer::group(
    const std::vector<ManifestFile>& files) {
    std::map<ItemKey, PathHashes> groups;
    for (const auto& file : files) {
        // A repeated path keeps the hash of its last entry.
        if (auto key = keyOf(file.path)) groups[*key][file.path] = file.hash;
    }
    return groups;
}

std::vector<DriftItem> DriftAnalyzer::analyze(const std::vector<ManifestFile>& local,
                                              const std::vector<ManifestFile>& remote) {
    const auto localGroups = group(local);
    const auto remoteGroups = group(remote);
    std::set<ItemKey> keys;
    for (const auto& entry : localGroups) keys.insert(entry.first);
    for (const auto& entry : remoteGroups) keys.insert(entry.first);

    // Empty map passed for the side that has no files under a key.
    static const PathHashes none;
    std::vector<DriftItem> items;
    items.reserve(keys.size());
    for (const auto& key : keys) {
        const auto l = localGroups.find(key);
        const auto r = remoteGroups.find(key);
        items.push_back(
            compare(key, l == localGroups.end() ? none : l->second, r == remoteGroups.end() ? none : r->second));
    }
    // Stable over the key order, so names equal but for case still come out the same way
    // every time.
    std::stable_sort(items.begin(), items.end(), areInIncreasingOrder);
    return items;
}

bool DriftAnalyzer::areInIncreasingOrder(const DriftItem& a, const DriftItem& b) {
    const bool aInSync = a.status == DriftStatus::inSync;
    const bool bInSync = b.status == DriftStatus::inSync;
    // Items of any drifted status sort before in-sync ones, and within each of those two sets
    // plugins come before themes.
    if (aInSync != bInSync) return !aInSync;
    if (a.kind != b.kind) return a.kind == DriftItem::Kind::plugin;
    return lessIgnoringCase(a.name, b.name);
}

}  // namespace qvrn
