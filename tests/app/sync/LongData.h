#pragma once

// The long data that the sync views must show at the smallest window: a site name of 108
// characters and a history error of 430 (the address of the remote is made long by each test).

#include "site/Site.h"
#include "sync/SyncHistoryStore.h"

#include <string>

namespace qvrn::test {

inline const std::string longSiteName =
    "Northern Lights Photography Collective and Seasonal Workshop Bookings for the Extended Family Archive 2026";

// A failed push of wp-content whose error names a deep remote folder.
inline void appendLongFailedPush(const Site& site, const std::string& remoteURL) {
    std::string error = "Remote returned HTTP 500 while writing the uploaded bundle to /var/www/html/wp-content/";
    while (error.size() < 430) error += "very-long-folder-name/";
    SyncHistoryStore::shared().append(
        SyncHistoryEntry::make(SyncOperationKind::filesPush, "Pushed wp-content to " + remoteURL, std::nullopt, false,
                               error.substr(0, 430)),
        site);
}

}  // namespace qvrn::test
