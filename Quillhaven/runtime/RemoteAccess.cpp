/*
 * Builds a SyncClient, or a ContentSync around one, for a site's remote connection, reading its
 * API key from the keyring and registering the client so that cancelling every client reaches it.
 */
#include "runtime/RemoteAccess.h"

#include "runtime/ClientRegistry.h"
#include "site/KeychainHelper.h"
#include "sync/SyncError.h"

namespace qvrn {

std::shared_ptr<SyncClient> RemoteAccess::makeClient(const Site& site, ClientRegistry& clients) {
    if (!site.remoteSyncConfig) throw SyncError::noAPIKey();
    const RemoteSyncConfig& config = *site.remoteSyncConfig;
    std::string key = KeychainHelper::read(config.apiKeyRef);
    return clients.makeClient(config.remoteURL, std::move(key));
}

ContentSync RemoteAccess::makeContentSync(const Site& site, ClientRegistry& clients, DockerCLI& docker) {
    auto client = makeClient(site, clients);
    // makeClient has already thrown when remoteSyncConfig is empty, so the dereference here only
    // runs with a connection.
    return ContentSync(site, site.remoteSyncConfig->remoteURL, std::move(client), docker);
}

}  // namespace qvrn
