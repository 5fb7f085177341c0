/*
 * Runs the database part of a package import. run first builds a Plan: it checks the manifest's
 * addresses, then decides which addresses to rewrite (the source address, and the home address
 * when it differs, both to the local one) and whether the package's table prefix must become the
 * site's. Only then does it inflate the gzipped dump beside the archive and log the plan. It hands
 * the dump and the rewrite to a DumpImportPipeline, which streams it into the site's database.
 * pipeline() sets up that import and turns its decompression, disk-space and dump-parsing
 * exceptions into ImportError::databaseImportFailed.
 */
#include "import/ImportDatabaseStep.h"

#include "import/ImportError.h"
#include "import/SiteTablePrefix.h"
#include "import/TablePrefixRewriter.h"
#include "platform/ByteCount.h"
#include "platform/DiskSpaceError.h"
#include "platform/Gzip.h"
#include "rewrite/DumpRewriteStream.h"
#include "rewrite/SearchReplace.h"
#include "rewrite/SqlDumpLineRewriter.h"
#include "site/Site.h"
#include "sync/SyncProgress.h"
#include "transfer/DumpImportPipeline.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace qvrn {

namespace {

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
    // The whole address is scanned, scheme included: any control byte, space or DEL refuses it.
    // Casting to unsigned char lets bytes above 0x7f through.
    return std::ranges::none_of(address, [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

// The message names the manifest key, so the user can see which of the two addresses is wrong.
void requireWebAddress(std::string_view key, const std::string& address) {
    if (!isAbsoluteWebAddress(address)) {
        throw ImportError::databaseImportFailed("the package's " + std::string(key) + " \"" + address +
                                                "\" is not an absolute http or https address");
    }
}

}  // namespace

void ImportDatabaseStep::checkAddresses(const ImportManifest& manifest) {
    // An address that is empty once its trailing slashes are stripped gets its own message, ahead
    // of the scheme check.
    if (SearchReplace::withoutTrailingSlashes(manifest.site_url).empty()) {
        throw ImportError::databaseImportFailed("the package's manifest names no site address (site_url) to rewrite");
    }
    requireWebAddress("site_url", manifest.site_url);
    // home_url is optional. An absent or empty one is not checked, and plan() then rewrites only
    // site_url.
    if (manifest.home_url && !manifest.home_url->empty()) requireWebAddress("home_url", *manifest.home_url);
}

// The rewrite decisions for one manifest and one site, fixed before any file is touched.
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
    // Checking first makes a bad manifest fail before the dump is inflated.
    checkAddresses(manifest);
    Plan result;
    result.localURL = site.localURL();
    // Trailing slashes are stripped so the search text does not carry a slash that occurrences of
    // the address without one would not match.
    result.sourceURL = SearchReplace::withoutTrailingSlashes(manifest.site_url);
    if (manifest.home_url) {
        std::string home = SearchReplace::withoutTrailingSlashes(*manifest.home_url);
        if (!home.empty() && home != result.sourceURL) result.homeURL = std::move(home);
    }
    result.sitePrefix = SiteTablePrefix::read(site.path());
    // A prefix that is absent, empty or equal to the site's leaves the table names alone. Only a
    // differing plain prefix is adapted; any other prefix refuses the import before it starts.
    if (manifest.db_prefix && !manifest.db_prefix->empty() && *manifest.db_prefix != result.sitePrefix) {
        if (!TablePrefixRewriter::isPlainPrefix(*manifest.db_prefix)) {
            throw ImportError::databaseImportFailed("the table prefix \"" + *manifest.db_prefix +
                                                    "\" cannot be adapted");
        }
        result.packagePrefix = manifest.db_prefix;
    }
    return result;
}

// The package import's failures are ImportError::databaseImportFailed in the words of
// the step that failed; the import's own DockerError stays as it is.
DumpImportPipeline ImportDatabaseStep::pipeline() const {
    // reword rethrows the exception being handled (the bare throw), so it may only be called from
    // inside a handler. Types not caught below, such as DockerError, leave it unchanged.
    const auto reword = [](DumpImportPipeline::Step, const std::filesystem::path& folder) {
        try {
            throw;
        } catch (const GzipOutputLimitExceeded& error) {
            // A zero limit means the inflater was allowed no output at all, and this is reported
            // as a full disk.
            if (error.limit() == 0) {
                throw ImportError::databaseImportFailed("The disk holding " + folder.string() +
                                                        " is too full to decompress the database file");
            }
            throw ImportError::databaseImportFailed("The database file is larger than " +
                                                    formatByteCount(static_cast<std::int64_t>(error.limit())) +
                                                    " after decompression, more than the disk can hold");
        } catch (const GzipError&) {
            throw ImportError::databaseImportFailed("Could not decompress database file");
        } catch (const DiskSpaceError& error) {
            throw ImportError::databaseImportFailed(error.what());
        } catch (const DumpStatementTooLong& error) {
            throw ImportError::databaseImportFailed(error.what());
        } catch (const DumpQuotingUnreadable& error) {
            throw ImportError::databaseImportFailed(error.what());
        }
    };
    // The prefix names the temporary file, and the text is the progress line shown during the
    // import.
    return DumpImportPipeline(docker_, progress_, {"qvrn-import-sql-", "Importing into local MySQL...", reword},
                              {uuidSource_, freeSpace_, swapCheckpoint_, stop_});
}

void ImportDatabaseStep::run(const SiteDatabaseLock& held, const std::filesystem::path& sqlArchivePath,
                             const Site& site, const ImportManifest& manifest) const {
    const Plan steps = plan(site, manifest);
    // "database.sql.gz" -> "database.sql"; never the archive's own name.
    std::filesystem::path sqlPath = sqlArchivePath;
    // Names without ".gz" get ".sql" appended instead, e.g. "dump.bin" becomes "dump.bin.sql", so
    // the inflated file never overwrites the archive.
    if (sqlPath.extension() == ".gz")
        sqlPath.replace_extension();
    else
        sqlPath += ".sql";
    const DumpImportPipeline pipeline = this->pipeline();
    // inflate returns the dump's uncompressed size, which is used only for the log.
    const std::uint64_t size = pipeline.inflate(sqlArchivePath, sqlPath);

    logPlan(steps, size);

    DumpImportPipeline::Rewrite rewrite;
    // The site address is replaced first, then the home address, both with the same local address.
    rewrite.changes.push_back({steps.sourceURL, steps.localURL});
    if (steps.homeURL) rewrite.changes.push_back({*steps.homeURL, steps.localURL});
    if (steps.packagePrefix) {
        // The lambda holds steps by reference, so it must only be used during the import call
        // below, while steps is alive.
        rewrite.then = [&steps](DumpImportPipeline::Sink output) {
            // The shared pointer lets both closures use one rewriter and keeps them copyable.
            auto prefix =
                std::make_shared<TablePrefixRewriter>(*steps.packagePrefix, steps.sitePrefix, std::move(output));
            return DumpImportPipeline::Stage{[prefix](std::string_view bytes) { prefix->write(bytes); },
                                             [prefix] { prefix->finish(); }};
        };
    }
    pipeline.import(held, site, sqlPath, rewrite);
}

void ImportDatabaseStep::logPlan(const Plan& steps, std::uint64_t dumpSize) const {
    progress_.log("SQL dump: " + formatByteCount(static_cast<std::int64_t>(dumpSize)));
    // The phase is set after the size line, so the rewriting phase starts with the address lines.
    progress_.setPhase(SyncProgress::Phase::rewritingURLs);
    progress_.log("Rewriting URLs: " + steps.sourceURL + " -> " + steps.localURL);
    if (steps.homeURL) progress_.log("Rewriting URLs: " + *steps.homeURL + " -> " + steps.localURL);
    if (steps.packagePrefix) {
        progress_.log("Adapting table prefix: " + *steps.packagePrefix + " -> " + steps.sitePrefix);
    }
}

}  // namespace qvrn
