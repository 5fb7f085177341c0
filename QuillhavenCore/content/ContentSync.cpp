/*
 * Carries one content item between the local site's database, through LocalContentStore, and the
 * remote site, through SyncClient, rewriting site addresses in the payload on the way. push
 * exports the item, rewrites the local addresses to the remote one and sends it. pull fetches the
 * item, rewrites the remote address to the local one and imports it. The listing methods pass
 * straight through to the store or the client.
 */
#include "content/ContentSync.h"

#include "rewrite/SearchReplace.h"
#include "site/DockerCLI.h"
#include "sync/SyncClient.h"

#include <array>
#include <string_view>

namespace qvrn {

namespace {

constexpr std::array<std::string_view, 6> kAddressColumns = {
    "post_content", "post_excerpt", "post_content_filtered", "guid", "to_ping", "pinged",
};

}  // namespace

ContentSync::ContentSync(Site localSite, std::string remote, std::shared_ptr<SyncClient> syncClient)
    : ContentSync(std::move(localSite), std::move(remote), std::move(syncClient), DockerCLI::shared()) {}

// localStore is built from the member site, not from the moved-from parameter; this works only
// because site is declared before localStore.
ContentSync::ContentSync(Site localSite, std::string remote, std::shared_ptr<SyncClient> syncClient, DockerCLI& docker)
    : site(std::move(localSite)),
      remoteURL(std::move(remote)),
      client(std::move(syncClient)),
      localStore(std::make_shared<LocalContentStore>(site, docker)) {}

PostPayload ContentSync::rewriteURLs(const PostPayload& payload, const std::string& from, const std::string& to) {
    PostPayload rewritten = payload;
    for (const auto column : kAddressColumns) {
        const auto value = rewritten.post.find(std::string(column));
        // Columns the payload lacks are skipped, as are values without "//", since those cannot
        // hold an address.
        if (value == rewritten.post.end() || value->second.find("//") == std::string::npos) continue;
        value->second = SearchReplace::replaceURLInValue(value->second, from, to);
    }
    // Custom fields are rewritten whatever they hold, with no "//" check.
    for (auto& entry : rewritten.meta) entry.value = SearchReplace::replaceURLInValue(entry.value, from, to);
    return rewritten;
}

ContentImportResponse ContentSync::push(std::int64_t itemID, bool backup) const {
    const auto remote = SearchReplace::withoutTrailingSlashes(remoteURL);
    auto payload = localStore->exportItem(itemID);
    payload = rewriteURLs(payload, site.localURL(), remote);
    // Content saved while browsing the local site over TLS holds the secure address; it
    // must not reach the remote site either.
    payload = rewriteURLs(payload, site.secureURL(), remote);
    return client->pushContentItem(payload, backup);
}

void ContentSync::pull(std::int64_t itemID) const {
    auto payload = client->fetchContentItem(itemID);
    // The payload's own site_url is used when it is non-empty, and the stored remote address
    // otherwise; trailing slashes are stripped in both cases.
    const auto from = SearchReplace::withoutTrailingSlashes(payload.site_url.empty() ? remoteURL : payload.site_url);
    payload = rewriteURLs(payload, from, site.localURL());
    localStore->importItem(payload);
}

std::vector<ContentTypeInfo> ContentSync::localTypes() const { return localStore->listTypes(); }

std::vector<ContentTypeInfo> ContentSync::remoteTypes() const { return client->fetchContentTypes().types; }

std::vector<ContentItemSummary> ContentSync::localItems(const std::string& type) const {
    // Capped at 500 items.
    return localStore->listItems(type, 500);
}

std::vector<ContentItemSummary> ContentSync::remoteItems(const std::string& type) const {
    return client->listContent(type, 1, 200).items;
}

}  // namespace qvrn
