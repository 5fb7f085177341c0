#pragma once

#include "sync/SyncClient.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvrn {

// Every SyncClient the application makes comes from here, so that quitting can cancel the
// calls in flight of all of them. Clients stay owned by the operations that use them.
class ClientRegistry {
public:
    std::shared_ptr<SyncClient> makeClient(std::string remoteURL, std::string apiKey, SyncClientOptions options = {});

    // Cancels every live client, and every client made later at once.
    void cancelAll();

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<SyncClient>> clients_;
    bool cancelled_ = false;
};

}  // namespace qvrn
