#pragma once

#include <string>
#include <vector>

namespace qvrn {

// Which parts of a site one push or pull covers.
struct SyncScope {
    bool database = false;
    bool themes = false;
    bool plugins = false;
    bool uploads = false;

    static const SyncScope all;
    static const SyncScope databaseOnly;

    // "themes", "plugins", "uploads" for the flags that are set, always in this order.
    std::vector<std::string> fileScopes() const;
    // Any of the three file flags; the database does not count.
    bool hasFiles() const { return themes || plugins || uploads; }
};

}  // namespace qvrn
