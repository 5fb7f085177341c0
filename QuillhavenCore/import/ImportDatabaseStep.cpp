#include "import/ImportDatabaseStep.h"

#include "import/ImportError.h"
#include "import/SiteTablePrefix.h"
#include "import/TablePrefixRewriter.h"
#include "platform/ByteCount.h"
#include "platform/FdIo.h"
#include "platform/Gzip.h"
#include "platform/TempFiles.h"
#include "platform/UniqueFd.h"
#include "site/DockerCLI.h"
#include "sync/SearchReplace.h"
#include "site/Site.h"
#include "sync/DumpRewriteStream.h"
#include "sync/SyncProgress.h"

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <optional>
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

}  // namespace

struct ImportDatabaseStep::Plan {
    std::string localURL;
    std::string sourceURL;
    std::optional<std::string> homeURL;  // only when it differs from sourceURL
    std::optional<std::string> packagePrefix;  // only when it differs from sitePrefix
    std::string sitePrefix;
};

ImportDatabaseStep::ImportDatabaseStep(SyncProgress& progress, DockerCLI& docker, UuidSource uuidSource,
                                       FreeSpaceSource freeSpace)
    : progress_(progress), docker_(docker), uuidSource_(std::move(uuidSource)), freeSpace_(std::move(freeSpace)) {}

ImportDatabaseStep::Plan ImportDatabaseStep::plan(const Site& site, const ImportManifest& manifest) const {
    Plan result;
    result.localURL = site.localURL();
    result.sourceURL = SearchReplace::withoutTrailingSlashes(manifest.site_url);
    if (result.sourceURL.empty()) {
        throw ImportError::databaseImportFailed("the package's manifest names no site address (site_url) to rewrite");
    }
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
    if (sqlPath.extension() == ".gz") sqlPath.replace_extension();
    else sqlPath += ".sql";
    const std::uint64_t size = inflate(sqlArchivePath, sqlPath);

    logPlan(steps, size);

    const ScopedTempPath rewritten(createTempFile("qvrn-import-sql-" + uuidSource_() + ".sql"));
    try {
        rewrite(sqlPath, rewritten.path(), steps);
    } catch (const DumpStatementTooLong& error) {
        throw ImportError::databaseImportFailed(error.what());
    }

    progress_.setPhase(SyncProgress::Phase::importingDatabase);
    progress_.log("Importing into local MySQL...");
    docker_.importSQLFile(site.path().string(), site.composeProjectName(), rewritten.path().string());
}

std::uint64_t ImportDatabaseStep::inflate(const std::filesystem::path& archive, const std::filesystem::path& sql) const {
    UniqueFd input = openForReading(archive);
    UniqueFd output = openForWriting(sql);
    std::uint64_t size = 0;
    try {
        size = gunzipStream(input.get(), output.get(), roomForUnpacking(freeSpace_(sql.parent_path())));
    } catch (const GzipOutputLimitExceeded& error) {
        throw ImportError::databaseImportFailed(
            "The database file is larger than " + formatByteCount(static_cast<std::int64_t>(error.limit())) +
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

// One pass over the dump: the addresses, the longer first (so that one that continues the
// other is not half rewritten), then the table prefix; each stage hands its output to the
// next and the last to the file.
void ImportDatabaseStep::rewrite(const std::filesystem::path& sql, const std::filesystem::path& output,
                                 const Plan& steps) {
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
    std::vector<std::string> addresses{steps.sourceURL};
    if (steps.homeURL) addresses.push_back(*steps.homeURL);
    std::stable_sort(addresses.begin(), addresses.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    // Built from the last stage to the first; stages[0] receives the dump.
    std::vector<std::unique_ptr<DumpRewriteStream>> stages(addresses.size());
    for (std::size_t i = addresses.size(); i-- > 0;) {
        stages[i] = std::make_unique<DumpRewriteStream>(addresses[i], steps.localURL, sink);
        sink = [stage = stages[i].get()](std::string_view bytes) { stage->write(bytes); };
    }

    std::vector<char> buffer(kPieceBytes);
    for (;;) {
        const ssize_t count = readRetrying(in.get(), buffer.data(), buffer.size());
        if (count < 0) throwErrno(sql.string());
        if (count == 0) break;
        stages.front()->write({buffer.data(), static_cast<std::size_t>(count)});
    }
    for (auto& stage : stages) stage->finish();
    if (prefix) prefix->finish();
    closeChecked(out, output);
}

}  // namespace qvrn
