#include "runtime/RunInPool.h"

namespace qvrn {

QThreadPool& workPool() {
    // Deliberately never deleted: a pool's destructor waits for its threads, and quitting
    // must not wait for a transfer or a child process.
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(64);
        created->setExpiryTimeout(30'000);
        return created;
    }();
    return *pool;
}

}  // namespace qvrn
