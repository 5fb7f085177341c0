#pragma once

#include "content/LocalContentStore.h"
#include "site/Site.h"
#include "sync/ContentImportResponse.h"
#include "sync/ContentItemSummary.h"
#include "sync/ContentTypeInfo.h"
#include "sync/PostPayload.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvrn {

class DockerCLI;
class SyncClient;

// Moves one content item with its custom fields and terms between a local site and its
// remote site, rewriting the site address inside it on the way. A value made for one
// operation; copies share the client and the local store.
struct ContentSync {
    Site site;
    std::string remoteURL;  // as stored in the site's remote connection
    std::shared_ptr<SyncClient> client;
    std::shared_ptr<LocalContentStore> localStore;

    ContentSync(Site site, std::string remoteURL, std::shared_ptr<SyncClient> client);
    ContentSync(Site site, std::string remoteURL, std::shared_ptr<SyncClient> client, DockerCLI& docker);

    // Exports the local item, rewrites the local addresses to the remote one and sends it.
    ContentImportResponse push(std::int64_t itemID, bool backup) const;
    // Fetches the remote item, rewrites its site's address to the local one and imports it
    // under the same ID.
    void pull(std::int64_t itemID) const;

    // The six post columns that hold addresses (when they hold "//") and every custom field;
    // titles, terms and site_url stay as they are.
    static PostPayload rewriteURLs(const PostPayload& payload, const std::string& from, const std::string& to);

    std::vector<ContentTypeInfo> localTypes() const;
    std::vector<ContentTypeInfo> remoteTypes() const;
    std::vector<ContentItemSummary> localItems(const std::string& type) const;
    // The first page, up to 200 items.
    std::vector<ContentItemSummary> remoteItems(const std::string& type) const;
};

}  // namespace qvrn
