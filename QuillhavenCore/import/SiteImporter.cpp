/*
 * Imports an export package into a local site. importPackage resets the import state, takes the
 * site's database lock when the database is asked for, reads the manifest from a first
 * manifest-only extraction, then extracts the selected parts into a second temporary folder. From
 * there it copies wp-content into the site and runs the database step, in that order. Each
 * finished step sets a flag in importState_ under mutex_, so importState can be read from another
 * thread. retryDatabaseImport repeats only the extraction and the database step, and copyWPContent
 * writes each file beside its target before renaming it into place.
 */
#include "import/SiteImporter.h"

#include "import/ImportDatabaseStep.h"
#include "import/ImportError.h"
#include "platform/AtomicFile.h"
#include "platform/FdIo.h"
#include "platform/TempFiles.h"
#include "platform/UniqueFd.h"
#include "site/DockerCLI.h"
#include "site/Site.h"
#include "sync/SyncProgress.h"
#include "transfer/RootFolder.h"
#include "transfer/SiteDatabaseLock.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <optional>
#include <system_error>
#include <vector>

namespace qvrn {

namespace {

namespace fs = std::filesystem;

// Progress is published for the first file, every 50th and the last: with 120 files, i is 0, 50,
// 100 and 119, so the processed counts read 1, 51, 101 and 120.
constexpr std::size_t kProgressEvery = 50;

// Every regular file below `root`, as sorted relative paths; links are not followed and
// are reported to `skip`.
std::vector<std::string> regularFilesBelow(const fs::path& root, const std::function<void(const std::string&)>& skip) {
    // The error_code overloads are used so that an unreadable folder becomes an ImportError with
    // the import's own message instead of a filesystem_error.
    std::error_code error;
    fs::recursive_directory_iterator it(root, error);
    if (error) throw ImportError::fileImportFailed("Could not read package wp-content directory");
    std::vector<std::string> files;
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) throw ImportError::fileImportFailed("Could not read package wp-content directory");
        // symlink_status classifies a link as a link rather than by its target. Folders are walked
        // but not listed, because copyInto creates each file's parent folders itself.
        const fs::file_status status = it->symlink_status(error);
        const std::string relative = it->path().lexically_relative(root).generic_string();
        if (fs::is_regular_file(status))
            files.push_back(relative);
        else if (!fs::is_directory(status))
            skip(relative);
    }
    // A failing increment leaves the iterator at its end, so the loop stops and this check turns
    // that error into the import's failure.
    if (error) throw ImportError::fileImportFailed("Could not read package wp-content directory");
    // Sorting gives the copy and the progress lines the same order on every run.
    std::sort(files.begin(), files.end());
    return files;
}

// Something in the site that a copy must not write through or remove.
bool isInTheWay(const std::system_error& error) {
    // These codes mean a link, file or folder in the site occupies the path. copyWPContent skips
    // the file for them and rethrows every other error, such as a full disk or a refused
    // permission.
    const std::error_code code = error.code();
    return code == std::errc::cross_device_link || code == std::errc::too_many_symbolic_link_levels ||
           code == std::errc::not_a_directory || code == std::errc::is_a_directory ||
           code == std::errc::directory_not_empty || code == std::errc::file_exists;
}

// O_NOFOLLOW refuses a source that is a link. The parent folders are created first because the
// side file ".qvrn-tmp" lives in the target's own folder. The side file takes the target's name
// only once all its bytes are written and it is closed, so no partly written file ever carries
// that name.
void copyInto(const RootFolder& target, const fs::path& source, const std::string& relative) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in) throwErrno(source.string());
    target.createParentFolders(relative);
    const std::string side = relative + ".qvrn-tmp";
    try {
        UniqueFd out = target.createFile(side, 0644);
        std::array<char, 1 << 16> buffer{};
        for (;;) {
            const ssize_t count = readRetrying(in.get(), buffer.data(), buffer.size());
            if (count < 0) throwErrno(source.string());
            if (count == 0) break;
            writeFully(out.get(), {buffer.data(), static_cast<std::size_t>(count)}, side);
        }
        // A write error can surface only at close, so the close result is checked before the
        // rename.
        if (const int error = out.close(); error != 0) throwErrno(error, side);
        target.rename(side, relative);
    } catch (...) {
        // This runs on any failure, a failed rename included. The side file is removed and the
        // error rethrown, so that copyWPContent decides whether to skip the file or fail.
        target.remove(side);
        throw;
    }
}

}  // namespace

// Delegates to the full constructor with the shared DockerCLI and default seams.
SiteImporter::SiteImporter(SyncProgress& progress) : SiteImporter(progress, DockerCLI::shared()) {}

SiteImporter::SiteImporter(SyncProgress& progress, DockerCLI& docker) : SiteImporter(progress, docker, Seams{}) {}

SiteImporter::SiteImporter(SyncProgress& progress, DockerCLI& docker, Seams seams)
    : docker_(docker), progress_(progress), seams_(std::move(seams)) {}

// Returns a copy taken under the mutex, so a reader on another thread never sees a half-updated
// state.
ImportState SiteImporter::importState() const {
    std::lock_guard lock(mutex_);
    return importState_;
}

// The member pointer picks the flag, as in setState(&ImportState::filesCompleted, true).
void SiteImporter::setState(bool ImportState::*flag, bool value) {
    std::lock_guard lock(mutex_);
    importState_.*flag = value;
}

// The folder name carries a fresh UUID from the seams. On failure the folder is removed here
// because the caller never receives its path; on success the caller owns it.
fs::path SiteImporter::extractPackage(const std::string& packagePath, PackageExtractor::Selection selection) const {
    const fs::path folder = createTempFolder("qvrn-import-" + seams_.uuidSource());
    try {
        PackageExtractor([this](const std::string& line) { progress_.log(line); }, seams_.freeSpace)
            .extract(packagePath, folder, selection);
    } catch (...) {
        removeTemporaryFile(folder);
        throw;
    }
    return folder;
}

// symlink_status makes a missing manifest or one that is a link throw noManifest. The read is
// capped at kManifestMaxBytes.
ImportManifest SiteImporter::readManifestFile(const fs::path& folder) {
    const fs::path path = folder / "manifest.json";
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error))) throw ImportError::noManifest();
    return ImportManifest::fromJsonText(readFile(path, PackageExtractor::kManifestMaxBytes));
}

ImportManifest SiteImporter::readManifest(const std::string& packagePath) const {
    // Lines about skipped entries belong to an operation's log; reading a manifest has none.
    const fs::path folder = createTempFolder("qvrn-import-" + seams_.uuidSource());
    // Removes the folder when this method returns or throws.
    const ScopedTempPath cleanup(folder);
    PackageExtractor([](const std::string&) {}, seams_.freeSpace)
        .extract(packagePath, folder, PackageExtractor::Selection::manifestOnly());
    return readManifestFile(folder);
}

void SiteImporter::logManifestSummary(const ImportManifest& manifest) const {
    progress_.log("Package from: " + manifest.site_url);
    if (manifest.wp_version) progress_.log("WordPress version: " + *manifest.wp_version);
    if (manifest.export_date) progress_.log("Export date: " + *manifest.export_date);
}

// The order is: reset state, lock, manifest, full extraction, address check, files, database.
void SiteImporter::importPackage(const std::string& packagePath, const Site& site, bool importDatabase,
                                 bool importFiles) {
    {
        std::lock_guard lock(mutex_);
        // Flags left from an earlier run would otherwise report steps this run never did.
        importState_ = {};
    }
    // Another database operation of the site refuses this import before any file is copied.
    std::optional<SiteDatabaseLock> databaseLock;
    // The lock is taken before anything is extracted, so a busy site is refused first. The
    // optional keeps it until the method ends.
    if (importDatabase) databaseLock.emplace(site, SiteDatabaseLock::Work::packageImport);
    progress_.setPhase(SyncProgress::Phase::connecting);
    progress_.log("Extracting package...");
    // The manifest alone first: a file that is no package is refused before anything
    // large is inflated.
    const ImportManifest manifest = readManifest(packagePath);
    PackageExtractor::Selection selection{true, importDatabase, importFiles};
    // This is a second extraction, of the selected parts plus the manifest, into a fresh folder.
    const ScopedTempPath folder(extractPackage(packagePath, selection));
    logManifestSummary(manifest);
    // Addresses the database step would refuse stop the import before any file is copied.
    if (importDatabase) ImportDatabaseStep::checkAddresses(manifest);

    const fs::path wpContent = folder.path() / "wp-content";
    std::error_code statusError;
    // The error is ignored on purpose. A missing wp-content yields not_found, so with importFiles
    // set: missing means the step counts as completed without copying, a file or link throws, and
    // a folder is copied.
    const fs::file_status contentStatus = fs::symlink_status(wpContent, statusError);
    if (importFiles && fs::exists(contentStatus) && !fs::is_directory(contentStatus)) {
        // A wp-content that is a file cannot be listed: the file step fails, it is not skipped.
        throw ImportError::fileImportFailed("Could not read package wp-content directory");
    }
    if (importFiles && fs::is_directory(contentStatus)) {
        progress_.setPhase(SyncProgress::Phase::syncingFiles);
        progress_.log("Importing wp-content files...");
        copyWPContent(wpContent.string(), site);
        // filesImported is set only when files were copied; filesCompleted is also set when the
        // package has no wp-content or files were not asked for.
        setState(&ImportState::filesImported, true);
        setState(&ImportState::filesCompleted, true);
        progress_.log("File import complete.");
    } else {
        setState(&ImportState::filesCompleted, true);
    }

    if (importDatabase) {
        const fs::path dump = folder.path() / "database.sql.gz";
        if (!fs::is_regular_file(fs::symlink_status(dump))) {
            // Asked for a database the package does not have: that is no success.
            progress_.log("No database dump found in package");
            throw ImportError::databaseImportFailed("No database dump found in package");
        }
        progress_.setPhase(SyncProgress::Phase::importingDatabase);
        progress_.log("Importing database...");
        // `this->` is needed because the bool parameter importDatabase hides the member function
        // of the same name.
        this->importDatabase(*databaseLock, dump.string(), site, manifest);
        setState(&ImportState::databaseCompleted, true);
        progress_.log("Database import complete.");
    } else {
        setState(&ImportState::databaseCompleted, true);
    }

    progress_.setPhase(SyncProgress::Phase::complete);
    progress_.log("Import finished successfully!");
}

void SiteImporter::retryDatabaseImport(const std::string& packagePath, const Site& site) {
    // The lock is held for the whole retry. The import state is not reset, so filesCompleted from
    // the failed run is kept.
    const SiteDatabaseLock databaseLock(site, SiteDatabaseLock::Work::packageImport);
    // The progress goes on from the failed run, which may have swapped its tables in.
    progress_.clearDatabaseSwapped();
    progress_.setPhase(SyncProgress::Phase::connecting);
    progress_.setError(std::nullopt);
    progress_.log("Retrying database import...");
    const ScopedTempPath folder(extractPackage(packagePath, PackageExtractor::Selection::databaseStep()));
    // The manifest is read from the same extraction, without the separate manifest-only pass
    // importPackage makes.
    const ImportManifest manifest = readManifestFile(folder.path());
    const fs::path dump = folder.path() / "database.sql.gz";
    if (!fs::is_regular_file(fs::symlink_status(dump))) {
        throw ImportError::databaseImportFailed("No database dump found in package");
    }
    progress_.setPhase(SyncProgress::Phase::importingDatabase);
    progress_.log("Importing database...");
    importDatabase(databaseLock, dump.string(), site, manifest);
    setState(&ImportState::databaseCompleted, true);
    progress_.setPhase(SyncProgress::Phase::complete);
    progress_.log("Database import complete!");
}

void SiteImporter::importDatabase(const SiteDatabaseLock& held, const std::string& sqlArchivePath, const Site& site,
                                  const ImportManifest& manifest) const {
    // A fresh step is built for each call with stop_'s token, so cancel() reaches a running step.
    // The stop source is never reset, so after a cancel every later call is stopped as well.
    ImportDatabaseStep(progress_, docker_, seams_.uuidSource, seams_.freeSpace, seams_.swapCheckpoint,
                       stop_.get_token())
        .run(held, sqlArchivePath, site, manifest);
}

void SiteImporter::copyWPContent(const std::string& from, const Site& to) const {
    const RootFolder target(to.wpContentPath(), true);
    const fs::path source(from);
    const std::vector<std::string> files =
        regularFilesBelow(source, [this](const std::string& path) { progress_.log("Skipped " + path + ": a link"); });
    const auto total = static_cast<std::int64_t>(files.size());
    std::int64_t copied = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& relative = files[i];
        // A folder standing where the file would go is left alone and logged.
        if (target.isFolder(relative)) {
            progress_.log("Skipped " + relative + ": a folder is in its place");
        } else {
            try {
                copyInto(target, source / relative, relative);
                ++copied;
            } catch (const std::system_error& error) {
                if (!isInTheWay(error)) throw;
                progress_.log("Skipped " + relative + ": a link or a file is in the way");
            }
        }
        if (i % kProgressEvery == 0 || i + 1 == files.size()) {
            progress_.setTotalFiles(total);
            progress_.setProcessedFiles(static_cast<std::int64_t>(i) + 1);
            progress_.setCurrentFile(relative);
        }
    }
    progress_.log("Copied " + std::to_string(copied) + " files to wp-content");
}

}  // namespace qvrn
