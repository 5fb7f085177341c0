#pragma once

#include "content/DriftItem.h"
#include "sync/ManifestFile.h"

#include <compare>
#include <map>
#include <string>
#include <vector>

namespace qvrn {

// Compares the plugins and themes of two wp-content manifests, one plugin or theme folder
// at a time. Pure computation over the manifests' paths and hashes.
class DriftAnalyzer {
public:
    struct ItemKey {
        DriftItem::Kind kind = DriftItem::Kind::plugin;
        std::string name;
        auto operator<=>(const ItemKey&) const = default;
    };
    using PathHashes = std::map<std::string, std::string>;  // full manifest path -> hash

    DriftAnalyzer() = delete;

    // Drifted items first, then plugins before themes, then by name ignoring case.
    static std::vector<DriftItem> analyze(const std::vector<ManifestFile>& local,
                                          const std::vector<ManifestFile>& remote);

    // Entries below "plugins/<name>" and "themes/<name>" grouped by item. Loose PHP files
    // directly in the themes folder and everything outside the two folders are left out.
    static std::map<ItemKey, PathHashes> group(const std::vector<ManifestFile>& files);

    static bool areInIncreasingOrder(const DriftItem& a, const DriftItem& b);
};

}  // namespace qvrn
