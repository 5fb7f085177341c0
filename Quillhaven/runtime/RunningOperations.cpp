#include "runtime/RunningOperations.h"

#include <QMetaObject>

namespace qvrn {

struct RunningOperations::Shared {
    std::mutex mutex;
    std::map<std::uint64_t, Operation> operations;  // by id, ids rise with time
    std::uint64_t nextID = 0;
    bool cancelled = false;
    RunningOperations* owner = nullptr;  // cleared under the mutex when the registry goes

    // The signal is posted, never emitted here: a ticket may end on a worker thread.
    void end(std::uint64_t id) {
        std::lock_guard lock(mutex);
        if (operations.erase(id) == 0 || owner == nullptr) return;
        QMetaObject::invokeMethod(owner, &RunningOperations::changed, Qt::QueuedConnection);
    }
};

RunningOperations::RunningOperations(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
}

RunningOperations::~RunningOperations() {
    std::lock_guard lock(shared_->mutex);
    shared_->owner = nullptr;
}

RunningOperations::Ticket RunningOperations::begin(Operation operation) {
    std::function<void()> cancelNow;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(shared_->mutex);
        id = shared_->nextID++;
        if (shared_->cancelled) cancelNow = operation.cancel;
        shared_->operations.emplace(id, std::move(operation));
    }
    emit changed();
    if (cancelNow) cancelNow();
    std::weak_ptr<Shared> weak = shared_;
    // Points at the registry's state only to be non-null; the deleter ends the entry.
    return {static_cast<const void*>(shared_.get()), [weak, id](const void*) {
                if (auto shared = weak.lock()) shared->end(id);
            }};
}

std::vector<RunningOperations::Operation> RunningOperations::operations() const {
    std::lock_guard lock(shared_->mutex);
    std::vector<Operation> list;
    for (const auto& [id, operation] : shared_->operations) list.push_back(operation);
    return list;
}

bool RunningOperations::isEmpty() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->operations.empty();
}

void RunningOperations::cancelAll() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->cancelled = true;
        for (const auto& [id, operation] : shared_->operations) {
            if (operation.cancel) hooks.push_back(operation.cancel);
        }
    }
    // Outside the lock: a hook may end its own operation at once.
    for (const auto& hook : hooks) hook();
}

QString RunningOperations::describe(const Operation& operation) {
    const QString site = QString::fromStdString(operation.siteName);
    switch (operation.kind) {
    case Kind::push:
        return QStringLiteral("Pushing \"%1\": the push is cancelled; the remote keeps its backup.").arg(site);
    case Kind::pull:
        return QStringLiteral("Pulling into \"%1\": the pull is cancelled; the local database stays whole.").arg(site);
    case Kind::itemTransfer:
        return QStringLiteral("Transferring an item of \"%1\": the transfer is cancelled.").arg(site);
    case Kind::import: return QStringLiteral("Importing a package into \"%1\": the import is let finish.").arg(site);
    case Kind::creation:
        return QStringLiteral("Creating \"%1\": the creation is undone, so it can be created again.").arg(site);
    case Kind::start: return QStringLiteral("Starting \"%1\": the start is let finish.").arg(site);
    case Kind::stop: return QStringLiteral("Stopping \"%1\": the stop is let finish.").arg(site);
    case Kind::deletion: return QStringLiteral("Deleting \"%1\": the deletion is let finish.").arg(site);
    }
    return site;
}

}  // namespace qvrn
