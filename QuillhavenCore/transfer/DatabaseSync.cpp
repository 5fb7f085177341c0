#include "transfer/DatabaseSync.h"

#include "platform/ByteCount.h"
#include "platform/DiskSpaceError.h"
#include "platform/FdIo.h"
#include "platform/Gzip.h"
#include "platform/ParallelGzip.h"
#include "platform/TempFiles.h"
#include "platform/UniqueFd.h"
#include "rewrite/SearchReplace.h"
#include "site/DockerCLI.h"
#include "site/Site.h"
#include "sync/SyncClient.h"
#include "transfer/CompressionError.h"
#include "transfer/DatabaseSwap.h"
#include "transfer/DumpImportPipeline.h"
#include "transfer/SiteDatabaseLock.h"

#include <cstdio>
#include <fcntl.h>
#include <optional>

namespace qvrn {

namespace {

namespace fs = std::filesystem;

std::string sizeOf(const fs::path& path) { return formatByteCount(static_cast<std::int64_t>(fs::file_size(path))); }

SyncError invalidDump() { return SyncError::decodingFailed("Empty or invalid SQL dump"); }

// "Waiting for the remote to prepare the export… 1:05" while the remote has sent nothing.
HttpSession::WaitObserver showWait(SyncProgress& progress) {
    return [&progress](std::optional<std::chrono::milliseconds> waited) {
        if (!waited) {
            progress.setCurrentFile({});
            return;
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*waited).count();
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
        progress.setCurrentFile(std::string("Waiting for the remote to prepare the export… ") + elapsed);
    };
}

}  // namespace

DatabaseSync::DatabaseSync(SyncClient& syncClient, SyncProgress& progress)
    : DatabaseSync(syncClient, progress, DockerCLI::shared()) {}

DatabaseSync::DatabaseSync(SyncClient& syncClient, SyncProgress& progress, DockerCLI& docker)
    : DatabaseSync(syncClient, progress, docker, Seams{}) {}

DatabaseSync::DatabaseSync(SyncClient& syncClient, SyncProgress& progress, DockerCLI& docker, Seams seams)
    : syncClient_(syncClient), docker_(docker), progress_(progress), seams_(std::move(seams)) {}

void DatabaseSync::logTooDeep(std::size_t valuesTooDeep) const {
    if (valuesTooDeep > 0) progress_.log(SearchReplace::tooDeepLogLine(valuesTooDeep));
}

void DatabaseSync::enterPhase(SyncProgress::Phase phase, const std::string& line) const {
    progress_.setPhase(phase);
    progress_.log(line);
}

// The pull's failures: a dump that does not inflate is an invalid answer of the remote, one
// that outgrows the disk names it.
DumpImportPipeline DatabaseSync::importPipeline() const {
    const auto reword = [](DumpImportPipeline::Step step, const fs::path& folder) {
        if (step != DumpImportPipeline::Step::inflate) return;
        try {
            throw;
        } catch (const GzipOutputLimitExceeded& error) {
            throw DiskSpaceError(DiskSpaceError::Step::decompressDatabase, folder, error.limit(), error.limit(), true);
        } catch (const GzipError&) {
            throw invalidDump();
        }
    };
    return DumpImportPipeline(docker_, progress_, {"qvrn-import-", "Importing database into local site...", reword},
                              {seams_.uuidSource, seams_.freeSpace, seams_.swapCheckpoint, seams_.stop});
}

DatabaseSwap DatabaseSync::swapFor(const Site& site) const {
    return DatabaseSwap(docker_, site, progress_, {seams_.swapCheckpoint, seams_.stop});
}

void DatabaseSync::pull(const Site& site, const std::string& remoteURL) {
    const std::string remote = SearchReplace::withoutTrailingSlashes(remoteURL);
    const std::string local = site.localURL();
    // Refused before anything is downloaded.
    const SiteDatabaseLock lock(site, SiteDatabaseLock::Work::pull);
    enterPhase(SyncProgress::Phase::exportingDatabase, "Downloading database from " + remote + "...");
    std::optional<ScopedTempPath> download(syncClient_.exportDatabaseToFile("all", showWait(progress_)));
    progress_.log("Downloaded " + sizeOf(download->path()));

    const DumpImportPipeline pipeline = importPipeline();
    // A download without the gzip magic is taken as plain SQL. Each file goes as soon as
    // the next step is done with it: a small disk holds at most two at a time.
    std::optional<ScopedTempPath> inflated;
    if (hasGzipMagic(openNoFollow(download->path(), O_RDONLY).get())) {
        inflated.emplace(createTempFile("qvrn-" + seams_.uuidSource() + ".sql"));
        pipeline.inflate(download->path(), inflated->path());
        download.reset();
    }
    const fs::path sql = inflated ? inflated->path() : download->path();
    if (fs::file_size(sql) == 0) throw invalidDump();
    progress_.log("Decompressed to " + sizeOf(sql));

    enterPhase(SyncProgress::Phase::rewritingURLs, "Rewriting URLs: " + remote + " -> " + local);
    pipeline.import(lock, site, sql, {{{remote, local}}, {}}, [&] {
        inflated.reset();
        download.reset();
    });
    progress_.log("Database import complete.");
}

std::optional<std::string> DatabaseSync::push(const Site& site, const std::string& remoteURL) {
    const std::string remote = SearchReplace::withoutTrailingSlashes(remoteURL);
    const std::string local = site.localURL();
    // An import of the site going on would have its scratch tables removed here.
    const SiteDatabaseLock lock(site, SiteDatabaseLock::Work::push);
    enterPhase(SyncProgress::Phase::exportingDatabase, "Exporting local database...");
    // Scratch tables of an interrupted import must not reach the remote site.
    swapFor(site).removeLeftovers();
    const std::string uuid = seams_.uuidSource();
    const ScopedTempPath dump(createTempFile("qvrn-" + uuid + ".sql"));
    docker_.dumpDatabaseToFile(site.path().string(), site.composeProjectName(), dump.path());
    progress_.log("Exported " + sizeOf(dump.path()));

    enterPhase(SyncProgress::Phase::rewritingURLs, "Rewriting URLs: " + local + " -> " + remote);
    requireRoomToRewrite(dump.path());
    // The site also answers on its secure port; that address must not reach the remote site.
    // One scan for both, so that no address is rewritten twice.
    logTooDeep(SearchReplace::replaceURLsInDumpFile(
        dump.path(), dump.path(), {{local, remote}, {site.secureURL(), remote}}, SearchReplace::Output::scratch));

    const ScopedTempPath gzip(createTempFile("qvrn-" + uuid + ".sql.gz"));
    compress(dump.path(), gzip.path());

    enterPhase(SyncProgress::Phase::importingDatabase, "Uploading database to " + remote + "...");
    const DatabaseImportResponse answer = syncClient_.importDatabaseFromFile(gzip.path(), true);
    if (answer.backup_id) progress_.log("Remote backup created: " + *answer.backup_id);
    if (answer.rows_affected) progress_.log("Imported " + std::to_string(*answer.rows_affected) + " rows on remote.");
    progress_.log("Database push complete.");
    return answer.backup_id;
}

// The rewritten copy is about as large as the dump, and the dump stays until it is done.
void DatabaseSync::requireRoomToRewrite(const fs::path& dump) const {
    const fs::path folder = dump.parent_path();
    DiskSpaceError::require(DiskSpaceError::Step::rewriteDatabase, folder, fs::file_size(dump),
                            seams_.freeSpace(folder));
}

void DatabaseSync::compress(const fs::path& dump, const fs::path& gzip) {
    try {
        UniqueFd in = openNoFollow(dump, O_RDONLY);
        UniqueFd out = openNoFollow(gzip, O_WRONLY);
        ParallelGzip::compress(in.get(), out.get(), 9);
        if (out.close() != 0) throw CompressionError::dumpNotCompressed();
    } catch (const GzipError&) {
        throw CompressionError::dumpNotCompressed();
    } catch (const std::system_error&) {
        throw CompressionError::dumpNotCompressed();
    }
}

}  // namespace qvrn
