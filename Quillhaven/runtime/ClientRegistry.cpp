/*
 * Hands out SyncClients and remembers each through a weak pointer, so cancelAll can reach every
 * client still alive without keeping any of them alive. Once cancelAll has run, every later client
 * starts out cancelled.
 */
#include "runtime/ClientRegistry.h"

#include <algorithm>

namespace qvrn {

std::shared_ptr<SyncClient> ClientRegistry::makeClient(std::string remoteURL, std::string apiKey,
                                                       SyncClientOptions options) {
    auto client = std::make_shared<SyncClient>(std::move(remoteURL), std::move(apiKey), std::move(options));
    std::lock_guard lock(mutex_);
    // This check runs under the lock, so a client made at the same time as cancelAll either lands
    // in the list cancelAll copies or sees cancelled_ already set.
    if (cancelled_) client->cancel();
    // Expired entries are pruned on each creation, so the list does not grow with dead clients.
    std::erase_if(clients_, [](const auto& weak) { return weak.expired(); });
    clients_.push_back(client);
    return client;
}

void ClientRegistry::cancelAll() {
    std::vector<std::shared_ptr<SyncClient>> live;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        for (const auto& weak : clients_) {
            if (auto client = weak.lock()) live.push_back(std::move(client));
        }
    }
    // The cancel calls run after the lock is released, so the registry's mutex is not held while
    // each client cancels.
    for (const auto& client : live) client->cancel();
}

}  // namespace qvrn
