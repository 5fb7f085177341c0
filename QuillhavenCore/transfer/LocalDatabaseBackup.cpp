#include "transfer/LocalDatabaseBackup.h"

#include "platform/DiskSpaceError.h"
#include "site/DockerCLI.h"
#include "site/DockerError.h"
#include "site/Site.h"
#include "sync/SyncProgress.h"

#include <cctype>
#include <chrono>
#include <ctime>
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

std::string withLine(const std::string& output, const std::string& line) {
    if (output.empty() || output.back() == '\n') return output + line;
    return output + "\n" + line;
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
        docker_.backupDatabaseToFile(sitePath_, project_, path_);
    } catch (const DockerError& error) {
        if (!failedForFullDisk(error)) throw;
        throw DiskSpaceError::filledDuring(DiskSpaceError::Step::saveDatabase, site.path());
    }
}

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
        if (error.errorCase() == DockerError::Case::commandFailed) {
            throw DockerError::commandFailed(withLine(error.output(), line));
        }
        throw;
    }
    removeOlderCopies();
}

void LocalDatabaseBackup::removeOlderCopies() const {
    std::error_code error;
    for (fs::directory_iterator it(path_.parent_path(), error), end; !error && it != end; it.increment(error)) {
        const fs::path& candidate = it->path();
        const std::string name = candidate.filename().string();
        if (candidate != path_ && name.starts_with(filePrefix) && name.ends_with(".sql")) {
            std::error_code ignored;
            fs::remove(candidate, ignored);
        }
    }
}

}  // namespace qvrn
