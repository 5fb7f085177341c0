/*
 * Drives one site's push or pull from the panel: the scope toggles, the confirmation before a
 * push, and the run itself. requestPush raises a show flag that locks the scope, then opens either
 * the production guard or the plain confirmation; both clear the flag through confirmationClosed
 * before startSync runs. startSync copies the site, scope and remote config into a Run, registers
 * the work with the application's running operations, and runs perform on the work pool. perform
 * checks for conflicts (push only), syncs the database, then the files and saves a snapshot,
 * writing one history entry per step and a failure entry on any exception. The completion handler
 * turns file warnings into the transfer warning and calls finish, which releases the registration.
 */
#include "panels/sync/SyncOperationController.h"

#include "kit/Confirmation.h"
#include "panels/sync/ProductionGuardSheet.h"
#include "runtime/AppState.h"
#include "runtime/RemoteAccess.h"
#include "runtime/RunInPool.h"
#include "sync/SyncClient.h"
#include "sync/SyncConflictDetector.h"
#include "sync/SyncHistoryStore.h"
#include "transfer/DatabaseSync.h"
#include "transfer/FileSync.h"

#include <QStringList>

#include <utility>

namespace qvrn {

// What one operation works with, fixed when it starts.
struct SyncOperationController::Run {
    Operation operation = Operation::pull;
    // Copies taken in startSync, so setSite and the toggles can change the controller's own values
    // while the worker reads these.
    Site site;
    SyncScope scope;
    RemoteSyncConfig config;
    // The same SyncProgress the controller holds for its whole life; the worker reports into it
    // and the view reads it through the adapter.
    std::shared_ptr<SyncProgress> progress;
    std::shared_ptr<DockerCLI> docker;
    // Quitting ends the database import through it (the transfers through the client).
    std::stop_source stop;
    // What the file step warned of; written by the worker, read once it has ended.
    std::vector<std::string> warnings;

    bool isPush() const { return operation == Operation::push; }
};

namespace {

// Puts the separator only once some text has been added, so {"themes", "uploads"} with ", " gives
// "themes, uploads" and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

// One line per warning. A warning that names many files is cut: the log keeps them all.
std::optional<QString> describeWarnings(const std::vector<std::string>& warnings) {
    // Counted in QString units: a 450-unit warning keeps its first 300 followed by the marker, and
    // one of 300 or fewer is kept whole.
    constexpr qsizetype longest = 300;
    QStringList lines;
    for (const std::string& warning : warnings) {
        QString line = QString::fromStdString(warning);
        if (line.size() > longest) line = line.left(longest) + QStringLiteral("… (the Sync Log names them all)");
        lines << line;
    }
    // No warnings gives nullopt, so setTransferWarning clears any earlier warning instead of
    // showing an empty one.
    if (lines.isEmpty()) return std::nullopt;
    return lines.join(u'\n');
}

// The defaults describe a success with no backup and no error; recordFailure passes false and the
// message instead.
void appendHistory(const Site& site, SyncOperationKind kind, std::string summary,
                   std::optional<std::string> backupID = std::nullopt, bool success = true,
                   std::optional<std::string> errorMessage = std::nullopt) {
    SyncHistoryStore::shared().append(
        SyncHistoryEntry::make(kind, std::move(summary), std::move(backupID), success, std::move(errorMessage)), site);
}

}  // namespace

std::shared_ptr<SyncOperationController> SyncOperationController::create(AppState& appState, const Site& site) {
    // A panel opened again for a site shows the operation still running there instead of
    // offering a second one.
    if (auto controller = appState.operations().ownerOf<SyncOperationController>(site.id)) {
        // The running controller takes the newer site value for its view; its operation keeps the
        // Run copy it started with.
        controller->setSite(site);
        return controller;
    }
    return std::make_shared<SyncOperationController>(appState, site);
}

SyncOperationController::SyncOperationController(AppState& appState, Site site)
    : appState_(appState), site_(std::move(site)), progress_(std::make_shared<SyncProgress>()), adapter_(progress_) {
    connect(&adapter_, &ProgressAdapter::changed, this, &SyncOperationController::progressChanged);
    // Work on the site that starts or ends, in any window, changes what may start.
    connect(&appState_.operations(), &RunningOperations::changed, this, &SyncOperationController::changed);
}

void SyncOperationController::setSite(const Site& site) {
    // Emits changed because the production check in requestPush and the wait reason both read
    // site_.
    site_ = site;
    emit changed();
}

// The member pointer chooses which scope flag to set. Returns false only while the scope is
// locked; an unchanged value returns true without emitting changed.
bool SyncOperationController::setFlag(bool SyncScope::*flag, bool on) {
    if (isScopeLocked()) return false;
    if (scope_.*flag != on) {
        scope_.*flag = on;
        emit changed();
    }
    return true;
}

bool SyncOperationController::setSyncDatabase(bool on) { return setFlag(&SyncScope::database, on); }
bool SyncOperationController::setSyncThemes(bool on) { return setFlag(&SyncScope::themes, on); }
bool SyncOperationController::setSyncPlugins(bool on) { return setFlag(&SyncScope::plugins, on); }
bool SyncOperationController::setSyncUploads(bool on) { return setFlag(&SyncScope::uploads, on); }

bool SyncOperationController::isScopeEmpty() const { return !scope_.database && !scope_.hasFiles(); }

// The database comes first, then the file scopes joined with commas, with " + " between the two
// parts. For example, database with themes and uploads gives "database + themes, uploads", and
// nothing chosen gives "nothing".
QString SyncOperationController::describe(const SyncScope& scope) {
    QStringList parts;
    if (scope.database) parts << QStringLiteral("database");
    const std::string files = joined(scope.fileScopes(), ", ");
    if (!files.empty()) parts << QString::fromStdString(files);
    return parts.isEmpty() ? QStringLiteral("nothing") : parts.join(QStringLiteral(" + "));
}

bool SyncOperationController::canStart(Operation operation) const {
    // The active progress check holds the button back until a run's phase has left its active
    // state, as well as while running_ is set.
    return !running_ && !progress_->isActive() && !isScopeEmpty() && !waitReason(operation);
}

std::optional<QString> SyncOperationController::waitReason(Operation operation) const {
    // While this controller runs, no reason is given; canStart is already false through running_.
    if (running_) return std::nullopt;
    // A push only reads the site's files: another run writing them does not hold it back.
    return appState_.operations().whyWaits(
        site_.id, {.database = scope_.database, .writesFiles = operation == Operation::pull && scope_.hasFiles()});
}

bool SyncOperationController::showsProgress() const { return progress_->phase() != SyncProgress::Phase::idle; }

void SyncOperationController::setConflictWarning(std::optional<QString> warning) {
    // Equal values return early, so clearing an absent warning emits nothing.
    if (warning == conflictWarning_) return;
    conflictWarning_ = std::move(warning);
    emit changed();
}

void SyncOperationController::dismissConflictWarning() { setConflictWarning(std::nullopt); }

void SyncOperationController::setTransferWarning(std::optional<QString> warning) {
    if (warning == transferWarning_) return;
    transferWarning_ = std::move(warning);
    emit changed();
}

void SyncOperationController::dismissTransferWarning() { setTransferWarning(std::nullopt); }

void SyncOperationController::requestPush(QWidget* dialogParent) {
    // Refused while a dialog is already up, so a second click does not open a second confirmation.
    if (!canStart(Operation::push) || showPushConfirm_ || showProductionGuard_) return;
    // Only a site with a remote config whose environment counts as production gets the guard; a
    // site without a config gets the plain confirmation.
    const bool production = site_.remoteSyncConfig && isProduction(site_.remoteSyncConfig->environment);
    (production ? showProductionGuard_ : showPushConfirm_) = true;
    emit changed();
    if (production) {
        openProductionGuard(dialogParent);
    } else {
        openPushConfirmation(dialogParent);
    }
}

void SyncOperationController::openPushConfirmation(QWidget* parent) {
    const Confirmation confirmation{
        QStringLiteral("pushConfirmDialog"),
        QStringLiteral("Push to Remote?"),
        QStringLiteral("This will overwrite the remote site's database and files with your local version. A backup "
                       "will be created on the remote site first."),
        {{QStringLiteral("Push (with backup)"), QStringLiteral("pushWithBackupButton")}}};
    // The dialog holds only a weak pointer: it never keeps the controller alive, and a controller
    // that is gone ignores the answer.
    std::weak_ptr<SyncOperationController> weak = weak_from_this();
    confirmation.open(parent, [weak](std::optional<std::size_t> chosen) {
        auto controller = weak.lock();
        if (!controller) return;
        // Clears the flags for any answer; chosen is empty when the dialog was dismissed without
        // pressing its one button.
        controller->confirmationClosed();
        if (chosen) controller->startSync(Operation::push);
    });
}

void SyncOperationController::openProductionGuard(QWidget* parent) {
    const QString remoteURL =
        site_.remoteSyncConfig ? QString::fromStdString(site_.remoteSyncConfig->remoteURL) : QString();
    const QString scope = scopeDescription();
    std::weak_ptr<SyncOperationController> weak = weak_from_this();
    auto* sheet = new ProductionGuardSheet(
        remoteURL, QStringLiteral("Push %1 to remote").arg(scope),
        QStringLiteral("This will overwrite the remote site's %1 with your local version. A backup will be created "
                       "on the remote site first.")
            .arg(scope),
        [weak] {
            // The confirmed action starts the push only if the controller still exists.
            if (auto controller = weak.lock()) controller->startSync(Operation::push);
        },
        parent);
    sheet->setObjectName(QStringLiteral("productionGuard"));
    // The sheet closes before it runs its action: the flag is down and the scope free when
    // the push takes it.
    connect(sheet, &QDialog::finished, this, &SyncOperationController::confirmationClosed);
    sheet->open();
}

void SyncOperationController::confirmationClosed() {
    // A second close after the flags are already down emits nothing.
    if (!showPushConfirm_ && !showProductionGuard_) return;
    showPushConfirm_ = false;
    showProductionGuard_ = false;
    emit changed();
}

bool SyncOperationController::startSync(Operation operation) {
    // A confirmation given after other work on the site began is refused: the panel says why.
    if (running_ || isScopeEmpty() || waitReason(operation)) return false;
    // Resetting and clearing the warnings come before the config check, so a site without a remote
    // connection still starts from a clean progress and clean warnings.
    progress_->reset();
    setConflictWarning(std::nullopt);
    setTransferWarning(std::nullopt);
    if (!site_.remoteSyncConfig) return false;

    auto run = std::make_shared<Run>();
    run->operation = operation;
    run->site = site_;
    run->scope = scope_;
    run->config = *site_.remoteSyncConfig;
    run->progress = progress_;
    run->docker = appState_.docker();
    // Set before registering, so the changed signal the registry may send already sees this
    // operation as running.
    running_ = true;
    // Quitting cancels it through the client registry, and its database import through the hook.
    ticket_ = appState_.operations().begin(
        {operation == Operation::push ? RunningOperations::Kind::push : RunningOperations::Kind::pull, site_.id,
         site_.name, [stop = run->stop]() mutable { stop.request_stop(); }, weak_from_this(), scope_.database,
         scope_.hasFiles(), progress_});
    emit changed();

    // The Secret Service may prompt or stall: the key is read on the work pool, by the task
    // that then uses the client. The results go to the application state, which outlives
    // every panel; the controller travels with them, so the operation finishes even when
    // its panel is gone.
    runInPool(
        &appState_,
        [run, clients = &appState_.clients(), post = guard_.poster(), target = this] {
            perform(*run, *clients, post, target);
        },
        [self = shared_from_this(), run](const TaskResult<void>&) {
            // The file step's warnings become the transfer warning; a run that had none leaves it
            // cleared.
            self->setTransferWarning(describeWarnings(run->warnings));
            self->finish();
            // Announced after a pull whose scope included the database, so other views of the site
            // can reload its data.
            if (run->operation == Operation::pull && run->scope.database) {
                emit self->appState_.siteDatabaseReplaced(QString::fromStdString(run->site.id));
            }
        });
    return true;
}

void SyncOperationController::finish() {
    // Dropping the ticket frees the site for other work; changed is emitted before
    // operationFinished.
    running_ = false;
    ticket_.reset();
    emit changed();
    emit operationFinished();
}

// Runs on the work pool. The steps go in order: conflict check (push only), database, files,
// snapshot. Any exception jumps to recordFailure, so steps that already finished keep their
// history entries.
void SyncOperationController::perform(Run& run, ClientRegistry& clients,
                                      const std::function<void(std::function<void()>)>& post,
                                      SyncOperationController* target) {
    SyncProgress& progress = *run.progress;
    const std::string& remoteURL = run.config.remoteURL;
    try {
        const std::shared_ptr<SyncClient> client = RemoteAccess::makeClient(run.site, clients);
        if (run.isPush()) {
            const ConflictCheckResult conflict = SyncConflictDetector().checkForConflicts(*client, run.site);
            // A changed remote does not stop the push: the warning goes to the panel and the log,
            // and the push continues with a remote backup.
            if (conflict.kind == ConflictCheckResult::Kind::remoteChanged) {
                // `target` is touched only on its own thread, and only while it lives.
                post([target, details = QString::fromStdString(conflict.details)] {
                    target->setConflictWarning(details);
                });
                progress.log("WARNING: " + conflict.details);
                progress.log("Proceeding with push (remote backup will be created)...");
            } else if (conflict.kind == ConflictCheckResult::Kind::checkFailed) {
                // A failed check is only logged; the push continues.
                progress.log("Could not check for conflicts: " + conflict.details + ". Proceeding anyway.");
            }
        }
        if (run.scope.database) {
            DatabaseSync::Seams seams;
            // The token lets quitting end the database import through the ticket's stop hook.
            seams.stop = run.stop.get_token();
            DatabaseSync engine(*client, progress, *run.docker, std::move(seams));
            if (run.isPush()) {
                // The backup ID returned by the push is stored with its history entry.
                auto backupID = engine.push(run.site, remoteURL);
                appendHistory(run.site, SyncOperationKind::databasePush, "Pushed database to " + remoteURL,
                              std::move(backupID));
            } else {
                engine.pull(run.site, remoteURL);
                appendHistory(run.site, SyncOperationKind::databasePull, "Pulled database from " + remoteURL);
            }
        }
        if (run.scope.hasFiles()) {
            const auto scopes = run.scope.fileScopes();
            const std::string names = joined(scopes, ", ");
            FileSync engine(*client, progress);
            if (run.isPush()) {
                engine.push(run.site, scopes, false);
                appendHistory(run.site, SyncOperationKind::filesPush, "Pushed files (" + names + ") to " + remoteURL);
            } else {
                engine.pull(run.site, scopes, false);
                appendHistory(run.site, SyncOperationKind::filesPull, "Pulled files (" + names + ") from " + remoteURL);
            }
            // Copied after the step finishes; the completion handler reads this only once the
            // worker is done.
            run.warnings = engine.warnings();
            // Only after a file step: a database-only operation must not hide remote file
            // edits from the next push's conflict check.
            saveSnapshot(run, *client);
        }
        // Reached only if no step threw.
        progress.setPhase(SyncProgress::Phase::complete);
        progress.log(run.isPush() ? "Push completed successfully!" : "Pull completed successfully!");
    } catch (...) {
        recordFailure(run, TaskError::current().message);
    }
}

// Records a fingerprint and count of the full remote manifest for the site; the next push's
// conflict check compares against it.
void SyncOperationController::saveSnapshot(const Run& run, const SyncClient& client) {
    try {
        const ManifestResponse manifest = client.fetchManifest("all");
        SyncConflictDetector().saveSnapshot(
            SyncSnapshot::make(run.config.remoteURL, std::nullopt,
                               SyncConflictDetector::manifestFingerprint(manifest.files), manifest.count),
            run.site);
    } catch (...) {
        // The next conflict check compares with the previous snapshot; the operation stands.
    }
}

// Marks the progress as failed and writes one failed history entry carrying the message.
void SyncOperationController::recordFailure(const Run& run, const std::string& message) {
    SyncProgress& progress = *run.progress;
    progress.setPhase(SyncProgress::Phase::failed);
    progress.setError(message);
    progress.log("ERROR: " + message);
    const bool push = run.isPush();
    // The kind follows the scope, not the step that failed: a scope that includes the database is
    // logged as a database kind even if the file step threw. For example, a failed push of
    // database and themes becomes databasePush with "Push (database + themes) failed".
    const SyncOperationKind kind = run.scope.database
                                       ? (push ? SyncOperationKind::databasePush : SyncOperationKind::databasePull)
                                       : (push ? SyncOperationKind::filesPush : SyncOperationKind::filesPull);
    appendHistory(run.site, kind, (push ? "Push (" : "Pull (") + describe(run.scope).toStdString() + ") failed",
                  std::nullopt, false, message);
}

}  // namespace qvrn
