#pragma once

#include "import/ImportManifest.h"
#include "platform/FreeSpace.h"
#include "platform/Uuid.h"

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace qvrn {

class DockerCLI;
class DumpImportPipeline;
class SiteDatabaseLock;
class SyncProgress;
struct Site;

// The database step of a package import: inflates the package's dump beside it, rewrites
// the source site's addresses into the local one (and moves it to the site's table prefix
// when the package's differs) while streaming it into a temporary file, and imports that
// file over the site's database (DumpImportPipeline).
class ImportDatabaseStep {
public:
    // `swapCheckpoint` and `stop`: see DatabaseSwap::Seams.
    ImportDatabaseStep(SyncProgress& progress, DockerCLI& docker, UuidSource uuidSource, FreeSpaceSource freeSpace,
                       std::function<void(std::string_view)> swapCheckpoint = {}, std::stop_token stop = {});

    // Throws ImportError::databaseImportFailed for a manifest without an address, a dump
    // that does not inflate or cannot be moved to the site's prefix; std::system_error for
    // file failures; DockerError from the import. The temporary file is gone afterwards.
    // `held`: the site's lock, held by the caller until this returns.
    void run(const SiteDatabaseLock& held, const std::filesystem::path& sqlArchivePath, const Site& site,
             const ImportManifest& manifest) const;

    // The manifest's addresses, as the step would rewrite them: throws
    // ImportError::databaseImportFailed unless site_url (and home_url, when given) is an
    // absolute http or https address. A bare word would be rewritten wherever it occurs.
    static void checkAddresses(const ImportManifest& manifest);

private:
    struct Plan;
    Plan plan(const Site& site, const ImportManifest& manifest) const;
    DumpImportPipeline pipeline() const;
    void logPlan(const Plan& plan, std::uint64_t dumpSize) const;

    SyncProgress& progress_;
    DockerCLI& docker_;
    UuidSource uuidSource_;
    FreeSpaceSource freeSpace_;
    std::function<void(std::string_view)> swapCheckpoint_;
    std::stop_token stop_;
};

}  // namespace qvrn
