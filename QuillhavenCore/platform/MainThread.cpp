/*
 * Holds one process-wide dispatcher behind a mutex and routes each run() call through it.
 */
#include "platform/MainThread.h"

#include <memory>
#include <mutex>

namespace qvrn {

namespace {

std::mutex dispatcherMutex;
std::shared_ptr<const MainThread::Dispatcher> installed;

}  // namespace

void MainThread::run(const std::function<void()>& function) {
    // The dispatcher is copied out under the lock and called outside it. A dispatcher or function
    // that calls setDispatcher therefore does not deadlock, and replacing the dispatcher meanwhile
    // cannot destroy the one in use.
    std::shared_ptr<const Dispatcher> dispatcher;
    {
        std::lock_guard lock(dispatcherMutex);
        dispatcher = installed;
    }
    if (dispatcher && *dispatcher) {
        (*dispatcher)(function);
    } else {
        function();
    }
}

void MainThread::setDispatcher(Dispatcher dispatcher) {
    std::lock_guard lock(dispatcherMutex);
    installed = dispatcher ? std::make_shared<const Dispatcher>(std::move(dispatcher)) : nullptr;
}

}  // namespace qvrn
