#pragma once

#include "platform/FreeSpace.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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
//
// A copy that a failure, the start-up banner or a history entry may name is the user's: it
// stays until the user removes it. Each copy is kept so from the moment it is whole (the
// import's marker names it from then on), by an empty mark beside it
// (".<copy's name>.kept"); only the run that took it lets it go again: one that ended
// cleanly leaves it for the next run to replace, one that left the database as it was
// removes it. A later run replaces only copies without a mark.
class LocalDatabaseBackup {
public:
    static constexpr std::string_view filePrefix = "qvrn-database-backup-";
    static constexpr std::string_view keptSuffix = ".kept";

    // Dumps the site's database now and keeps the copy, with the one an interrupted import's
    // marker names. Throws DiskSpaceError (Step::saveDatabase) when the
    // site folder's disk has no room beyond its margin or fills up during the dump,
    // DockerError or std::system_error otherwise; nothing should be imported then.
    LocalDatabaseBackup(DockerCLI& docker, const Site& site,
                        const FreeSpaceSource& freeSpace = systemFreeSpaceSource());

    const std::filesystem::path& path() const { return path_; }
    // What the copy lacks, one sentence each: views the server could not read, which would
    // have stopped the dump.
    const std::vector<std::string>& lacks() const { return lacks_; }

    // Runs `import`. When it fails, the copy is imported again, the progress logs
    // "Local database restored from <file>" (or why it could not be), and the import's
    // error is thrown with that line added to its output. When it succeeds, older copies
    // of the site are removed as removeOlderCopies does.
    void guard(const std::function<void()>& import, SyncProgress& progress) const;
    // For a run that ended cleanly, after its marker went: this copy was named nowhere but
    // in the log, and the next run may replace it. Removes the site's other copies that were
    // never kept (this one holds the database that was replaced), and the marks of copies
    // the user removed.
    void removeOlderCopies() const;
    // For a run that ended with the site's database as it was, once nothing names this copy:
    // it holds nothing the database does not, and goes (its mark after it: a kill in between
    // leaves the copy gone and a mark that removeOlderCopies clears).
    void discard() const;
    // The mark that keeps `copy`.
    static std::filesystem::path keptMark(const std::filesystem::path& copy);

private:
    // Whether the dump failed because the disk it was written to is full, as the
    // database client and the system say it ("Got errno 28 on write").
    static bool failedForFullDisk(const DockerError& error);
    static void keep(const std::filesystem::path& copy);
    void dump(const Site& site, const std::vector<std::string>& leftOut) const;
    std::vector<std::string> unreadableViews();

    DockerCLI& docker_;
    std::string sitePath_;
    std::string project_;
    std::filesystem::path path_;
    std::vector<std::string> lacks_;
};

}  // namespace qvrn
