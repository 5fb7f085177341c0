#include "import/ImportDatabaseStep.h"

#include "import/ImportError.h"
#include "import/SiteTablePrefix.h"
#include "import/TablePrefixRewriter.h"
#include "platform/ByteCount.h"
#include "platform/DiskSpaceError.h"
#include "platform/FdIo.h"
#include "platform/Gzip.h"
#include "platform/TempFiles.h"
#include "platform/UniqueFd.h"
#include "rewrite/DumpRewriteStream.h"
#include "rewrite/ParallelDumpRewriteStream.h"
#include "rewrite/SearchReplace.h"
#include "site/DockerCLI.h"
#include "site/DockerError.h"
#include "site/Site.h"
#include "sync/SyncProgress.h"
#include "transfer/DatabaseSwap.h"
#include "transfer/LocalDatabaseBackup.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace qvrn {

namespace {

constexpr std::size_t kPieceBytes = 1u << 18;

UniqueFd openForReading(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) throwErrno(path.string());
    return fd;
}

UniqueFd openForWriting(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) throwErrno(path.string());
    return fd;
}

void closeChecked(UniqueFd& fd, const std::filesystem::path& path) {
    if (const int error = fd.close(); error != 0) throwErrno(error, path.string());
}

// "http://" or "https://", a host, and nothing that a URL cannot hold unencoded.
bool isAbsoluteWebAddress(std::string_view address) {
    std::string lower(address.substr(0, 8));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::size_t hostStart = 0;
    if (lower.starts_with("https://")) {
        hostStart = 8;
    } else if (lower.starts_with("http://")) {
        hostStart = 7;
    } else {
        return false;
    }
    const std::size_t hostEnd = std::min(address.find_first_of("/?#", hostStart), address.size());
    if (hostEnd == hostStart) return false;
    return std::ranges::none_of(address, [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

void requireWebAddress(std::string_view key, const std::string& address) {
    if (!isAbsoluteWebAddress(address)) {
        throw ImportError::databaseImportFailed("the package's " + std::string(key) + " \"" + address +
                                                "\" is not an absolute http or https address");
    }
}

}  // namespace

void ImportDatabaseStep::checkAddresses(const ImportManifest& manifest) {
    if (SearchReplace::withoutTrailingSlashes(manifest.site_url).empty()) {
        throw ImportError::databaseImportFailed("the package's manifest names no site address (site_url) to rewrite");
    }
    requireWebAddress("site_url", manifest.site_url);
    if (manifest.home_url && !manifest.home_url->empty()) requireWebAddress("home_url", *manifest.home_url);
}

struct ImportDatabaseStep::Plan {
    std::string localURL;
    std::string sourceURL;
    std::optional<std::string> homeURL;  // only when it differs from sourceURL
    std::optional<std::string> packagePrefix;  // only when it differs from sitePrefix
    std::string sitePrefix;
};

ImportDatabaseStep::ImportDatabaseStep(SyncProgress& progress, DockerCLI& docker, UuidSource uuidSource,
                                       FreeSpaceSource freeSpace, std::function<void(std::string_view)> swapCheckpoint,
                                       std::stop_token stop)
    : progress_(progress),
      docker_(docker),
      uuidSource_(std::move(uuidSource)),
      freeSpace_(std::move(freeSpace)),
      swapCheckpoint_(std::move(swapCheckpoint)),
      stop_(std::move(stop)) {}

ImportDatabaseStep::Plan ImportDatabaseStep::plan(const Site& site, const ImportManifest& manifest) const {
    checkAddresses(manifest);
    Plan result;
    result.localURL = site.localURL();
    result.sourceURL = SearchReplace::withoutTrailingSlashes(manifest.site_url);
    if (manifest.home_url) {
        std::string home = SearchReplace::withoutTrailingSlashes(*manifest.home_url);
        if (!home.empty() && home != result.sourceURL) result.homeURL = std::move(home);
    }
    result.sitePrefix = SiteTablePrefix::read(site.path());
    if (manifest.db_prefix && !manifest.db_prefix->empty() && *manifest.db_prefix != result.sitePrefix) {
        if (!TablePrefixRewriter::isPlainPrefix(*manifest.db_prefix)) {
            throw ImportError::databaseImportFailed("the table prefix \"" + *manifest.db_prefix +
                                                    "\" cannot be adapted");
        }
        result.packagePrefix = manifest.db_prefix;
    }
    return result;
}

void ImportDatabaseStep::run(const std::filesystem::path& sqlArchivePath, const Site& site,
                             const ImportManifest& manifest) const {
    const Plan steps = plan(site, manifest);
    // "database.sql.gz" -> "database.sql"; never the archive's own name.
    std::filesystem::path sqlPath = sqlArchivePath;
    if (sqlPath.extension() == ".gz")
        sqlPath.replace_extension();
    else
        sqlPath += ".sql";
    const std::uint64_t size = inflate(sqlArchivePath, sqlPath);

    logPlan(steps, size);

    const ScopedTempPath rewritten(createTempFile("qvrn-import-sql-" + uuidSource_() + ".sql"));
    // The rewritten copy is about as large as the dump, which stays until the import is done.
    const std::filesystem::path rewriteFolder = rewritten.path().parent_path();
    try {
        DiskSpaceError::require(DiskSpaceError::Step::rewriteDatabase, rewriteFolder, size, freeSpace_(rewriteFolder));
        try {
            rewrite(sqlPath, rewritten.path(), steps);
        } catch (const std::system_error& error) {
            if (error.code() != std::errc::no_space_on_device) throw;
            throw DiskSpaceError::filledDuring(DiskSpaceError::Step::rewriteDatabase, rewriteFolder);
        }
    } catch (const DumpStatementTooLong& error) {
        throw ImportError::databaseImportFailed(error.what());
    } catch (const DumpQuotingUnreadable& error) {
        throw ImportError::databaseImportFailed(error.what());
    } catch (const DiskSpaceError& error) {
        throw ImportError::databaseImportFailed(error.what());
    }

    progress_.setPhase(SyncProgress::Phase::importingDatabase);
    progress_.log("Importing into local MySQL...");
    const DatabaseSwap swap(docker_, site, progress_, {swapCheckpoint_, stop_});
    // Before the copy is taken, which would hold them otherwise.
    swap.removeLeftovers();
    std::optional<LocalDatabaseBackup> backup;
    try {
        backup.emplace(docker_, site, freeSpace_);
    } catch (const DiskSpaceError& error) {
        throw ImportError::databaseImportFailed(error.what());
    }
    progress_.log("Saved the local database to " + backup->path().string());
    swap.import(rewritten.path(), *backup);
}

std::uint64_t ImportDatabaseStep::inflate(const std::filesystem::path& archive,
                                          const std::filesystem::path& sql) const {
    UniqueFd input = openForReading(archive);
    UniqueFd output = openForWriting(sql);
    std::uint64_t size = 0;
    try {
        size = gunzipStream(input.get(), output.get(), roomForUnpacking(freeSpace_(sql.parent_path())));
    } catch (const GzipOutputLimitExceeded& error) {
        if (error.limit() == 0) {
            throw ImportError::databaseImportFailed("The disk holding " + sql.parent_path().string() +
                                                    " is too full to decompress the database file");
        }
        throw ImportError::databaseImportFailed("The database file is larger than " +
                                                formatByteCount(static_cast<std::int64_t>(error.limit())) +
                                                " after decompression, more than the disk can hold");
    } catch (const GzipError&) {
        throw ImportError::databaseImportFailed("Could not decompress database file");
    }
    closeChecked(output, sql);
    return size;
}

void ImportDatabaseStep::logPlan(const Plan& steps, std::uint64_t dumpSize) const {
    progress_.log("SQL dump: " + formatByteCount(static_cast<std::int64_t>(dumpSize)));
    progress_.setPhase(SyncProgress::Phase::rewritingURLs);
    progress_.log("Rewriting URLs: " + steps.sourceURL + " -> " + steps.localURL);
    if (steps.homeURL) progress_.log("Rewriting URLs: " + *steps.homeURL + " -> " + steps.localURL);
    if (steps.packagePrefix) {
        progress_.log("Adapting table prefix: " + *steps.packagePrefix + " -> " + steps.sitePrefix);
    }
}

// One pass over the dump: the addresses in one scan (so that a rewritten address is never
// rewritten again by the other), then the table prefix.
void ImportDatabaseStep::rewrite(const std::filesystem::path& sql, const std::filesystem::path& output,
                                 const Plan& steps) const {
    UniqueFd in = openForReading(sql);
    UniqueFd out = openForWriting(output);
    const std::string outputName = output.string();
    DumpRewriteStream::Sink sink = [&out, &outputName](std::string_view bytes) {
        writeFully(out.get(), bytes, outputName);
    };

    std::unique_ptr<TablePrefixRewriter> prefix;
    if (steps.packagePrefix) {
        prefix = std::make_unique<TablePrefixRewriter>(*steps.packagePrefix, steps.sitePrefix, sink);
        sink = [&prefix](std::string_view bytes) { prefix->write(bytes); };
    }
    std::vector<AddressReplacer::Change> changes{{steps.sourceURL, steps.localURL}};
    if (steps.homeURL) changes.push_back({*steps.homeURL, steps.localURL});
    // Rewritten on every core; the sink still hears the blocks in order, on this thread.
    ParallelDumpRewriteStream addresses(changes, sink, ParallelDumpRewriteStream::Options{});

    std::vector<char> buffer(kPieceBytes);
    for (;;) {
        const ssize_t count = readRetrying(in.get(), buffer.data(), buffer.size());
        if (count < 0) throwErrno(sql.string());
        if (count == 0) break;
        addresses.write({buffer.data(), static_cast<std::size_t>(count)});
    }
    addresses.finish();
    if (addresses.valuesTooDeep() > 0) progress_.log(SearchReplace::tooDeepLogLine(addresses.valuesTooDeep()));
    if (prefix) prefix->finish();
    closeChecked(out, output);
}

}  // namespace qvrn
