#pragma once

#include "sqldump/SqlServerVersion.h"
#include "transfer/SwapReplay.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

class DockerCLI;
class LocalDatabaseBackup;
class ScannedDump;
class SyncProgress;
struct Site;

// Imports a whole dump over a site's database so that, killed at any moment, the database
// is either the one before or the one after. The dump goes unchanged into a scratch
// database on the same server ("qvrn$new_<database>"), run there as an account made for the
// import that the server lets into that database alone (so no statement of the dump, however
// written, reaches the site's tables), which holds an empty stand-in for
// each of the site's tables, so that the dump's DROP statements act there as they would on
// the site's. Only a complete import is swapped in, by one RENAME TABLE across the
// databases: the dump's tables move in, the site's tables they replace and the ones the
// dump dropped move out ("qvrn$old_<database>", or "qvrn$old_<name>" beside them for a
// table with triggers or a view, which cannot change database), to be dropped. Tables the
// dump neither creates nor drops stay. Foreign keys follow their tables. Triggers cannot
// move either, so the dump's are taken off its tables before the swap and, with its views,
// routines and events, created in the site's database after it (SwapReplay). What a killed
// run left is removed (or finished) before anything else, the import's account and its
// grants with it.
class DatabaseSwap {
public:
    // Tables beside the site's, of a killed run (of this scheme or of the earlier one that
    // imported into prefixed tables).
    static constexpr std::string_view newPrefix = "qvrn$new_";
    static constexpr std::string_view oldPrefix = "qvrn$old_";
    // In the site folder from just before the swap until the dump's triggers, views,
    // routines and events are created after it.
    static constexpr std::string_view replayFileName = SwapReplay::fileName;
    static constexpr std::string_view importUserPrefix = "qvrn$import_";
    // A table of the scratch database that the swap itself moves to the old one: where it is
    // tells whether the swap happened.
    static constexpr std::string_view swapWitness = "qvrn$swapped";

    struct Seams {
        // Called with "imported" once the scratch database is complete, with "renaming" right
        // before the last look at `stop` that precedes the swap, with "swapped" once the tables
        // are in place, and with "replayed" after each client run that created some of the
        // dump's triggers, views, routines and events.
        std::function<void(std::string_view)> checkpoint;
        // Ends an import not yet swapped in: the client is stopped and the database left as
        // it was. Once swapped, the import is finished.
        std::stop_token stop;
    };

    DatabaseSwap(DockerCLI& docker, const Site& site, SyncProgress& progress, Seams seams);

    // The scratch databases beside the site's database `database`.
    static std::string newDatabase(std::string_view database);
    static std::string oldDatabase(std::string_view database);
    // The account a dump into the site database `database` runs as ("qvrn$import_<hash>"),
    // and the same as CREATE and DROP USER name it, at 'localhost': only a client inside
    // the container reaches it.
    static std::string importUser(std::string_view database);
    static std::string importAccount(std::string_view database);

    // Finishes the triggers, views, routines and events of a run killed after its swap (those
    // the server refuses are named in the log and left out), then drops what an earlier run
    // left, logging each. Throws DockerError. Only under the site's SiteDatabaseLock: what a
    // run still going has made carries the same names.
    void removeLeftovers() const;
    // Imports `dump` (SQL as the client would be fed it). Throws what the import throws,
    // with a line about the local database added to the output of a commandFailed or
    // importRefused, DumpQuotingUnreadable, or std::system_error for a file that cannot be
    // read or written. A dump that names another database than the one it is fed into is
    // refused (importRefused) before any of it is imported. Triggers, views, routines and
    // events that the server refuses to create after the swap are left out and named
    // (importRefused), once everything else is done. A failure that leaves the database as
    // it was removes the backup; one after the swap names it and keeps it. On success the
    // backup is the only copy kept. `scanned`: see DockerCLI::importSQLFileInto (a scan for
    // siteDatabase()).
    void import(const std::filesystem::path& dump, const LocalDatabaseBackup& backup,
                const ScannedDump* scanned = nullptr) const;
    // The name of the site's database, as the server gives it (asked once). Throws DockerError.
    std::string siteDatabase() const;
    // The server's version, asked with the name; nothing when it reads as no known server's.
    std::optional<SqlServerVersion> serverVersion() const;

private:
    struct Names;
    struct Plan;

    const Names& names() const;
    void createScratch(const Names& names, const std::string& password) const;
    std::string root(const std::string& sql) const;
    void dropScratch(const Names& names) const;
    Plan plan(const Names& names) const;
    void stopIfAsked() const;
    void swapIn(const Plan& plan) const;
    std::vector<SwapReplay::Refusal> finish(const Names& names) const;
    bool swapped(const Names& names) const;
    std::size_t dropPrefixedTables() const;
    [[noreturn]] void abandon(const Names& names, const LocalDatabaseBackup& backup) const;
    std::string leaveAsItWas(const Names& names, const LocalDatabaseBackup& backup) const;
    void checkpoint(std::string_view point) const;

    DockerCLI& docker_;
    std::string sitePath_;
    std::string project_;
    SyncProgress& progress_;
    Seams seams_;
    SwapReplay replay_;
    // Asked of the server once: the site's database and account stay while a swap lives.
    mutable std::shared_ptr<const Names> names_;
};

}  // namespace qvrn
