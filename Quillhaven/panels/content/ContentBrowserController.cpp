/*
 * Holds the state behind the Content card and runs its background work. A load lists the content
 * types on both sites in the pool, settles the selected type, then lists that type's items.
 * Generation counters and an optional shared cancel flag let stale results fall away, while
 * loadsInFlight_ still counts each one down. It watches AppState for the site's running state,
 * database replacements and running operations, and reloads or emits changed as they move. A push
 * or pull of one item goes through a confirmation or the production guard, and registers with
 * RunningOperations so that only one item of a site moves at a time.
 */
#include "panels/content/ContentBrowserController.h"

#include "content/LocalContentStore.h"
#include "kit/Confirmation.h"
#include "panels/sync/ProductionGuardSheet.h"
#include "runtime/AppState.h"
#include "runtime/RemoteAccess.h"
#include "runtime/RunInPool.h"
#include "sync/SyncClient.h"
#include "sync/SyncHistoryStore.h"

#include <QPointer>
#include <QString>

#include <exception>

namespace qvrn {

namespace {

// Lower-cases the name, then upper-cases the first character after each run of whitespace.
// "landing page" becomes "Landing Page" and "my_type" becomes "My_type".
std::string capitalisedWords(const std::string& name) {
    QString text = QString::fromStdString(name).toLower();
    bool wordStart = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            text[i] = text.at(i).toUpper();
            wordStart = false;
        }
    }
    return text.toStdString();
}

// Throws the listing's error when the remote's listing failed, the local one's first when
// both did (a failed local listing alone leaves the remote's to be shown).
template <class Local, class Remote>
void throwUnlessRemoteAnswered(const TaskResult<Local>& local, const TaskResult<Remote>& remote) {
    // If the remote answered, nothing is thrown even when the local listing failed. If only the
    // remote failed, its error is thrown; if both failed, the local error is.
    if (remote.ok()) return;
    std::rethrow_exception(local.ok() ? remote.error()->exception : local.error()->exception);
}

}  // namespace

ContentBrowserController::ContentBrowserController(AppState& appState, const Site& site, QObject* parent)
    : QObject(parent), appState_(appState), site_(site) {
    // This is the baseline; the handler below reacts only to a change between running and not
    // running.
    wasRunning_ = isRunning();
    connect(&appState_, &AppState::siteStatusesChanged, this, [this](const QString& id) {
        if (id.toStdString() != site_.id) return;
        const bool running = isRunning();
        if (running == wasRunning_) return;
        wasRunning_ = running;
        // The automatic load of the previous state is superseded; its results are dropped.
        // A Refresh or a type's listing the user asked for still lands.
        if (automaticLoad_) *automaticLoad_ = true;
        automaticLoad_.reset();
        emit changed();
        runLoadTask();
    });
    movingItem_ = appState_.operations().movingItemOf(site_.id);
    connect(&appState_.operations(), &RunningOperations::changed, this, [this] {
        const auto moving = appState_.operations().movingItemOf(site_.id);
        if (moving == movingItem_) return;
        // Only a change from an item moving to none counts. With busyItemID_ set, the transfer is
        // this controller's own, and applyTransfer reloads for it.
        const bool ended = movingItem_ && !moving;
        movingItem_ = moving;
        emit changed();
        // Another pane's transfer changed an item of this site.
        if (ended && !busyItemID_ && hasLoaded_) loadItems();
    });
    // Seeds waitReason_ before the signal takes over.
    updateWaitReason();
    connect(&appState_.operations(), &RunningOperations::changed, this, &ContentBrowserController::updateWaitReason);
    connect(&appState_, &AppState::siteDatabaseReplaced, this, [this](const QString& id) {
        // Rows read before a pull replaced the database would offer transfers of stale items.
        if (id.toStdString() == site_.id && hasLoaded_) load();
    });
}

// Emits changed only when the reason's text appears, disappears or differs.
void ContentBrowserController::updateWaitReason() {
    const auto operation = appState_.operations().databaseOperationOf(site_.id);
    std::optional<std::string> reason;
    if (operation) reason = RunningOperations::whyItemsWait(*operation).toStdString();
    if (reason == waitReason_) return;
    waitReason_ = std::move(reason);
    emit changed();
}

void ContentBrowserController::setSite(const Site& site) {
    site_ = site;
    // The local store was built for the old site value; the next load builds a new one.
    store_.reset();
}

bool ContentBrowserController::isRunning() const {
    const auto& statuses = appState_.siteStatuses();
    const auto found = statuses.find(site_.id);
    return found != statuses.end() && found->second == SiteStatus::running;
}

std::optional<std::int64_t> ContentBrowserController::busyItemID() const {
    // This controller's own transfer comes first; otherwise it is whatever item another pane is
    // moving on this site.
    return busyItemID_ ? busyItemID_ : appState_.operations().movingItemOf(site_.id);
}

// Joined afresh on every call, so rows(), filteredRows() and row() each pay for the join.
std::vector<ContentRow> ContentBrowserController::rows() const { return ContentRow::join(localItems_, remoteItems_); }

std::vector<ContentRow> ContentBrowserController::filteredRows() const {
    return ContentRow::filter(rows(), searchText_);
}

std::optional<ContentRow> ContentBrowserController::row(std::int64_t id) const {
    for (auto& candidate : rows()) {
        if (candidate.id == id) return candidate;
    }
    return std::nullopt;
}

std::string ContentBrowserController::selectedTypeLabel() const {
    for (const auto& type : types_) {
        if (type.name == selectedType_) return type.label;
    }
    // Used before types are listed, or when the selected name is not among them.
    return capitalisedWords(selectedType_);
}

void ContentBrowserController::appear() {
    appeared_ = true;
    runLoadTask();
}

void ContentBrowserController::runLoadTask() {
    // Runs once: the card must have appeared and the site must be running, and hasLoaded_ then
    // blocks later automatic loads.
    if (!appeared_ || !isRunning() || hasLoaded_) return;
    hasLoaded_ = true;
    // A fresh flag is shared with the task's handlers, so a change of running state can void this
    // load's results.
    automaticLoad_ = std::make_shared<bool>(false);
    startLoad(automaticLoad_);
}

void ContentBrowserController::setError(std::optional<std::string> text) { errorMessage_ = std::move(text); }
void ContentBrowserController::setStatus(std::optional<std::string> text) { statusMessage_ = std::move(text); }

void ContentBrowserController::finishLoad() {
    --loadsInFlight_;
    emit changed();
}

// A Refresh passes no cancel flag, so no change of state drops its results.
void ContentBrowserController::load() { startLoad(nullptr); }

void ContentBrowserController::startLoad(CancelFlag cancelled) {
    ++loadsInFlight_;
    setError(std::nullopt);
    setStatus(std::nullopt);
    emit changed();
    // A newer startLoad raises the counter, and the older result is then dropped on arrival.
    const std::uint64_t generation = ++typesGeneration_;
    // loadItems reuses this store until setSite clears it.
    store_ = std::make_shared<LocalContentStore>(site_, *appState_.docker());
    runInPool(
        this,
        [site = site_, clients = &appState_.clients(), docker = appState_.docker(), store = store_] {
            ContentSync sync = RemoteAccess::makeContentSync(site, *clients, *docker);
            sync.localStore = store;
            auto [local, remote] =
                RemoteAccess::bothOutcomes([&] { return sync.localTypes(); }, [sync] { return sync.remoteTypes(); });
            // Without the local listing the remote's types still lead to its items, which the
            // listing of items shows beside the local error.
            throwUnlessRemoteAnswered(local, remote);
            return mergeContentTypes(local.ok() ? local.value() : std::vector<ContentTypeInfo>{}, remote.value());
        },
        [this, generation, cancelled](TaskResult<std::vector<ContentTypeInfo>> result) {
            // A stale or cancelled result still counts its load down.
            if (generation != typesGeneration_ || (cancelled && *cancelled)) return finishLoad();
            if (!result.ok()) {
                setError(result.error()->message);
                return finishLoad();
            }
            types_ = std::move(result.value());
            std::string type = selectedType_;
            bool known = false;
            for (const auto& info : types_) known = known || info.name == type;
            // The previous selection stays if it is still listed; otherwise the first type is
            // chosen. If "page" is gone from [post, product], "post" is chosen. With no types, the
            // old name stays.
            if (!known && !types_.empty()) type = types_.front().name;
            selectedType_ = type;
            emit changed();
            // The load stays under way until its items arrive.
            loadItems([this] { finishLoad(); }, cancelled);
        });
}

void ContentBrowserController::loadItems() { loadItems({}, nullptr); }

// done runs once the listing returns, whether its result was applied or dropped. A null cancelled
// never cancels.
void ContentBrowserController::loadItems(std::function<void()> done, CancelFlag cancelled) {
    ++loadsInFlight_;
    setError(std::nullopt);
    emit changed();
    const std::uint64_t generation = ++itemsGeneration_;
    // Captured now: if another type is picked during the listing, the result handler drops it.
    const std::string type = selectedType_;
    if (!store_) store_ = std::make_shared<LocalContentStore>(site_, *appState_.docker());
    runInPool(
        this,
        [site = site_, type, clients = &appState_.clients(), docker = appState_.docker(), store = store_] {
            ContentSync sync = RemoteAccess::makeContentSync(site, *clients, *docker);
            sync.localStore = store;
            auto [local, remote] =
                RemoteAccess::bothOutcomes([&] { return sync.localStore->listItems(type, localItemLimit); },
                                           [sync, type] { return sync.remoteItems(type); });
            throwUnlessRemoteAnswered(local, remote);
            Listing listing{{}, std::move(remote.value()), std::nullopt};
            if (local.ok()) {
                listing.local = std::move(local.value());
            } else {
                listing.localError = local.error()->message;
            }
            return listing;
        },
        [this, generation, type, done = std::move(done), cancelled](TaskResult<Listing> result) {
            // Only the newest listing of the type on show may change the lists.
            if (generation == itemsGeneration_ && type == selectedType_ && !(cancelled && *cancelled)) {
                if (result.ok()) {
                    // What the remote lists stays on show when the local listing failed; the
                    // local side is then unknown, not empty.
                    localListed_ = !result.value().localError;
                    remoteListed_ = true;
                    setError(result.value().localError);
                    setItems(std::move(result.value().local), std::move(result.value().remote));
                } else {
                    // With neither side known, the browser keeps the empty-state label hidden and
                    // shows the error.
                    localListed_ = remoteListed_ = false;
                    setError(result.error()->message);
                    setItems({}, {});
                }
            }
            // Counted down on every path, so the loading state ends even for dropped results.
            --loadsInFlight_;
            emit changed();
            if (done) done();
        });
}

void ContentBrowserController::setItems(std::vector<ContentItemSummary> local, std::vector<ContentItemSummary> remote) {
    localItems_ = std::move(local);
    remoteItems_ = std::move(remote);
    // Only changes of the lists or of the search text emit rowsChanged; everything else emits
    // changed.
    emit rowsChanged();
}

void ContentBrowserController::setSelectedType(const std::string& name) {
    // Choosing the type already shown starts no listing.
    if (name == selectedType_) return;
    selectedType_ = name;
    emit changed();
    loadItems();
}

void ContentBrowserController::setSearchText(const std::string& text) {
    if (text == searchText_) return;
    searchText_ = text;
    emit changed();
    // The search filters the lists already held; nothing is fetched again.
    emit rowsChanged();
}

void ContentBrowserController::setPending(std::optional<ContentRow>& field, std::optional<ContentRow> value) {
    if (field == value) return;
    field = std::move(value);
    emit changed();
}

void ContentBrowserController::requestPush(const ContentRow& row, QWidget* dialogParent) {
    const auto& config = site_.remoteSyncConfig;
    // A production remote gets the guard sheet instead of the plain confirmation, and the row is
    // held in guardedPushRow_ until the sheet closes.
    if (config && config->environment == RemoteEnvironment::production) {
        setPending(guardedPushRow_, row);
        openGuard(dialogParent, row);
    } else {
        setPending(pendingPush_, row);
        openConfirmation(dialogParent, "Push \"" + QString::fromStdString(row.title()) + "\" to remote?",
                         row.pushConfirmMessage(), QStringLiteral("Push (with backup)"),
                         QStringLiteral("confirmPushButton"), &ContentBrowserController::confirmPush,
                         &ContentBrowserController::dismissPushDialog);
    }
}

void ContentBrowserController::requestPull(const ContentRow& row, QWidget* dialogParent) {
    setPending(pendingPull_, row);
    openConfirmation(dialogParent, "Pull \"" + QString::fromStdString(row.title()) + "\" from remote?",
                     row.pullConfirmMessage(), QStringLiteral("Pull"), QStringLiteral("confirmPullButton"),
                     &ContentBrowserController::confirmPull, &ContentBrowserController::dismissPullDialog);
}

void ContentBrowserController::openConfirmation(QWidget* parent, const QString& title, const std::string& message,
                                                const QString& confirmText, const QString& confirmName,
                                                void (ContentBrowserController::*confirm)(),
                                                void (ContentBrowserController::*dismiss)()) {
    // The dialog can outlive the controller, in which case the callback does nothing.
    QPointer<ContentBrowserController> self = this;
    Confirmation{{}, title, QString::fromStdString(message), {{confirmText, confirmName}}}.open(
        parent, [self, confirm, dismiss](std::optional<std::size_t> chosen) {
            if (!self) return;
            // confirm runs only when a button was chosen; dismiss runs after it in every case,
            // cancel included.
            if (chosen) (self->*confirm)();
            (self->*dismiss)();
        });
}

void ContentBrowserController::openGuard(QWidget* parent, const ContentRow& row) {
    const auto& config = site_.remoteSyncConfig;
    QPointer<ContentBrowserController> self = this;
    auto* sheet = new ProductionGuardSheet(
        config ? QString::fromStdString(config->remoteURL) : QString(),
        "Push \"" + QString::fromStdString(row.title()) + "\" to remote",
        QString::fromStdString(row.pushConfirmMessage()),
        [self, row] {
            if (self) self->startPush(row);
        },
        parent);
    sheet->setObjectName("productionGuardSheet");
    // dismissGuard runs when the sheet closes, whether or not it was confirmed; the push itself
    // starts from the sheet's callback.
    connect(sheet, &QDialog::finished, this, &ContentBrowserController::dismissGuard);
    sheet->open();
}

void ContentBrowserController::confirmPush() {
    // The row is a copy, because startTransfer clears pendingPush_ while it still reads the row.
    if (const auto row = pendingPush_) startPush(*row);
}

void ContentBrowserController::confirmPull() {
    if (const auto row = pendingPull_) startPull(*row);
}

bool ContentBrowserController::startPush(const ContentRow& row) { return startTransfer(row, true); }
bool ContentBrowserController::startPull(const ContentRow& row) { return startTransfer(row, false); }

bool ContentBrowserController::startTransfer(const ContentRow& row, bool push) {
    // A confirmation given while a database operation began: the item waits with the rest,
    // and the browser says why.
    updateWaitReason();
    // One item of a site moves at a time, whichever pane started it.
    if (waitReason_ || busyItemID_ || appState_.operations().movingItemOf(site_.id)) return false;
    (push ? pendingPush_ : pendingPull_) = std::nullopt;
    busyItemID_ = row.id;
    setError(std::nullopt);
    setStatus(std::nullopt);
    emit changed();
    // The history entry is written by the task itself, so it is kept even when the panel
    // is gone before the transfer ends; the site's transfer ends with the task, whoever waits.
    // It is counted until the task has returned, even when the panel went away first;
    // quitting cancels it through the client registry.
    RunningOperations::Operation transfer{RunningOperations::Kind::itemTransfer, site_.id, site_.name, {}, {}};
    transfer.item = row.id;
    // The ticket keeps this transfer counted in RunningOperations until the result handler ends
    // it.
    const auto ticket = appState_.operations().begin(std::move(transfer));
    runInPool(
        &appState_,
        [site = site_, row, push, clients = &appState_.clients(), docker = appState_.docker(), ticket] {
            const SyncOperationKind kind = push ? SyncOperationKind::contentPush : SyncOperationKind::contentPull;
            const std::string label = row.itemLabel();
            Transfer transfer;
            try {
                const ContentSync sync = RemoteAccess::makeContentSync(site, *clients, *docker);
                if (push) {
                    transfer.backupID = sync.push(row.id, true).backup_id;
                } else {
                    sync.pull(row.id);
                }
            } catch (...) {
                // Any exception becomes the transfer's error, so a history entry is written for a
                // failure too.
                transfer.error = TaskError::current().message;
            }
            // A failed push of an item labelled X is summarised as "Push of X failed".
            const std::string summary = transfer.error ? (push ? "Push of " : "Pull of ") + label + " failed"
                                        : push         ? "Pushed " + label + " to remote"
                                                       : "Pulled " + label + " from remote";
            SyncHistoryStore::shared().append(
                SyncHistoryEntry::make(kind, summary, transfer.backupID, !transfer.error, transfer.error), site);
            return transfer;
        },
        [self = QPointer(this), &appState = appState_, ticket, row, push](TaskResult<Transfer> result) {
            // Ended first: the panes that did not start it reload, this one applies its result.
            appState.operations().end(ticket);
            if (self) {
                self->applyTransfer(row, push,
                                    result.ok() ? result.value() : Transfer{result.error()->message, std::nullopt});
            }
        });
    return true;
}

void ContentBrowserController::applyTransfer(const ContentRow& row, bool push, const Transfer& result) {
    if (result.error) {
        setError((push ? "Push failed: " : "Pull failed: ") + *result.error);
        // On failure the item is freed at once, and nothing is reloaded.
        busyItemID_ = std::nullopt;
        emit changed();
        return;
    }
    std::string text = push ? "Pushed \"" + row.title() + "\" to remote" : "Pulled \"" + row.title() + "\" from remote";
    // A push with a backup reads, for example, Pushed "About" to remote (backup: <id>).
    if (result.backupID) text += " (backup: " + *result.backupID + ")";
    setStatus(std::move(text));
    emit changed();
    // busyItemID_ stays set until the reload lands. This keeps the row's buttons off, and it skips
    // the reload that the RunningOperations listener would start.
    loadItems(
        [this] {
            busyItemID_ = std::nullopt;
            emit changed();
        },
        nullptr);
}

}  // namespace qvrn
