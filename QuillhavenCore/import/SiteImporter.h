#pragma once

#include "import/ImportManifest.h"
#include "import/ImportState.h"
#include "import/PackageExtractor.h"
#include "platform/FreeSpace.h"
#include "platform/Uuid.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

namespace qvrn {

class DockerCLI;
class SiteDatabaseLock;
class SyncProgress;
struct Site;

// Imports an export package into a local site: unpacks what the operation needs into a
// private temporary folder, copies the package's wp-content into the site, runs the
// database step, and records which steps completed so that a failed database step can be
// retried alone. Operations block; the progress hops to the main thread itself. One operation
// at a time per importer.
class SiteImporter {
public:
    struct Seams {
        UuidSource uuidSource = systemUuidSource();
        FreeSpaceSource freeSpace = systemFreeSpaceSource();
        // See DatabaseSwap::Seams.
        std::function<void(std::string_view)> swapCheckpoint;
    };

    explicit SiteImporter(SyncProgress& progress);
    SiteImporter(SyncProgress& progress, DockerCLI& docker);
    SiteImporter(SyncProgress& progress, DockerCLI& docker, Seams seams);
    SiteImporter(const SiteImporter&) = delete;
    SiteImporter& operator=(const SiteImporter&) = delete;

    ImportState importState() const;
    // Ends a running database import and every later one at once, leaving the site's
    // database as it was: the operation then throws OperationCancelled. Any thread.
    void cancel() { stop_.request_stop(); }

    // Unpacks only manifest.json and reads it (1 MiB at most). Touches neither the
    // progress nor the import state.
    ImportManifest readManifest(const std::string& packagePath) const;
    // With `importDatabase`, refused at once (SiteDatabaseBusy) while another database pull,
    // push or package import of the site runs.
    void importPackage(const std::string& packagePath, const Site& site, bool importDatabase, bool importFiles);
    // Unpacks only the manifest and the dump again and runs the database step; refused as
    // importPackage is.
    void retryDatabaseImport(const std::string& packagePath, const Site& site);
    // The database step (see ImportDatabaseStep), under the site's lock that the caller holds.
    void importDatabase(const SiteDatabaseLock& held, const std::string& sqlArchivePath, const Site& site,
                        const ImportManifest& manifest) const;
    // Merges every regular file below `from` into the site's wp-content. Links are never
    // followed, and a file whose place in the site holds a folder or a link is skipped
    // with a log line. Each file is written beside its target and renamed into place.
    void copyWPContent(const std::string& from, const Site& to) const;

private:
    std::filesystem::path extractPackage(const std::string& packagePath, PackageExtractor::Selection selection) const;
    static ImportManifest readManifestFile(const std::filesystem::path& folder);
    void logManifestSummary(const ImportManifest& manifest) const;
    void setState(bool ImportState::*flag, bool value);

    DockerCLI& docker_;
    SyncProgress& progress_;
    Seams seams_;
    std::stop_source stop_;
    mutable std::mutex mutex_;
    ImportState importState_;  // guarded by mutex_
};

}  // namespace qvrn
