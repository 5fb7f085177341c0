#include "transfer/DumpImportPipeline.h"

#include "platform/DiskSpaceError.h"
#include "platform/FdIo.h"
#include "platform/Gzip.h"
#include "platform/TempFiles.h"
#include "platform/UniqueFd.h"
#include "rewrite/ParallelDumpRewriteStream.h"
#include "rewrite/SearchReplace.h"
#include "site/Site.h"
#include "sqldump/ScratchImportScan.h"
#include "sync/SyncProgress.h"
#include "transfer/DatabaseSwap.h"
#include "transfer/LocalDatabaseBackup.h"

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>

namespace qvrn {

namespace {

namespace fs = std::filesystem;

void closeChecked(UniqueFd& fd, const fs::path& path) {
    if (const int error = fd.close(); error != 0) throwErrno(error, path.string());
}

// Opened without O_TRUNC, which would have ext4 write a file to the disk at close: the new
// files of an import are deleted long before that matters. Only what an earlier run left
// in a kept place is emptied.
UniqueFd openEmptied(const fs::path& path) {
    UniqueFd fd = openNoFollow(path, O_WRONLY | O_CREAT);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throwErrno(path.string());
    if (info.st_size > 0 && ::ftruncate(fd.get(), 0) != 0) throwErrno(path.string());
    return fd;
}

}  // namespace

DumpImportPipeline::DumpImportPipeline(DockerCLI& docker, SyncProgress& progress, Caller caller, Seams seams)
    : docker_(docker), progress_(progress), caller_(std::move(caller)), seams_(std::move(seams)) {}

std::uint64_t DumpImportPipeline::inflate(const fs::path& archive, const fs::path& sql) const {
    UniqueFd in = openNoFollow(archive, O_RDONLY);
    UniqueFd out = openEmptied(sql);
    std::uint64_t size = 0;
    try {
        size = gunzipStream(in.get(), out.get(), roomForUnpacking(seams_.freeSpace(sql.parent_path())));
    } catch (const GzipError&) {
        if (caller_.reword) caller_.reword(Step::inflate, sql.parent_path());
        throw;
    }
    closeChecked(out, sql);
    return size;
}

void DumpImportPipeline::import(const SiteDatabaseLock& /*held*/, const Site& site, const fs::path& dump,
                                const Rewrite& rewrite, const std::function<void()>& rewritten) const {
    const DatabaseSwap swap(docker_, site, progress_, {seams_.swapCheckpoint, seams_.stop});
    const ScopedTempPath output(createTempFile(caller_.tempName + seams_.uuidSource() + ".sql"));
    // The rewritten copy is about as large as the dump, which stays until it is done.
    const fs::path folder = output.path().parent_path();
    std::optional<ScannedDump> scanned;
    try {
        DiskSpaceError::require(DiskSpaceError::Step::rewriteDatabase, folder, fs::file_size(dump),
                                seams_.freeSpace(folder));
        try {
            scanned.emplace(rewriteInto(dump, output.path(), rewrite, swap));
        } catch (const std::system_error& error) {
            if (error.code() != std::errc::no_space_on_device) throw;
            throw DiskSpaceError::filledDuring(DiskSpaceError::Step::rewriteDatabase, folder);
        }
    } catch (...) {
        if (caller_.reword) caller_.reword(Step::rewrite, folder);
        throw;
    }
    if (rewritten) rewritten();

    progress_.setPhase(SyncProgress::Phase::importingDatabase);
    progress_.log(caller_.importing);
    // Before the copy is taken, which would hold them otherwise.
    swap.removeLeftovers();
    std::optional<LocalDatabaseBackup> backup;
    try {
        backup.emplace(docker_, site, seams_.freeSpace);
    } catch (...) {
        if (caller_.reword) caller_.reword(Step::saveDatabase, site.path());
        throw;
    }
    progress_.log("Saved the local database to " + backup->path().string());
    for (const std::string& lack : backup->lacks()) progress_.log(lack);
    swap.import(output.path(), *backup, &*scanned);
}

// One pass over the dump: the addresses in one scan (so that a rewritten address is never
// rewritten again by another), on every core, then the stage after them. What goes into
// the file is also read, in the same order, as the client will be fed it, so that the file
// is not read again before the import. The scan needs the site database's name and the
// server's version (for the versioned comments it runs), which the server is asked when the
// first bytes go out: a dump the rewrite refuses before it writes anything (a table prefix it
// cannot move) leaves the server unasked. So the rewrite knows no server, and refuses a mode
// set in a versioned comment that not every server runs.
ScannedDump DumpImportPipeline::rewriteInto(const fs::path& dump, const fs::path& output, const Rewrite& rewrite,
                                            const DatabaseSwap& swap) const {
    UniqueFd in = openNoFollow(dump, O_RDONLY);
    UniqueFd out = openEmptied(output);
    std::optional<ScratchImportScan> scan;
    Sink sink = [write = ParallelDumpRewriteStream::fileSink({out.get(), output.string()}), &scan,
                 &swap](std::string_view bytes) mutable {
        write(bytes);
        if (!scan) scan.emplace(swap.siteDatabase(), swap.serverVersion());
        scan->feed(bytes);
    };
    std::optional<Stage> stage;
    if (rewrite.then) {
        stage = rewrite.then(std::move(sink));
        sink = stage->write;
    }
    {
        ParallelDumpRewriteStream::Options options;
        options.sinkThread = true;
        ParallelDumpRewriteStream addresses(rewrite.changes, sink, options);
        addresses.readFrom(in.get(), dump.string());
        addresses.finish();
        if (addresses.valuesTooDeep() > 0) progress_.log(SearchReplace::tooDeepLogLine(addresses.valuesTooDeep()));
    }
    if (stage) stage->finish();
    closeChecked(out, output);
    if (!scan) scan.emplace(swap.siteDatabase(), swap.serverVersion());
    return scan->finish();
}

}  // namespace qvrn
