#include "panels/content/ImportController.h"

#include "import/PackageExtractor.h"
#include "import/SiteImporter.h"
#include "panels/sync/RemoteAddress.h"
#include "platform/TempFiles.h"
#include "platform/Uuid.h"
#include "runtime/AppState.h"
#include "runtime/RunInPool.h"

#include <QString>
#include <QTimer>

namespace qvrn {

namespace fs = std::filesystem;

struct ImportController::PackageReading {
    ImportManifest manifest;
    PackageExtractor::Contents contents;
};

// What one run imports, taken when Import is pressed: a package chosen or a box changed
// while the run waits for its new site belongs to the next run.
struct ImportController::Choice {
    std::string package;
    bool database = false;
    bool files = false;
    // The new site's, when one is made for the run.
    std::string name;
    PHPVersion php = PHPVersion::php83;
    WebServer server = WebServer::apache;
};

struct ImportController::RunOutcome {
    std::optional<std::string> error;
    ImportState state;
    bool holdsDump = false;
};

namespace {

// Spaces and tabs at both ends; line breaks stay.
std::string trimmedName(const std::string& name) {
    const auto first = name.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return name.substr(first, name.find_last_not_of(" \t") - first + 1);
}

}  // namespace

ImportController::ImportController(AppState& appState, QObject* parent)
    : QObject(parent), appState_(appState), importProgress_(std::make_shared<SyncProgress>()) {
    // Every way a run ends announces it.
    connect(this, &ImportController::changed, this, [this] {
        if (!isImporting_) ticket_.reset();
    });
    // Work on the chosen site that starts or ends, in any window, changes what may be imported.
    connect(&appState_.operations(), &RunningOperations::changed, this, &ImportController::changed);
}

void ImportController::enterRunningOperations(RunningOperations::Kind stage, const std::string& siteID,
                                              const std::string& siteName, bool database, bool files) {
    stop_ = std::stop_source();
    cancelled_ = false;
    RunningOperations::Operation operation{stage,
                                           siteID,
                                           siteName,
                                           [this, stop = stop_]() mutable {
                                               cancelled_ = true;
                                               stop.request_stop();
                                               if (importer_) importer_->cancel();
                                           },
                                           {}};
    // What a stop does depends on whether the database was swapped in.
    operation.progress = importProgress_;
    // A site whose database is replaced moves no single item meanwhile, nor takes another
    // database run; one whose files are written takes no other writer of them.
    operation.database = database;
    operation.files = files;
    ticket_ = appState_.operations().begin(std::move(operation));
}

// No retry and no second import can use the copies once the controller is gone.
ImportController::~ImportController() {
    if (selectedFile_) removeTemporaryFile(*selectedFile_);
    if (importerPackage_) removeTemporaryFile(*importerPackage_);
}

void ImportController::sheetClosed() { sheetClosed_ = true; }

std::string ImportController::whyNoDatabase() const {
    return manifest_ && !contents_.database ? "The package holds no database dump." : "";
}

std::string ImportController::whyNoFiles() const {
    return manifest_ && !contents_.wpContent ? "The package holds no wp-content files." : "";
}

template <class T>
void ImportController::assign(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    emit changed();
}

std::optional<std::string> ImportController::waitOf(RunningOperations::Needs needs) const {
    // A run of its own holds the site for itself; a new site has no other work yet.
    if (isImporting_ || createNewSite_ || !selectedSiteID_) return std::nullopt;
    const auto reason = appState_.operations().whyWaits(*selectedSiteID_, needs);
    if (!reason) return std::nullopt;
    return reason->toStdString();
}

std::optional<std::string> ImportController::databaseWait() const { return waitOf({.database = true}); }
std::optional<std::string> ImportController::filesWait() const { return waitOf({.writesFiles = true}); }

std::optional<std::string> ImportController::importWait() const {
    return waitOf({.database = importDatabase(), .writesFiles = importFiles()});
}

void ImportController::setImportDatabase(bool on) { assign(importDatabase_, on); }
void ImportController::setImportFiles(bool on) { assign(importFiles_, on); }
void ImportController::setSelectedSiteID(std::optional<std::string> id) { assign(selectedSiteID_, std::move(id)); }
void ImportController::setCreateNewSite(bool on) { assign(createNewSite_, on); }
void ImportController::setNewSiteName(const std::string& name) { assign(newSiteName_, name); }
void ImportController::setPHPVersion(PHPVersion version) { assign(phpVersion_, version); }
void ImportController::setWebServer(WebServer server) { assign(webServer_, server); }

void ImportController::setWordPressWait(std::chrono::milliseconds timeout, std::chrono::milliseconds interval) {
    wordPressTimeout_ = timeout;
    wordPressInterval_ = interval;
}

fs::path ImportController::wordPressMarker(const Site& site) {
    return site.path() / "wordpress" / "wp-includes" / "version.php";
}

// The host as the package writes it: QUrl would lower-case it and decode an international
// name, and the proposal would no longer read like the site's address.
std::string ImportController::proposedSiteName(const std::string& siteURL) {
    const auto parts = RemoteAddress::split(QString::fromStdString(siteURL));
    if (!parts || parts->host.isEmpty()) return {};
    QString host = parts->host;
    host.remove(QStringLiteral("www."));
    return host.toStdString();
}

void ImportController::handleFileSelection(const std::string& chosenPath) {
    const std::string name = fs::path(chosenPath).filename().string();
    if (name.empty() || name == "." || name == "..") return;
    removeCopiesNoRunNeeds();
    std::string copy;
    try {
        // Created anew in the process's private folder, so no other user can swap it. A name
        // of its own: the clean-up of an earlier copy (after its run) never meets this one.
        copy = createTempFile("package-" + systemUuidSource()() + ".zip").string();
    } catch (const std::exception& failure) {
        error_ = "Could not read package: " + std::string(failure.what());
        emit changed();
        return;
    }
    selectedFile_ = copy;
    selectedFileName_ = name;
    // The details on show belong to the package chosen before, until this one is read.
    manifest_ = std::nullopt;
    contents_ = {};
    error_ = std::nullopt;
    // The offer belongs to the package of the failed run, which is no longer on show.
    canRetryDatabase_ = false;
    emit changed();
    loadPackage(chosenPath, copy);
}

// A new choice withdraws the retry offer and replaces the package a second import would
// use: only the copy of a run still going is needed.
void ImportController::removeCopiesNoRunNeeds() {
    for (const std::optional<std::string>& copy : {selectedFile_, importerPackage_}) {
        if (copy && !(isImporting_ && copy == importerPackage_)) removeTemporaryFile(*copy);
    }
    if (!isImporting_) importerPackage_ = std::nullopt;
}

void ImportController::loadPackage(const std::string& chosenPath, const std::string& copyPath) {
    const std::uint64_t generation = ++readGeneration_;
    ++readsInFlight_;
    runInPool(
        this,
        [chosenPath, copyPath, progress = importProgress_, docker = appState_.docker()] {
            fs::copy_file(chosenPath, copyPath, fs::copy_options::overwrite_existing);
            ImportManifest manifest = SiteImporter(*progress, *docker).readManifest(copyPath);
            return PackageReading{std::move(manifest), PackageExtractor::contentsOf(copyPath)};
        },
        [this, generation, copyPath](TaskResult<PackageReading> result) {
            --readsInFlight_;
            // A reading of a package that is no longer chosen changes nothing.
            if (generation != readGeneration_ || selectedFile_ != copyPath) return emit changed();
            if (result.ok()) {
                manifest_ = result.value().manifest;
                contents_ = result.value().contents;
                // A name the user typed stays; a proposal follows the package on show.
                if (newSiteName_.empty() || newSiteName_ == proposedName_) {
                    proposedName_ = proposedSiteName(manifest_->site_url);
                    newSiteName_ = proposedName_;
                }
            } else {
                error_ = "Could not read package: " + result.error()->message;
            }
            emit changed();
        });
}

void ImportController::startImport() {
    // A press that came after other work on the site began is refused, with the reason.
    if (const auto wait = importWait(); wait && !isReadingPackage() && selectedFile_ && manifest_) {
        return refuse(*wait);
    }
    if (!canImport()) return;
    isImporting_ = true;
    error_ = std::nullopt;
    canRetryDatabase_ = false;
    importProgress_->reset();
    emit changed();
    performImport(
        {*selectedFile_, importDatabase(), importFiles(), trimmedName(newSiteName_), phpVersion_, webServer_});
}

void ImportController::refuse(const std::string& message) {
    error_ = message;
    isImporting_ = false;
    emit changed();
}

void ImportController::performImport(const Choice& choice) {
    // The importer works with the progress and the Docker layer by reference: whoever holds
    // the importer holds them too.
    importer_ = std::shared_ptr<SiteImporter>(
        new SiteImporter(*importProgress_, *appState_.docker()),
        [progress = importProgress_, docker = appState_.docker()](SiteImporter* importer) { delete importer; });
    importerPackage_ = choice.package;
    runFileName_ = selectedFileName_;
    if (!choice.database && !choice.files) {
        // An import of nothing would end as a success and, for a new site, make a site for nothing.
        return refuse(offersDatabase() || offersFiles()
                          ? "Nothing was imported: no part of the package is chosen."
                          : "Nothing was imported: the package holds no database dump and no wp-content files.");
    }
    if (!createNewSite_) {
        const std::optional<Site> site = selectedSiteID_ ? appState_.siteStore().site(*selectedSiteID_) : std::nullopt;
        if (!site) return refuse("Please select a site");
        // An item written meanwhile would be lost in the swap, or land in the tables replaced;
        // two runs on one database, or one wp-content, would spoil each other's work.
        if (const auto wait =
                appState_.operations().whyWaits(site->id, {.database = choice.database, .writesFiles = choice.files})) {
            return refuse(wait->toStdString());
        }
        runSiteName_ = site->name;
        enterRunningOperations(RunningOperations::Kind::import, site->id, site->name, choice.database, choice.files);
        importedSite_ = site;
        emit changed();
        runImport(choice, *site);
        return;
    }
    if (choice.name.empty()) return refuse("Please enter a site name");
    runSiteName_ = choice.name;
    enterRunningOperations(RunningOperations::Kind::importCreation, {}, choice.name, choice.database, choice.files);
    createSiteThenImport(choice);
}

void ImportController::createSiteThenImport(const Choice& choice) {
    // The run holds the controller (and through it the progress and importer) to its end.
    // The ports are held from the probe until the site is stored, so that a site created
    // meanwhile elsewhere (the new-site sheet) takes others.
    const std::string token = "import-" + systemUuidSource()();
    appState_.reserveFreePorts(
        token, [self = shared_from_this(), choice, token](const TaskResult<PortAllocator::Ports>& ports) {
            if (!ports.ok()) return self->failCreation(ports.error()->message);
            self->createSite(choice, ports.value(), token);
        });
}

void ImportController::createSite(const Choice& choice, const PortAllocator::Ports& ports,
                                  const std::string& reservation) {
    runInPool(
        &appState_,
        [lifecycle = appState_.lifecycle(), choice, ports, stop = stop_.get_token()] {
            return lifecycle->createSiteOnPorts(choice.name, choice.php, choice.server, ports, stop);
        },
        [self = shared_from_this(), choice, reservation](TaskResult<Site> result) {
            AppState& appState = self->appState_;
            appState.releasePorts(reservation);
            if (!result.ok()) return self->failCreation(result.error()->message);
            const Site site = result.value();
            appState.siteStore().add(site);
            appState.setSiteStatus(site.id, SiteStatus::running);
            appState.setSelectedSiteID(site.id);
            self->enterRunningOperations(RunningOperations::Kind::importWait, site.id, site.name, choice.database,
                                         choice.files);
            self->waitForWordPress(site, choice, std::chrono::steady_clock::now());
        });
}

void ImportController::failCreation(const std::string& message) {
    handleImportError(message, importer_->importState(), false);
    isImporting_ = false;
    emit changed();
}

// The image puts WordPress into the site folder on its first start, which may take longer
// than any fixed pause; the import must not race it.
void ImportController::waitForWordPress(const Site& site, const Choice& choice,
                                        std::chrono::steady_clock::time_point started) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    if (cancelled_) {
        setWaitNote(std::nullopt);
        handleImportError("The application quit before the package was imported.", importer_->importState(), false);
        isImporting_ = false;
        emit changed();
        return;
    }
    std::error_code ignored;
    if (fs::exists(wordPressMarker(site), ignored)) {
        setWaitNote(std::nullopt);
        enterRunningOperations(RunningOperations::Kind::import, site.id, site.name, choice.database, choice.files);
        importedSite_ = site;
        emit changed();
        runImport(choice, site);
        return;
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    const auto limit = duration_cast<seconds>(wordPressTimeout_).count();
    if (waited >= wordPressTimeout_) {
        setWaitNote(std::nullopt);
        handleImportError("The new site's WordPress files did not appear within " + std::to_string(limit) +
                              " seconds; the package was not imported. The site \"" + site.name +
                              "\" was created and stays in your list: start it, then import the package into it "
                              "as an existing site, or delete it.",
                          importer_->importState(), false);
        isImporting_ = false;
        emit changed();
        return;
    }
    setWaitNote("Waiting for the new site's first start to put WordPress in place (" +
                std::to_string(duration_cast<seconds>(waited).count()) + " s of up to " + std::to_string(limit) +
                " s)...");
    QTimer::singleShot(wordPressInterval_, &appState_, [self = shared_from_this(), site, choice, started] {
        self->waitForWordPress(site, choice, started);
    });
}

void ImportController::setWaitNote(std::optional<std::string> note) {
    if (waitNote_ == note) return;
    waitNote_ = std::move(note);
    emit changed();
}

void ImportController::runImport(const Choice& choice, const Site& site) {
    runInPool(
        &appState_,
        [importer = importer_, progress = importProgress_, choice, site]() -> RunOutcome {
            try {
                importer->importPackage(choice.package, site, choice.database, choice.files);
            } catch (...) {
                return {TaskError::current().message, importer->importState(),
                        PackageExtractor::contentsOf(choice.package).database};
            }
            return {std::nullopt, importer->importState(), true};
        },
        [self = shared_from_this(), choice](TaskResult<RunOutcome> result) {
            self->finishRun(result.ok() ? result.value() : RunOutcome{result.error()->message, {}, false},
                            choice.package, choice.database);
        });
}

void ImportController::finishRun(const RunOutcome& outcome, const std::string& package, bool wroteDatabase) {
    if (outcome.error) {
        handleImportError(*outcome.error, outcome.state, outcome.holdsDump);
    } else if (package != selectedFile_) {
        // The copy on show stays, so that Import brings in the same package again; a copy
        // replaced by another choice during the run is of no more use.
        removeTemporaryFile(package);
        importerPackage_ = std::nullopt;
    }
    isImporting_ = false;
    emit changed();
    // Even a failed import may have written part of the dump: what was read from the
    // site's database before is stale either way.
    if (wroteDatabase && importedSite_) emit appState_.siteDatabaseReplaced(QString::fromStdString(importedSite_->id));
}

void ImportController::handleImportError(const std::string& message, const std::optional<ImportState>& state,
                                         bool holdsDump) {
    error_ = message;
    // Only a dump that is there can be imported again; without one the retry fails alike.
    canRetryDatabase_ = state && state->filesCompleted && !state->databaseCompleted && holdsDump;
    filesImported_ = state && state->filesImported;
    importProgress_->setPhase(SyncProgress::Phase::failed);
    importProgress_->setError(message);
    emit changed();
    if (sheetClosed_) {
        emit appState_.noticePosted(QString::fromStdString("Importing \"" + runFileName_ + "\" into \"" + runSiteName_ +
                                                           "\" failed: " + message));
    }
}

void ImportController::startDatabaseRetry() {
    if (!canRetryDatabase_ || !importedSite_ || !importerPackage_ || !importer_ || isImporting_) return;
    if (const auto wait = appState_.operations().whyWaits(importedSite_->id, {.database = true})) {
        // The offer stays: the retry can go once the other work has ended.
        error_ = wait->toStdString();
        emit changed();
        return;
    }
    isImporting_ = true;
    error_ = std::nullopt;
    canRetryDatabase_ = false;
    // Quitting reads from the progress whether the tables are in place: not yet, for this run.
    importProgress_->clearDatabaseSwapped();
    enterRunningOperations(RunningOperations::Kind::import, importedSite_->id, importedSite_->name, true, false);
    emit changed();
    runInPool(
        &appState_,
        [importer = importer_, progress = importProgress_, package = *importerPackage_,
         site = *importedSite_]() -> RunOutcome {
            try {
                importer->retryDatabaseImport(package, site);
            } catch (...) {
                return {TaskError::current().message, importer->importState(),
                        PackageExtractor::contentsOf(package).database};
            }
            return {std::nullopt, importer->importState(), true};
        },
        [self = shared_from_this(), package = *importerPackage_](TaskResult<RunOutcome> result) {
            self->finishRun(result.ok() ? result.value() : RunOutcome{result.error()->message, {}, false}, package,
                            true);
        });
}

}  // namespace qvrn
