#pragma once

#include "import/ImportManifest.h"
#include "import/ImportState.h"
#include "import/PackageExtractor.h"
#include "runtime/RunningOperations.h"
#include "site/PHPVersion.h"
#include "site/PortAllocator.h"
#include "site/Site.h"
#include "site/WebServer.h"
#include "sync/SyncProgress.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace qvrn {

class AppState;
class SiteImporter;

// The state and operations of the import sheet: the chosen package (a private copy of it),
// its manifest, the options, and the import into a new or an existing site with a retry
// of a failed database step.
//
// Made with make_shared and owned by the sheet; every import and retry holds it too, so a
// run goes on to its end (the new site stored, marked running and selected) after the sheet
// is closed. Lives on the GUI thread.
class ImportController : public QObject, public std::enable_shared_from_this<ImportController> {
    Q_OBJECT
public:
    explicit ImportController(AppState& appState, QObject* parent = nullptr);
    ~ImportController() override;

    // The path of the package copy, and the name of the file the user chose.
    const std::optional<std::string>& selectedFile() const { return selectedFile_; }
    const std::string& selectedFileName() const { return selectedFileName_; }
    const std::optional<ImportManifest>& manifest() const { return manifest_; }
    // The parts the package on show holds: only those are offered.
    bool offersDatabase() const { return manifest_ && contents_.database; }
    bool offersFiles() const { return manifest_ && contents_.wpContent; }
    // What an import runs: a part chosen and offered (ticked by default once offered).
    bool importDatabase() const { return importDatabase_ && offersDatabase(); }
    bool importFiles() const { return importFiles_ && offersFiles(); }
    // Why a part is not offered, for the box that stays greyed; empty while it is offered.
    std::string whyNoDatabase() const;
    std::string whyNoFiles() const;
    const std::optional<std::string>& selectedSiteID() const { return selectedSiteID_; }
    bool createNewSite() const { return createNewSite_; }
    const std::string& newSiteName() const { return newSiteName_; }
    PHPVersion phpVersion() const { return phpVersion_; }
    WebServer webServer() const { return webServer_; }
    bool isImporting() const { return isImporting_; }
    const std::shared_ptr<SyncProgress>& importProgress() const { return importProgress_; }
    const std::optional<std::string>& error() const { return error_; }
    bool canRetryDatabase() const { return canRetryDatabase_; }
    // The failed run copied the package's files into the site; a skipped file step did not.
    bool filesImported() const { return filesImported_; }
    const std::optional<Site>& importedSite() const { return importedSite_; }
    bool isReadingPackage() const { return readsInFlight_ > 0; }
    // Why the existing site chosen cannot take the package's database, or its wp-content
    // files, now: other work on the site (in any window) holds them. Its box is greyed
    // with the reason meanwhile.
    std::optional<std::string> databaseWait() const;
    std::optional<std::string> filesWait() const;
    // Why Import waits: a part chosen waits.
    std::optional<std::string> importWait() const;
    // Only a package whose manifest was read, with its details on show, can be imported,
    // and only once no part chosen waits.
    bool canImport() const {
        return selectedFile_ && manifest_ && !isReadingPackage() && !isImporting_ && !importWait();
    }
    // While a new site's first start puts its WordPress files in place: what the import
    // waits for, and how long it has waited so far.
    const std::optional<std::string>& waitNote() const { return waitNote_; }

    void setImportDatabase(bool on);
    void setImportFiles(bool on);
    void setSelectedSiteID(std::optional<std::string> id);
    void setCreateNewSite(bool on);
    void setNewSiteName(const std::string& name);
    void setPHPVersion(PHPVersion version);
    void setWebServer(WebServer server);

    // The file chooser's answer: a chosen package, copied, then its manifest read.
    void handleFileSelection(const std::string& chosenPath);
    void startImport();
    void startDatabaseRetry();
    // The sheet that shows this state has closed: a run that fails from now on tells the
    // main window, as nothing else shows its failure.
    void sheetClosed();

    // How long a new site may take to put its WordPress files in place before the import
    // starts, and how often to look.
    void setWordPressWait(std::chrono::milliseconds timeout, std::chrono::milliseconds interval);
    // The file whose presence says that the site's WordPress files are in place.
    static std::filesystem::path wordPressMarker(const Site& site);
    // The site name a manifest's address proposes: its host without any "www.".
    static std::string proposedSiteName(const std::string& siteURL);

signals:
    void changed();

private:
    struct PackageReading;
    struct RunOutcome;
    struct Choice;

    void loadPackage(const std::string& chosenPath, const std::string& copyPath);
    void performImport(const Choice& choice);
    // Ends a run before it began, with what it says to the user.
    void refuse(const std::string& message);
    void createSiteThenImport(const Choice& choice);
    void createSite(const Choice& choice, const PortAllocator::Ports& ports, const std::string& reservation);
    void failCreation(const std::string& message);
    void waitForWordPress(const Site& site, const Choice& choice, std::chrono::steady_clock::time_point started);
    void setWaitNote(std::optional<std::string> note);
    void runImport(const Choice& choice, const Site& site);
    void handleImportError(const std::string& message, const std::optional<ImportState>& state, bool holdsDump);
    void finishRun(const RunOutcome& outcome, const std::string& package, bool wroteDatabase);
    void removeCopiesNoRunNeeds();
    std::optional<std::string> waitOf(RunningOperations::Needs needs) const;
    template <class T>
    void assign(T& field, T value);
    // Enters the run's present stage: what quitting does to it depends on the stage.
    void enterRunningOperations(RunningOperations::Kind stage, const std::string& siteID, const std::string& siteName,
                                bool database, bool files);

    AppState& appState_;
    std::optional<std::string> selectedFile_;
    std::string selectedFileName_;
    std::optional<ImportManifest> manifest_;
    // Read with the manifest, from the same package copy.
    PackageExtractor::Contents contents_;
    bool importDatabase_ = true;
    bool importFiles_ = true;
    std::optional<std::string> selectedSiteID_;
    bool createNewSite_ = true;
    std::string newSiteName_;
    // The name the last package read proposed; a name still equal to it follows the next one.
    std::string proposedName_;
    PHPVersion phpVersion_ = PHPVersion::php83;
    WebServer webServer_ = WebServer::apache;
    bool isImporting_ = false;
    std::shared_ptr<SyncProgress> importProgress_;
    std::optional<std::string> error_;
    bool canRetryDatabase_ = false;
    bool filesImported_ = false;
    std::optional<std::string> waitNote_;
    std::optional<Site> importedSite_;
    std::shared_ptr<SiteImporter> importer_;
    // The package copy of the run that `importer_` belongs to: a retry uses it, whatever
    // package is chosen since.
    std::optional<std::string> importerPackage_;
    // The file and destination of the last run, for the main window when the sheet is gone.
    std::string runFileName_;
    std::string runSiteName_;
    bool sheetClosed_ = false;

    // Held while a run goes on; quitting stops a creation through `stop_`, a database
    // import through the importer and the wait for WordPress through `cancelled_`.
    RunningOperations::Ticket ticket_;
    std::stop_source stop_;
    bool cancelled_ = false;

    int readsInFlight_ = 0;
    std::uint64_t readGeneration_ = 0;
    std::chrono::milliseconds wordPressTimeout_{120'000};
    std::chrono::milliseconds wordPressInterval_{250};
};

}  // namespace qvrn
