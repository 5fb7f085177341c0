/*
 * Keeps a thread-safe list of the operations in flight, keyed by a rising id, and answers the
 * views' questions about them: whether a site's database or files are busy, why a new operation
 * must wait, and what stopping each one would leave behind. begin records an operation and returns
 * a Ticket whose last copy ends it; end ends it earlier. cancelAll and cutOffAll run each entry's
 * hook and latch, so entries begun afterwards get the hook at once. Tickets reach the shared state
 * only through a weak pointer, so a ticket may outlive the registry.
 */
#include "runtime/RunningOperations.h"

#include <QMetaObject>

namespace qvrn {

// Held strongly by the registry, and briefly by a ticket's deleter while it ends an entry; its
// mutex guards every field.
struct RunningOperations::Shared {
    std::mutex mutex;
    std::map<std::uint64_t, Operation> operations;  // by id, ids rise with time
    std::uint64_t nextID = 0;
    bool cancelled = false;
    bool cutOff = false;
    RunningOperations* owner = nullptr;  // cleared under the mutex when the registry goes

    // Raises `flag`, so that later entries run their hook at once, and returns the hooks of
    // the entries there now: they run outside the lock, as a hook may end its own operation.
    std::vector<std::function<void()>> raise(bool Shared::*flag, std::function<void()> Operation::*hook) {
        std::lock_guard lock(mutex);
        // The flag is raised in the same lock as the snapshot, so an entry begun concurrently is
        // either in this snapshot or sees the flag in begin, exactly one of the two.
        this->*flag = true;
        std::vector<std::function<void()>> hooks;
        for (const auto& [id, operation] : operations) {
            // Hooks are copied, so they stay callable after the lock is released or the entry
            // ends.
            if (operation.*hook) hooks.push_back(operation.*hook);
        }
        return hooks;
    }

    // The signal is posted, never emitted here: a ticket may end on a worker thread.
    void end(std::uint64_t id) {
        std::lock_guard lock(mutex);
        // An id already erased by RunningOperations::end posts nothing, so each entry signals its
        // end once; with the registry gone, owner is null and nothing is posted.
        if (operations.erase(id) == 0 || owner == nullptr) return;
        QMetaObject::invokeMethod(owner, &RunningOperations::changed, Qt::QueuedConnection);
    }
};

RunningOperations::RunningOperations(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
}

RunningOperations::~RunningOperations() {
    // Clearing owner under the mutex means a ticket dropped on another thread after this point
    // erases its entry without posting to the destroyed object.
    std::lock_guard lock(shared_->mutex);
    shared_->owner = nullptr;
}

RunningOperations::Ticket RunningOperations::begin(Operation operation) {
    std::function<void()> cancelNow;
    std::function<void()> cutOffNow;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(shared_->mutex);
        // Ids start at 0 and only rise, so map order is begin order; e.g. the third begin gets id
        // 2.
        id = shared_->nextID++;
        if (shared_->cancelled) cancelNow = operation.cancel;
        if (shared_->cutOff) cutOffNow = operation.cutOff;
        shared_->operations.emplace(id, std::move(operation));
    }
    emit changed();
    // Hooks due from an earlier cancelAll or cutOffAll were copied under the lock but run only
    // now, after the lock is released and after changed is emitted.
    if (cancelNow) cancelNow();
    if (cutOffNow) cutOffNow();
    // The deleter captures only a weak pointer, so a ticket kept after the registry is gone just
    // frees its id.
    std::weak_ptr<Shared> weak = shared_;
    // Holds the entry's id, for end(); the deleter ends the entry.
    return {static_cast<const void*>(new std::uint64_t(id)), [weak](const void* held) {
                const auto* entry = static_cast<const std::uint64_t*>(held);
                // Finds nothing to erase when end(ticket) already removed the entry.
                if (auto shared = weak.lock()) shared->end(*entry);
                delete entry;
            }};
}

// Ends the entry without waiting for the ticket's last copy; a null ticket is ignored, and a
// repeated call erases and emits nothing.
void RunningOperations::end(const Ticket& ticket) {
    if (!ticket) return;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->operations.erase(*static_cast<const std::uint64_t*>(ticket.get())) == 0) return;
    }
    emit changed();
}

// Copies in id order, so callers search them without holding the lock while entries begin or end.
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

// The earliest-begun operation of the site that touches its database through a push, pull or
// import step; any other kind with database set does not count.
std::optional<RunningOperations::Operation> RunningOperations::databaseOperationOf(const std::string& siteID) const {
    for (Operation& operation : operations()) {
        if (operation.siteID != siteID || !operation.database) continue;
        switch (operation.kind) {
        case Kind::push:
        case Kind::pull:
        case Kind::importCreation:
        case Kind::importWait:
        case Kind::import: return std::move(operation);
        default: break;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> RunningOperations::movingItemOf(const std::string& siteID) const {
    for (const Operation& operation : operations()) {
        if (operation.siteID == siteID && operation.kind == Kind::itemTransfer) return operation.item;
    }
    return std::nullopt;
}

bool RunningOperations::runsSiteAction(const std::string& siteID) const {
    for (const Operation& operation : operations()) {
        if (operation.siteID != siteID) continue;
        if (operation.kind == Kind::start || operation.kind == Kind::stop || operation.kind == Kind::deletion) {
            return true;
        }
    }
    return false;
}

bool RunningOperations::runsCommand(const std::string& siteID) const {
    for (const Operation& operation : operations()) {
        if (operation.siteID == siteID && operation.kind == Kind::command) return true;
    }
    return false;
}

namespace {

bool isImport(RunningOperations::Kind kind) {
    using Kind = RunningOperations::Kind;
    return kind == Kind::importCreation || kind == Kind::importWait || kind == Kind::import;
}

// A files push only reads wp-content: it writes nothing another run could meet.
bool writesFiles(const RunningOperations::Operation& operation) {
    return operation.files && (operation.kind == RunningOperations::Kind::pull || isImport(operation.kind));
}

}  // namespace

// Returns the first reason found, database before files, or nullopt when nothing running meets the
// needs; e.g. needs.database against a running database pull gives "A database pull of this site
// is running: its database can be pushed, pulled or imported once that has finished."
std::optional<QString> RunningOperations::whyWaits(const std::string& siteID, Needs needs) const {
    if (needs.database) {
        if (const auto running = databaseOperationOf(siteID)) {
            const QString after =
                QStringLiteral(": its database can be pushed, pulled or imported once that has finished.");
            switch (running->kind) {
            case Kind::push: return QStringLiteral("A database push of this site is running") + after;
            case Kind::pull: return QStringLiteral("A database pull of this site is running") + after;
            // Only import kinds reach this, since databaseOperationOf returns no other kind but
            // push and pull.
            default: return QStringLiteral("A package is being imported into this site") + after;
            }
        }
        // An item transfer blocks the database too, though databaseOperationOf does not count it.
        for (const Operation& operation : operations()) {
            if (operation.siteID == siteID && operation.kind == Kind::itemTransfer) {
                return whyDatabaseWaits(operation.siteName);
            }
        }
    }
    if (needs.writesFiles) {
        for (const Operation& operation : operations()) {
            // A files push never matches here, so it does not hold up a files pull or import.
            if (operation.siteID != siteID || !writesFiles(operation)) continue;
            const QString after =
                QStringLiteral(": its wp-content files can be pulled or imported once that has finished.");
            return (operation.kind == Kind::pull
                        ? QStringLiteral("A pull of this site's files is running")
                        : QStringLiteral("A package's files are being imported into this site")) +
                   after;
        }
    }
    return std::nullopt;
}

// Any kind other than push or pull is worded as an import.
QString RunningOperations::whyItemsWait(const Operation& operation) {
    const QString after = QStringLiteral(": pages and posts can be pushed or pulled again once it has finished.");
    switch (operation.kind) {
    case Kind::push: return QStringLiteral("The site's database is being pushed to the remote") + after;
    case Kind::pull: return QStringLiteral("The site's database is being pulled from the remote") + after;
    default: return QStringLiteral("A package is being imported into the site") + after;
    }
}

// E.g. siteName "Blog" gives a text starting: A page or post of "Blog".
QString RunningOperations::whyDatabaseWaits(const std::string& siteName) {
    return QStringLiteral(
               "A page or post of \"%1\" is being pushed or pulled: the database can be pushed, pulled or "
               "imported once that has finished.")
        .arg(QString::fromStdString(siteName));
}

// Hooks run after raise has released the lock; the flag stays raised, so every operation begun
// later is cancelled inside begin.
void RunningOperations::cancelAll() {
    for (const auto& hook : shared_->raise(&Shared::cancelled, &Operation::cancel)) hook();
}

// Same as cancelAll for the cutOff hooks; the two latches are independent, and one entry may get
// both hooks.
void RunningOperations::cutOffAll() {
    for (const auto& hook : shared_->raise(&Shared::cutOff, &Operation::cutOff)) hook();
}

namespace {

using Phase = SyncProgress::Phase;

// Where a transfer stands: before its database left (or arrived), while the database is
// written, in its file step, or done.
enum class TransferStage { beforeDatabase, writingDatabase, files, ending };

// An operation without a progress counts as idle, so before its database.
TransferStage stageOf(const RunningOperations::Operation& operation, bool push) {
    const Phase phase = operation.progress ? operation.progress->phase() : Phase::idle;
    switch (phase) {
    case Phase::idle:
    case Phase::connecting:
    case Phase::exportingDatabase: return TransferStage::beforeDatabase;
    // A push uploads in its last database phase; a pull's download is over once it rewrites.
    case Phase::rewritingURLs: return push ? TransferStage::beforeDatabase : TransferStage::writingDatabase;
    case Phase::importingDatabase: return TransferStage::writingDatabase;
    case Phase::buildingManifest:
    case Phase::syncingFiles:
    case Phase::verifyingFiles: return TransferStage::files;
    case Phase::complete:
    case Phase::failed: return TransferStage::ending;
    }
    return TransferStage::beforeDatabase;
}

// A push without the database only moves files, so its text ignores the stage.
QString describePush(const RunningOperations::Operation& operation, const QString& site) {
    if (!operation.database) {
        return QStringLiteral("Pushing files of \"%1\": the push is cancelled; files already sent stay on the remote.")
            .arg(site);
    }
    switch (stageOf(operation, true)) {
    case TransferStage::beforeDatabase:
        return QStringLiteral("Pushing \"%1\": the push is cancelled before the database reaches the remote.")
            .arg(site);
    case TransferStage::writingDatabase:
        return QStringLiteral(
                   "Pushing \"%1\": the database upload is cancelled; the remote keeps the backup it made first.")
            .arg(site);
    case TransferStage::files:
        return QStringLiteral(
                   "Pushing \"%1\": the database is pushed; the file push is cancelled and files already sent stay "
                   "on the remote.")
            .arg(site);
    case TransferStage::ending: break;
    }
    return QStringLiteral("Pushing \"%1\": the push is ending.").arg(site);
}

// Once the swap of the imported tables is sent, a stop no longer keeps the old database.
bool swappedIn(const RunningOperations::Operation& operation) {
    return operation.progress && operation.progress->databaseSwapped();
}

// Like describePush, except that in the database-writing stage the text depends on whether the
// imported tables were swapped in.
QString describePull(const RunningOperations::Operation& operation, const QString& site) {
    if (!operation.database) {
        return QStringLiteral("Pulling files into \"%1\": the pull is cancelled; files already pulled stay.").arg(site);
    }
    switch (stageOf(operation, false)) {
    case TransferStage::beforeDatabase:
        return QStringLiteral("Pulling into \"%1\": the pull is cancelled; the local database stays as it was.")
            .arg(site);
    case TransferStage::writingDatabase:
        if (swappedIn(operation)) {
            return QStringLiteral(
                       "Pulling into \"%1\": the pulled database is being put in place; the import is let finish.")
                .arg(site);
        }
        return QStringLiteral(
                   "Pulling into \"%1\": the database import is stopped; the local database stays as it was.")
            .arg(site);
    case TransferStage::files:
        return QStringLiteral(
                   "Pulling into \"%1\": the database is pulled; the file pull is cancelled and files already pulled "
                   "stay.")
            .arg(site);
    case TransferStage::ending: break;
    }
    return QStringLiteral("Pulling into \"%1\": the pull is ending.").arg(site);
}

}  // namespace

// Push, pull and import read their progress; every other kind depends only on its kind, site name
// and command.
QString RunningOperations::describe(const Operation& operation) {
    const QString site = QString::fromStdString(operation.siteName);
    switch (operation.kind) {
    case Kind::push: return describePush(operation, site);
    case Kind::pull: return describePull(operation, site);
    case Kind::itemTransfer:
        return QStringLiteral("Transferring an item of \"%1\": the transfer is cancelled.").arg(site);
    case Kind::importCreation:
        return QStringLiteral("Creating \"%1\" for an import: the creation is undone; nothing is imported.").arg(site);
    case Kind::importWait:
        return QStringLiteral(
                   "Waiting for the new site \"%1\" to start before an import: nothing is imported; the site stays "
                   "in your list.")
            .arg(site);
    case Kind::import:
        if (swappedIn(operation)) {
            return QStringLiteral(
                       "Importing a package into \"%1\": its database is being put in place; the import is let "
                       "finish.")
                .arg(site);
        }
        return QStringLiteral(
                   "Importing a package into \"%1\": its database import is stopped; the site's database "
                   "stays as it was.")
            .arg(site);
    case Kind::creation:
        return QStringLiteral("Creating \"%1\": the creation is undone, so it can be created again.").arg(site);
    case Kind::start: return QStringLiteral("Starting \"%1\": the start is let finish.").arg(site);
    case Kind::stop: return QStringLiteral("Stopping \"%1\": the stop is let finish.").arg(site);
    case Kind::deletion: return QStringLiteral("Deleting \"%1\": the deletion is let finish.").arg(site);
    case Kind::command:
        // %3 is commandGrace.count(), shown as seconds; e.g. a grace of 10 gives "for up to 10
        // seconds".
        return QStringLiteral(
                   "Running \"wp %1\" in \"%2\": the command is let finish for up to %3 seconds, then stopped.")
            .arg(QString::fromStdString(operation.command), site, QString::number(commandGrace.count()));
    }
    return site;
}

// Collects each distinct text describe can give for this operation by describing copies of it with
// a made-up progress at each stage.
QStringList RunningOperations::describeEveryStage(const Operation& operation) {
    std::vector<Kind> kinds{operation.kind};
    // The import steps after the operation's own are described too; e.g. importCreation yields up
    // to four lines: one each for creation and wait, two for the import.
    if (operation.kind == Kind::importCreation) kinds = {Kind::importCreation, Kind::importWait, Kind::import};
    if (operation.kind == Kind::importWait) kinds = {Kind::importWait, Kind::import};
    static constexpr Phase everyPhase[] = {Phase::idle,
                                           Phase::connecting,
                                           Phase::exportingDatabase,
                                           Phase::importingDatabase,
                                           Phase::rewritingURLs,
                                           Phase::buildingManifest,
                                           Phase::syncingFiles,
                                           Phase::verifyingFiles,
                                           Phase::complete,
                                           Phase::failed};
    QStringList lines;
    Operation stage = operation;
    for (const Kind kind : kinds) {
        stage.kind = kind;
        // Each kind is tried unswapped and swapped in every listed phase, 20 combinations; for a
        // database push only four texts differ.
        for (const bool swapped : {false, true}) {
            for (const Phase phase : everyPhase) {
                // A progress of its own at each stage: the operation's own one is read by its work.
                auto progress = std::make_shared<SyncProgress>();
                progress->setPhase(phase);
                if (swapped) progress->markDatabaseSwapped();
                stage.progress = std::move(progress);
                const QString line = describe(stage);
                // Duplicates are dropped in first-seen order, so lines follow the kind order,
                // unswapped before swapped, then phase order.
                if (!lines.contains(line)) lines << line;
            }
        }
    }
    return lines;
}

}  // namespace qvrn
