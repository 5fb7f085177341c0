#include "transfer/DatabaseSync.h"

#include "platform/ByteCount.h"
#include "platform/FdIo.h"
#include "platform/Gzip.h"
#include "platform/ParallelGzip.h"
#include "platform/TempFiles.h"
#include "platform/UniqueFd.h"
#include "rewrite/SearchReplace.h"
#include "site/DockerCLI.h"
#include "site/Site.h"
#include "sync/SyncClient.h"
#include "transfer/LocalDatabaseBackup.h"

#include <fcntl.h>
#include <optional>

namespace qvrn {

namespace {

namespace fs = std::filesystem;

UniqueFd openFile(const fs::path& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) throwErrno(path.string());
    return fd;
}

std::string sizeOf(const fs::path& path) { return formatByteCount(static_cast<std::int64_t>(fs::file_size(path))); }

std::string byteText(std::uint64_t bytes) { return formatByteCount(static_cast<std::int64_t>(bytes)); }

SyncError invalidDump() { return SyncError::decodingFailed("Empty or invalid SQL dump"); }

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

void DatabaseSync::pull(const Site& site, const std::string& remoteURL) {
    const std::string remote = SearchReplace::withoutTrailingSlashes(remoteURL);
    const std::string local = site.localURL();
    enterPhase(SyncProgress::Phase::exportingDatabase, "Downloading database from " + remote + "...");
    const ScopedTempPath download(syncClient_.exportDatabaseToFile("all"));
    progress_.log("Downloaded " + sizeOf(download.path()));

    // A download without the gzip magic is taken as plain SQL.
    std::optional<ScopedTempPath> inflated;
    fs::path sql = download.path();
    if (hasGzipMagic(openFile(download.path(), O_RDONLY).get())) {
        inflated.emplace(createTempFile("qvrn-" + seams_.uuidSource() + ".sql"));
        inflate(download.path(), inflated->path());
        sql = inflated->path();
    }
    if (fs::file_size(sql) == 0) throw invalidDump();
    progress_.log("Decompressed to " + sizeOf(sql));

    enterPhase(SyncProgress::Phase::rewritingURLs, "Rewriting URLs: " + remote + " -> " + local);
    const ScopedTempPath importFile(createTempFile("qvrn-import-" + seams_.uuidSource() + ".sql"));
    logTooDeep(SearchReplace::replaceURLInDumpFile(sql, importFile.path(), remote, local));

    enterPhase(SyncProgress::Phase::importingDatabase, "Importing database into local site...");
    const LocalDatabaseBackup backup(docker_, site);
    progress_.log("Saved the local database to " + backup.path().string());
    backup.guard(
        [&] { docker_.importSQLFile(site.path().string(), site.composeProjectName(), importFile.path().string()); },
        progress_);
    progress_.log("Database import complete.");
}

std::optional<std::string> DatabaseSync::push(const Site& site, const std::string& remoteURL) {
    const std::string remote = SearchReplace::withoutTrailingSlashes(remoteURL);
    const std::string local = site.localURL();
    enterPhase(SyncProgress::Phase::exportingDatabase, "Exporting local database...");
    const std::string uuid = seams_.uuidSource();
    const ScopedTempPath dump(createTempFile("qvrn-" + uuid + ".sql"));
    docker_.dumpDatabaseToFile(site.path().string(), site.composeProjectName(), dump.path());
    progress_.log("Exported " + sizeOf(dump.path()));

    enterPhase(SyncProgress::Phase::rewritingURLs, "Rewriting URLs: " + local + " -> " + remote);
    // The site also answers on its secure port; that address must not reach the remote site.
    // One scan for both, so that no address is rewritten twice.
    logTooDeep(
        SearchReplace::replaceURLsInDumpFile(dump.path(), dump.path(), {{local, remote}, {site.secureURL(), remote}}));

    const ScopedTempPath gzip(createTempFile("qvrn-" + uuid + ".sql.gz"));
    compress(dump.path(), gzip.path());

    enterPhase(SyncProgress::Phase::importingDatabase, "Uploading database to " + remote + "...");
    const DatabaseImportResponse answer = syncClient_.importDatabaseFromFile(gzip.path(), true);
    if (answer.backup_id) progress_.log("Remote backup created: " + *answer.backup_id);
    if (answer.rows_affected) progress_.log("Imported " + std::to_string(*answer.rows_affected) + " rows on remote.");
    progress_.log("Database push complete.");
    return answer.backup_id;
}

// Inflates every gzip member; what comes out may not outgrow the free space of the
// temporary folder.
void DatabaseSync::inflate(const fs::path& download, const fs::path& sql) const {
    UniqueFd in = openFile(download, O_RDONLY);
    UniqueFd out = openFile(sql, O_WRONLY | O_TRUNC);
    try {
        gunzipStream(in.get(), out.get(), roomForUnpacking(seams_.freeSpace(sql.parent_path())));
    } catch (const GzipOutputLimitExceeded& error) {
        if (error.limit() == 0) {
            throw SyncError::decodingFailed("The disk holding " + sql.parent_path().string() +
                                            " is too full to decompress the downloaded database");
        }
        throw SyncError::decodingFailed("The downloaded database is larger than " + byteText(error.limit()) +
                                        " after decompression, more than the disk can hold");
    } catch (const GzipError&) {
        throw invalidDump();
    }
    if (const int error = out.close(); error != 0) throwErrno(error, sql.string());
}

void DatabaseSync::compress(const fs::path& dump, const fs::path& gzip) {
    try {
        UniqueFd in = openFile(dump, O_RDONLY);
        UniqueFd out = openFile(gzip, O_WRONLY | O_TRUNC);
        ParallelGzip::compress(in.get(), out.get(), 9);
        if (out.close() != 0) throw SyncError::connectionFailed("Failed to compress SQL dump");
    } catch (const GzipError&) {
        throw SyncError::connectionFailed("Failed to compress SQL dump");
    } catch (const std::system_error&) {
        throw SyncError::connectionFailed("Failed to compress SQL dump");
    }
}

}  // namespace qvrn
