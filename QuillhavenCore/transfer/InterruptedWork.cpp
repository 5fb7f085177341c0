#include "transfer/InterruptedWork.h"

#include "platform/AtomicFile.h"
#include "site/SiteLifecycle.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <system_error>

namespace qvrn {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMarkerMaxBytes = 64 * 1024;

std::optional<InterruptedWork> importMarker(const Site& site) {
    const fs::path marker = site.path() / InterruptedWork::markerName;
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(marker, error))) return std::nullopt;
    std::istringstream lines;
    try {
        lines.str(readFile(marker, kMarkerMaxBytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::string mode;
    std::string backup;
    std::getline(lines, mode);
    std::getline(lines, backup);
    InterruptedWork work;
    work.kind = mode == "swap"     ? InterruptedWork::Kind::swappedImport
                : mode == "replay" ? InterruptedWork::Kind::unfinishedReplay
                                   : InterruptedWork::Kind::importOver;
    work.siteName = site.name;
    work.folder = site.path();
    work.backup = backup;
    return work;
}

}  // namespace

std::string InterruptedWork::message() const {
    switch (kind) {
    case Kind::swappedImport:
        return "A database import into \"" + siteName +
               "\" was interrupted. The site keeps a whole database, the previous one or the imported one; "
               "the tables the import left are removed at the next pull or import. The previous database is saved "
               "in " +
               backup.string() + ".";
    case Kind::importOver:
        return "A database import into \"" + siteName +
               "\" was interrupted and may have left the database incomplete. Nothing was changed since; the "
               "previous database is saved in " +
               backup.string() + " if you want to import it again.";
    case Kind::unfinishedReplay:
        return "A database import into \"" + siteName +
               "\" was interrupted after its tables were in place: some of its triggers, views, routines and "
               "events may be missing. They are created at the next pull or import. The previous database is saved "
               "in " +
               backup.string() + ".";
    case Kind::unfinishedSite:
        return "Creating a site in " + folder.string() +
               " did not finish. Its folder, and perhaps its containers and database, were left as they are; "
               "remove them to use its name again.";
    }
    return {};
}

bool InterruptedWork::stillHolds() const {
    std::error_code error;
    if (kind == Kind::unfinishedSite) {
        return fs::is_regular_file(fs::symlink_status(folder / SiteLifecycle::creationMarkerName, error));
    }
    if (!backup.empty()) return fs::exists(fs::symlink_status(backup, error));
    return fs::is_regular_file(fs::symlink_status(folder / markerName, error));
}

std::vector<InterruptedWork> InterruptedWork::find(const fs::path& sitesRoot, const std::vector<Site>& sites) {
    std::vector<InterruptedWork> found;
    std::set<fs::path> siteFolders;
    for (const Site& site : sites) siteFolders.insert(site.path().lexically_normal());
    for (const Site& site : sites) {
        if (auto work = importMarker(site)) found.push_back(std::move(*work));
    }
    std::vector<fs::path> unnamed;
    std::error_code error;
    for (fs::directory_iterator it(sitesRoot, error), end; !error && it != end; it.increment(error)) {
        std::error_code statusError;
        if (!fs::is_directory(it->symlink_status(statusError))) continue;
        if (siteFolders.contains(it->path().lexically_normal())) continue;
        if (fs::is_regular_file(fs::symlink_status(it->path() / SiteLifecycle::creationMarkerName, statusError))) {
            unnamed.push_back(it->path());
        }
    }
    std::sort(unnamed.begin(), unnamed.end());
    for (fs::path& folder : unnamed) {
        InterruptedWork work;
        work.folder = std::move(folder);
        found.push_back(std::move(work));
    }
    return found;
}

void InterruptedWork::dismiss(const InterruptedWork& work) {
    const std::string_view marker = work.kind == Kind::unfinishedSite ? SiteLifecycle::creationMarkerName : markerName;
    std::error_code ignored;
    fs::remove(work.folder / marker, ignored);
}

}  // namespace qvrn
