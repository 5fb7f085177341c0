#pragma once

#include "content/ContentSync.h"
#include "runtime/RunInPool.h"
#include "site/Site.h"

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace qvrn {

class ClientRegistry;
class DockerCLI;
class SyncClient;

// What every remote operation of the views does first: the site's connection, its API key
// from the keyring and a fresh client for this one operation, all on the worker that then
// uses the client. Blocking (the keyring may wait on D-Bus): call on a worker.
struct RemoteAccess {
    // Throws SyncError::noAPIKey without a connection, the KeychainError of the read.
    static std::shared_ptr<SyncClient> makeClient(const Site& site, ClientRegistry& clients);
    static ContentSync makeContentSync(const Site& site, ClientRegistry& clients, DockerCLI& docker);

    // Runs `second` on the work pool while `first` runs on this thread, and returns both
    // results. When `first` fails, `cancelSecond` runs, the second's end is awaited and its
    // outcome dropped, and the first's error is thrown; otherwise the second's error, if any.
    template <class First, class Second>
    static auto concurrently(First first, Second second, const std::function<void()>& cancelSecond) {
        auto pending = startInPool(std::move(second));
        auto firstResult = [&] {
            try {
                return first();
            } catch (...) {
                if (cancelSecond) cancelSecond();
                pending.waitForFinished();
                throw;
            }
        }();
        auto secondResult = pending.result();
        if (!secondResult.ok()) std::rethrow_exception(secondResult.error()->exception);
        return std::pair(std::move(firstResult), std::move(secondResult.value()));
    }

    // Runs `second` on the work pool while `first` runs on this thread, and returns the
    // outcome of each: a failure of one leaves the other to end and keeps what it gave.
    template <class First, class Second>
    static auto bothOutcomes(First first, Second second) {
        auto pending = startInPool(std::move(second));
        using FirstResult = TaskResult<std::invoke_result_t<First&>>;
        FirstResult firstResult;
        try {
            firstResult = FirstResult::success(first());
        } catch (...) {
            firstResult = FirstResult::failure(TaskError::current());
        }
        return std::pair(std::move(firstResult), pending.result());
    }
};

}  // namespace qvrn
