#pragma once

#include "platform/FreeSpace.h"
#include "platform/Uuid.h"
#include "rewrite/AddressReplacer.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

class DatabaseSwap;
class DockerCLI;
class ScannedDump;
class SiteDatabaseLock;
class SyncProgress;
struct Site;

// The way of a whole dump into a local site's database, as the pull and the package import
// both take it: inflate it, rewrite it into a temporary file (its addresses on every core,
// then any further rewrite of the caller's) while reading what is written as the import's
// client will be fed it (ScratchImportScan), clear what an interrupted import left (never
// what a run still going made: the caller holds the site's SiteDatabaseLock), save the
// local database (LocalDatabaseBackup), and swap the dump in (DatabaseSwap) with what that
// reading found, so that the file is read once before the client gets it. The dump is bytes
// throughout and never held whole in memory.
//
// Each caller keeps its own log lines and phases (it logs those before the rewrite itself)
// and words failures its own way: `reword` is called inside the handler of a step's failure,
// with the folder the step works in, and throws what the caller makes of the failure; when
// it returns, the failure goes on as it is.
class DumpImportPipeline {
public:
    using Sink = std::function<void(std::string_view)>;
    enum class Step { inflate, rewrite, saveDatabase };

    struct Caller {
        std::string tempName;  // the rewritten copy's name in the temporary folder, before its ".sql"
        std::string importing;  // the line that opens the import phase
        std::function<void(Step, const std::filesystem::path& folder)> reword;
    };

    struct Seams {
        UuidSource uuidSource = systemUuidSource();
        FreeSpaceSource freeSpace = systemFreeSpaceSource();
        // See DatabaseSwap::Seams.
        std::function<void(std::string_view)> swapCheckpoint;
        std::stop_token stop;
    };

    // A rewrite after the addresses' (the package import's table prefix): `write` takes their
    // output in order, `finish` follows its end.
    struct Stage {
        Sink write;
        std::function<void()> finish;
    };
    struct Rewrite {
        std::vector<AddressReplacer::Change> changes;
        // Given where its output goes, the stage after the addresses; none when empty.
        std::function<Stage(Sink output)> then;
    };

    DumpImportPipeline(DockerCLI& docker, SyncProgress& progress, Caller caller, Seams seams);

    // Inflates the gzip file `archive` into `sql` (emptied first, made when missing) and
    // returns its size. What comes out may not outgrow the free space of `sql`'s folder:
    // GzipOutputLimitExceeded; input that does not inflate: GzipError (both through reword);
    // std::system_error for file failures.
    std::uint64_t inflate(const std::filesystem::path& archive, const std::filesystem::path& sql) const;

    // Rewrites `dump` into a temporary file, calls `rewritten` (the caller lets go of what it no
    // longer needs: a small disk holds at most two copies of the dump at a time), then imports
    // the file over the site's database and removes it. `held` is the site's lock, which the
    // caller holds until this returns. Throws, through reword, DiskSpaceError
    // before a rewrite that would fill the temporary folder's disk or once it filled it, and
    // while the local database is saved; DumpStatementTooLong and DumpQuotingUnreadable from
    // the rewrite; otherwise what the stage, DatabaseSwap and LocalDatabaseBackup throw.
    void import(const SiteDatabaseLock& held, const Site& site, const std::filesystem::path& dump,
                const Rewrite& rewrite, const std::function<void()>& rewritten = {}) const;

private:
    ScannedDump rewriteInto(const std::filesystem::path& dump, const std::filesystem::path& output,
                            const Rewrite& rewrite, const DatabaseSwap& swap) const;

    DockerCLI& docker_;
    SyncProgress& progress_;
    Caller caller_;
    Seams seams_;
};

}  // namespace qvrn
