#pragma once

#include "content/ContentSync.h"
#include "site/Site.h"

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace qvrn {

class ClientRegistry;
class DockerCLI;
class SyncClient;

// What every remote operation of the content views does first: the site's connection, its
// API key from the keyring and a fresh client for this one operation. Blocking (the
// keyring may wait on D-Bus): call on a worker.
struct RemoteAccess {
    // Throws SyncError::noAPIKey without a connection, the KeychainError of the read.
    static std::shared_ptr<SyncClient> makeClient(const Site& site, ClientRegistry& clients);
    static ContentSync makeContentSync(const Site& site, ClientRegistry& clients, DockerCLI& docker);

    // Runs `second` on its own thread while `first` runs on this one, and returns both
    // results. When `first` fails, `cancelSecond` runs, the second's end is awaited and its
    // outcome dropped, and the first's error is thrown; otherwise the second's error, if any.
    template <class First, class Second>
    static auto both(First first, Second second, const std::function<void()>& cancelSecond) {
        auto pending = std::async(std::launch::async, std::move(second));
        try {
            auto firstResult = first();
            return std::pair(std::move(firstResult), pending.get());
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (cancelSecond) cancelSecond();
            try {
                pending.get();
            } catch (...) {
            }
            std::rethrow_exception(error);
        }
    }
};

}  // namespace qvrn
