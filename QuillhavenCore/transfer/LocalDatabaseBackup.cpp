#include "transfer/LocalDatabaseBackup.h"

#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "platform/DiskSpaceError.h"
#include "site/DockerCLI.h"
#include "site/DockerError.h"
#include "site/Site.h"
#include "sync/SyncProgress.h"
#include "transfer/InterruptedWork.h"
#include "transfer/SwapSql.h"

#include <cctype>
#include <chrono>
#include <ctime>
#include <sstream>
#include <system_error>

namespace qvrn {

namespace {

namespace fs = std::filesystem;

std::string utcStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

// A name no earlier copy has: two copies within one second get "-2", "-3"...
fs::path freshPath(const fs::path& folder) {
    const std::string stem = std::string(LocalDatabaseBackup::filePrefix) + utcStamp();
    fs::path candidate = folder / (stem + ".sql");
    std::error_code error;
    for (int n = 2; fs::exists(fs::symlink_status(candidate, error)); ++n) {
        candidate = folder / (stem + "-" + std::to_string(n) + ".sql");
    }
    return candidate;
}

// The server's words from the client's "ERROR 1356 (HY000) at line 1: View ..." line, which
// some clients print below the statement it is about.
std::string serverReason(const DockerError& error) {
    const std::string text = error.errorCase() == DockerError::Case::commandFailed ? error.output() : error.what();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("ERROR ")) continue;
        const std::size_t colon = line.find(": ");
        return colon == std::string::npos ? line : line.substr(colon + 2);
    }
    return text.substr(0, text.find('\n'));
}

bool isCopyName(const std::string& name) {
    return name.starts_with(LocalDatabaseBackup::filePrefix) && name.ends_with(".sql");
}

}  // namespace

LocalDatabaseBackup::LocalDatabaseBackup(DockerCLI& docker, const Site& site, const FreeSpaceSource& freeSpace)
    : docker_(docker),
      sitePath_(site.path().string()),
      project_(site.composeProjectName()),
      path_(freshPath(site.path())) {
    // The database's size shows only as it is dumped: a disk already at its margin is
    // named now, one that fills up on the way as the dump tool tells it.
    DiskSpaceError::require(DiskSpaceError::Step::saveDatabase, site.path(), 0, freeSpace(site.path()));
    try {
        dump(site, {});
    } catch (const DockerError&) {
        // The dump tool stops at a view it cannot read; the copy is taken without such views,
        // which could not be created again from it anyway. Any other failure is the dump's.
        std::vector<std::string> unreadable;
        try {
            unreadable = unreadableViews();
        } catch (const DockerError&) {
            unreadable.clear();
        }
        if (unreadable.empty()) throw;
        dump(site, unreadable);
    }
    // The marker this run is about to replace may name a copy taken before copies were
    // kept by a mark: the banner told the user of it all the same.
    if (const auto interrupted = InterruptedWork::ofImport(site)) {
        const fs::path& named = interrupted->backup;
        std::error_code error;
        if (named.parent_path() == site.path() && isCopyName(named.filename().string()) &&
            fs::is_regular_file(fs::symlink_status(named, error))) {
            keep(named);
        }
    }
    keep(path_);
}

void LocalDatabaseBackup::dump(const Site& site, const std::vector<std::string>& leftOut) const {
    try {
        docker_.backupDatabaseToFile(sitePath_, project_, path_, leftOut);
    } catch (const DockerError& error) {
        if (!failedForFullDisk(error)) throw;
        throw DiskSpaceError::filledDuring(DiskSpaceError::Step::saveDatabase, site.path());
    }
}

// A view whose table, column, function or definer is gone: the server says so when the view
// is opened, as the dump tool does.
std::vector<std::string> LocalDatabaseBackup::unreadableViews() {
    const std::string listing = docker_.querySQLAsRoot(
        sitePath_, project_, "SELECT HEX(TABLE_NAME) FROM information_schema.VIEWS WHERE TABLE_SCHEMA = DATABASE();\n");
    std::vector<std::string> unreadable;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const auto view = bytesOfHex(line);
        if (!view || view->empty()) continue;
        try {
            docker_.querySQLAsRoot(sitePath_, project_, "SELECT 1 FROM " + quotedName(*view) + " WHERE FALSE;\n");
        } catch (const DockerError& error) {
            unreadable.push_back(*view);
            lacks_.push_back("The copy of the local database leaves out the view " + *view +
                             ", which the server cannot read: " + serverReason(error));
        }
    }
    return unreadable;
}

fs::path LocalDatabaseBackup::keptMark(const fs::path& copy) {
    return copy.parent_path() / ("." + copy.filename().string() + std::string(keptSuffix));
}

void LocalDatabaseBackup::keep(const fs::path& copy) { writeFileAtomically(keptMark(copy), "", 0600); }

bool LocalDatabaseBackup::failedForFullDisk(const DockerError& error) {
    if (error.errorCase() != DockerError::Case::commandFailed) return false;
    std::string output = error.output();
    for (char& c : output) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return output.find("errno 28 ") != std::string::npos || output.find("errcode: 28") != std::string::npos ||
           output.find("no space left on device") != std::string::npos;
}

void LocalDatabaseBackup::guard(const std::function<void()>& import, SyncProgress& progress) const {
    try {
        import();
    } catch (const DockerError& error) {
        // A refused file never reached the client: the database is as it was.
        if (error.errorCase() == DockerError::Case::clientCommandInSQL) throw;
        std::string line;
        try {
            // Our own dump, restored as it is: a scan could refuse what the site itself
            // holds (a trigger's '\.') and leave the failed import in place.
            docker_.importOwnDump(sitePath_, project_, path_);
            line = "Local database restored from " + path_.string();
        } catch (const std::exception& restoreError) {
            line = "Restoring the local database from " + path_.string() + " failed: " + restoreError.what();
        }
        progress.log(line);
        throw error.withLine(line);
    }
    removeOlderCopies();
}

void LocalDatabaseBackup::discard() const {
    std::error_code ignored;
    fs::remove(path_, ignored);
    fs::remove(keptMark(path_), ignored);
}

// A kill at any point keeps more, never less: this copy's mark goes first, and a copy goes
// only while no mark is beside it.
void LocalDatabaseBackup::removeOlderCopies() const {
    std::error_code ignored;
    fs::remove(keptMark(path_), ignored);
    const std::string markStart = "." + std::string(filePrefix);
    const std::string markEnd = ".sql" + std::string(keptSuffix);
    std::error_code error;
    for (fs::directory_iterator it(path_.parent_path(), error), end; !error && it != end; it.increment(error)) {
        const fs::path& candidate = it->path();
        const std::string name = candidate.filename().string();
        if (candidate != path_ && isCopyName(name) && !fs::exists(fs::symlink_status(keptMark(candidate), ignored))) {
            fs::remove(candidate, ignored);
        } else if (name.starts_with(markStart) && name.ends_with(markEnd)) {
            const fs::path copy = candidate.parent_path() / name.substr(1, name.size() - 1 - keptSuffix.size());
            if (!fs::exists(fs::symlink_status(copy, ignored))) fs::remove(candidate, ignored);
        }
    }
}

}  // namespace qvrn
