#pragma once

#include "platform/FreeSpace.h"

#include <filesystem>
#include <functional>
#include <string>

namespace qvrn {

class DockerCLI;
class DockerError;
class SyncProgress;
struct Site;

// A copy of a site's database taken before a whole dump is imported over it, with its
// triggers, routines and events, which the import may replace as well. The client
// stops at the first failing statement, after the dump has dropped its tables: without
// the copy a dump cut short leaves the site empty. The copy lives in the site folder
// (never in wp-content, which is transferred), mode 0600, as
// "qvrn-database-backup-<UTC stamp>.sql".
class LocalDatabaseBackup {
public:
    static constexpr std::string_view filePrefix = "qvrn-database-backup-";

    // Dumps the site's database now. Throws DiskSpaceError (Step::saveDatabase) when the
    // site folder's disk has no room beyond its margin or fills up during the dump,
    // DockerError or std::system_error otherwise; nothing should be imported then.
    LocalDatabaseBackup(DockerCLI& docker, const Site& site,
                        const FreeSpaceSource& freeSpace = systemFreeSpaceSource());

    const std::filesystem::path& path() const { return path_; }

    // Runs `import`. When it fails, the copy is imported again, the progress logs
    // "Local database restored from <file>" (or why it could not be), and the import's
    // error is thrown with that line added to its output. When it succeeds, older copies
    // of the site are removed and this one kept.
    void guard(const std::function<void()>& import, SyncProgress& progress) const;
    // Removes the site's other copies: this one holds the database that was replaced.
    void removeOlderCopies() const;

private:
    // Whether the dump failed because the disk it was written to is full, as the
    // database client and the system say it ("Got errno 28 on write").
    static bool failedForFullDisk(const DockerError& error);

    DockerCLI& docker_;
    std::string sitePath_;
    std::string project_;
    std::filesystem::path path_;
};

}  // namespace qvrn
