#pragma once

#include "runtime/PostGuard.h"
#include "runtime/ProgressAdapter.h"
#include "runtime/RunningOperations.h"
#include "site/Site.h"
#include "sync/SyncProgress.h"
#include "sync/SyncScope.h"

#include <QObject>
#include <QString>

class QWidget;

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qvrn {

class AppState;
class ClientRegistry;
class SyncClient;

// The push and pull of one site's database and wp-content files: the scope toggles, the
// confirmations asked for, the conflict warning and the operation itself, which reports
// into one SyncProgress kept for the controller's whole life.
//
// Hold it in a shared_ptr (create()): a running operation keeps its controller alive, so
// closing the panel or selecting another site never stops a push midway, and its history
// entries and snapshot are written. Quitting cancels it through the application's
// client registry. While it runs, create() for the same site hands out this controller, so
// a panel opened again shows the operation instead of offering a second one.
class SyncOperationController : public QObject, public std::enable_shared_from_this<SyncOperationController> {
    Q_OBJECT
public:
    enum class Operation { push, pull };

    static std::shared_ptr<SyncOperationController> create(AppState& appState, const Site& site);
    SyncOperationController(AppState& appState, Site site);

    const Site& site() const { return site_; }
    // A newer value of the same site; a running operation keeps the value it started with.
    void setSite(const Site& site);

    bool syncDatabase() const { return scope_.database; }
    bool syncThemes() const { return scope_.themes; }
    bool syncPlugins() const { return scope_.plugins; }
    bool syncUploads() const { return scope_.uploads; }
    // Each returns false, changing nothing, while the scope is locked.
    bool setSyncDatabase(bool on);
    bool setSyncThemes(bool on);
    bool setSyncPlugins(bool on);
    bool setSyncUploads(bool on);

    const SyncScope& scope() const { return scope_; }
    bool isScopeEmpty() const;
    // "database + themes, plugins, uploads", "themes, uploads", "nothing".
    QString scopeDescription() const { return describe(scope_); }
    static QString describe(const SyncScope& scope);
    // The scope cannot change while a confirmation is open or an operation runs: what the
    // user confirmed is what is sent.
    bool isScopeLocked() const { return running_ || showPushConfirm_ || showProductionGuard_ || progress_->isActive(); }

    // From the start of an operation (the key read included) to its end.
    bool isRunning() const { return running_; }
    // The operation's button is enabled: nothing runs, the progress is not active, the scope
    // is not empty, and nothing the operation needs of the site is taken (waitReason).
    bool canStart(Operation operation) const;
    // Why the operation with the chosen scope cannot start now, in whatever window it was
    // started: the site's database is pushed, pulled or imported, or an item of it moves,
    // while the database is chosen; its wp-content is written while a pull of files is.
    std::optional<QString> waitReason(Operation operation) const;
    // The progress view shows in every phase but idle.
    bool showsProgress() const;

    const std::shared_ptr<SyncProgress>& progress() const { return progress_; }
    // The one adapter of the progress, for the view that shows it.
    ProgressAdapter& progressAdapter() { return adapter_; }
    const std::optional<QString>& conflictWarning() const { return conflictWarning_; }
    void dismissConflictWarning();
    // What the last operation could not do although it completed (files a push left partly
    // sent, local copies a pull kept, files that failed verification), one line each;
    // cleared when the next operation starts.
    const std::optional<QString>& transferWarning() const { return transferWarning_; }
    void dismissTransferWarning();

    bool showPushConfirm() const { return showPushConfirm_; }
    bool showProductionGuard() const { return showProductionGuard_; }
    // Asks before a push, in a dialog over `dialogParent`: a production remote through the
    // guard, any other remote through the confirmation dialog. The push starts when the
    // user confirms.
    void requestPush(QWidget* dialogParent);

    // Starts the operation with the scope of this moment. Refused (false) while one runs or
    // when nothing is chosen; a site without a remote connection only resets the progress.
    bool startSync(Operation operation);

signals:
    // Any view state changed: toggles, running, confirmations, the warnings.
    void changed();
    // The progress changed (at most once per 50 ms).
    void progressChanged();
    void operationFinished();

private:
    struct Run;
    bool setFlag(bool SyncScope::*flag, bool on);
    void setConflictWarning(std::optional<QString> warning);
    void setTransferWarning(std::optional<QString> warning);
    void openPushConfirmation(QWidget* parent);
    void openProductionGuard(QWidget* parent);
    // The dialog or the sheet closed, whatever the answer.
    void confirmationClosed();
    void finish();
    static void perform(Run& run, ClientRegistry& clients, const std::function<void(std::function<void()>)>& post,
                        SyncOperationController* target);
    static void saveSnapshot(const Run& run, const SyncClient& client);
    static void recordFailure(const Run& run, const std::string& message);

    AppState& appState_;
    Site site_;
    SyncScope scope_ = SyncScope::all;
    std::shared_ptr<SyncProgress> progress_;
    ProgressAdapter adapter_;
    std::optional<QString> conflictWarning_;
    std::optional<QString> transferWarning_;
    bool showPushConfirm_ = false;
    bool showProductionGuard_ = false;
    bool running_ = false;
    RunningOperations::Ticket ticket_;
    PostGuard guard_{this};
};

}  // namespace qvrn
