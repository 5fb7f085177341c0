#pragma once

#include "platform/Uuid.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

class DockerCLI;
class DockerError;
class LocalDatabaseBackup;
class SyncProgress;
struct Site;

// Imports a whole dump over a site's database so that, killed at any moment, the database
// is either the one before or the one after: the dump goes into scratch tables beside the
// site's ("qvrn$new_<name>"), and only a complete import is swapped in by one RENAME TABLE,
// which moves the tables it replaces aside ("qvrn$old_<name>") to be dropped. Tables the
// dump neither creates nor drops stay. A dump whose tables cannot be swapped in this way
// (views, triggers, routines...) is imported over the database as it is, guarded by the
// backup copy. Scratch tables a killed run left are removed before anything else.
class DatabaseSwap {
public:
    static constexpr std::string_view newPrefix = "qvrn$new_";
    static constexpr std::string_view oldPrefix = "qvrn$old_";

    struct Seams {
        UuidSource uuidSource = systemUuidSource();
        // Called with "imported" once the scratch tables are complete and with "swapped"
        // once they are in place, before the replaced tables are dropped.
        std::function<void(std::string_view)> checkpoint;
    };

    DatabaseSwap(DockerCLI& docker, const Site& site, SyncProgress& progress, Seams seams);

    // Drops the scratch tables of an earlier run and logs how many there were. Throws
    // DockerError.
    void removeLeftovers() const;
    // Imports `dump` (SQL as the client would be fed it). Throws what the import throws,
    // with a line about the local database added to a commandFailed's output, ImportError
    // or std::system_error for a dump that cannot be read. On success the backup is the
    // only copy kept.
    void import(const std::filesystem::path& dump, const LocalDatabaseBackup& backup) const;

private:
    struct Table {
        std::string name;
        bool view = false;
    };
    std::vector<Table> tables() const;
    std::vector<Table> scratchTables() const;
    void dropTables(const std::vector<Table>& tables) const;
    std::set<std::string> rewrite(const std::filesystem::path& dump, const std::filesystem::path& scratch,
                                  std::string& barrier) const;
    [[noreturn]] void abandon(const DockerError& error, const LocalDatabaseBackup& backup) const;
    std::size_t swapIn(const std::set<std::string>& replaced) const;
    void checkpoint(std::string_view point) const;

    DockerCLI& docker_;
    std::string sitePath_;
    std::string project_;
    SyncProgress& progress_;
    Seams seams_;
};

}  // namespace qvrn
