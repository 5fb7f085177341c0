/*
 * Turns what a killed run left on disk into findings for the user. find and ofImport build
 * findings from two kinds of marker: the import marker in a site folder, and the creation marker
 * in a folder no recorded site names. message turns a finding into the user's sentence. look asks
 * the site's database which scratch schema holds the swap witness table and sets tablesInPlace;
 * until it does, message uses the wording for an unknown state. stillHolds reads the marker again
 * to check a finding is still current, and dismiss removes the marker so the finding is not told
 * again.
 */
#include "transfer/InterruptedWork.h"

#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "site/DockerCLI.h"
#include "site/SiteLifecycle.h"
#include "transfer/DatabaseSwap.h"
#include "transfer/SwapSql.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <system_error>

namespace qvrn {

namespace {

namespace fs = std::filesystem;

// Limit passed to readFile for the marker; any exception from the read means no finding.
constexpr std::size_t kMarkerMaxBytes = 64 * 1024;

std::optional<InterruptedWork> importMarker(const fs::path& folder, const std::string& siteName) {
    const fs::path marker = folder / InterruptedWork::markerName;
    std::error_code error;
    // symlink_status keeps a symlink with the marker's name from counting as a marker, and a
    // failed status is not a regular file either.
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
    // Any first line other than "swap" or "replay", including "over", an empty line or no line at
    // all, becomes importOver. For example, "replay\n/s/a/copy.sql" gives unfinishedReplay with
    // backup "/s/a/copy.sql". A missing second line leaves backup empty.
    work.kind = mode == "swap"     ? InterruptedWork::Kind::swappedImport
                : mode == "replay" ? InterruptedWork::Kind::unfinishedReplay
                                   : InterruptedWork::Kind::importOver;
    work.siteName = siteName;
    work.folder = folder;
    work.backup = backup;
    return work;
}

}  // namespace

std::optional<InterruptedWork> InterruptedWork::ofImport(const Site& site) {
    return importMarker(site.path(), site.name);
}

std::string InterruptedWork::message() const {
    const std::string saved = " The previous database is saved in " + backup.string() + ".";
    const std::string interrupted = "A database import into \"" + siteName + "\" was interrupted";
    // An unknown tablesInPlace (nullopt) is not equal to false, so it falls through to the switch.
    if ((kind == Kind::swappedImport || kind == Kind::unfinishedReplay) && tablesInPlace == false) {
        return interrupted +
               " before its tables were put in place: the site keeps its previous database. What the import left is "
               "removed at the next pull or import." +
               saved;
    }
    switch (kind) {
    case Kind::swappedImport:
        if (tablesInPlace == true) {
            return interrupted +
                   " after its tables were put in place: the site has the imported database. The tables it replaced "
                   "are removed at the next pull or import." +
                   saved;
        }
        // Reached only while tablesInPlace is unknown.
        return interrupted +
               ". The site keeps a whole database, the previous one or the imported one; the tables the import left "
               "are removed at the next pull or import." +
               saved;
    case Kind::importOver:
        return "A database import into \"" + siteName +
               "\" was interrupted and may have left the database incomplete. Nothing was changed since; the "
               "previous database is saved in " +
               backup.string() + " if you want to import it again.";
    case Kind::unfinishedReplay:
        if (tablesInPlace == true) {
            return interrupted +
                   " after its tables were in place: some of its triggers, views, routines and events may be "
                   "missing. They are created at the next pull or import." +
                   saved;
        }
        // Reached only while tablesInPlace is unknown, for a replay.
        return interrupted +
               " as its tables were put in place. The site keeps a whole database, the previous one or the imported "
               "one; if it is the imported one, some of its triggers, views, routines and events may be missing, and "
               "they are created at the next pull or import." +
               saved;
    case Kind::unfinishedSite:
        return "Creating a site in " + folder.string() +
               " did not finish. Its folder, and perhaps its containers and database, were left as they are; "
               "remove them to use its name again.";
    }
    // Reached only for a value outside the enumerators.
    return {};
}

bool InterruptedWork::stillHolds() const {
    std::error_code error;
    if (kind == Kind::unfinishedSite) {
        return fs::is_regular_file(fs::symlink_status(folder / SiteLifecycle::creationMarkerName, error));
    }
    // The kind is not compared. A later import writes a marker naming a new copy, and that makes
    // this finding stale.
    const auto now = importMarker(folder, siteName);
    return now && now->backup == backup;
}

std::vector<InterruptedWork> InterruptedWork::find(const fs::path& sitesRoot, const std::vector<Site>& sites) {
    std::vector<InterruptedWork> found;
    std::set<fs::path> siteFolders;
    // Compared after lexical normalization, so the same folder spelled with "." segments still
    // matches.
    for (const Site& site : sites) siteFolders.insert(site.path().lexically_normal());
    for (const Site& site : sites) {
        if (auto work = ofImport(site)) found.push_back(std::move(*work));
    }
    std::vector<fs::path> unnamed;
    std::error_code error;
    // Iteration stops at the first error. Entries seen so far are kept, and an unreadable root
    // gives none.
    for (fs::directory_iterator it(sitesRoot, error), end; !error && it != end; it.increment(error)) {
        std::error_code statusError;
        // Symlinks to folders are skipped.
        if (!fs::is_directory(it->symlink_status(statusError))) continue;
        if (siteFolders.contains(it->path().lexically_normal())) continue;
        if (fs::is_regular_file(fs::symlink_status(it->path() / SiteLifecycle::creationMarkerName, statusError))) {
            unnamed.push_back(it->path());
        }
    }
    // Sorted by path for a stable order. Import findings come first, in the order of sites, then
    // these folders.
    std::sort(unnamed.begin(), unnamed.end());
    for (fs::path& folder : unnamed) {
        // The default kind is unfinishedSite, and siteName stays empty.
        InterruptedWork work;
        work.folder = std::move(folder);
        found.push_back(std::move(work));
    }
    return found;
}

void InterruptedWork::look(DockerCLI& docker, const Site& site) {
    // Only these kinds involve a swap that the database can confirm.
    if (kind != Kind::swappedImport && kind != Kind::unfinishedReplay) return;
    std::string answer;
    try {
        // Asks for the current database's name, then every schema that holds a table named after
        // the swap witness.
        answer =
            docker.querySQLAsRoot(site.path().string(), site.composeProjectName(),
                                  "SELECT HEX(DATABASE());\nSELECT HEX(TABLE_SCHEMA) FROM information_schema.TABLES "
                                  "WHERE TABLE_NAME = '" +
                                      std::string(DatabaseSwap::swapWitness) + "';\n");
    } catch (const std::exception&) {
        // A failed query leaves tablesInPlace as it was.
        return;
    }
    // Every field in hex (which the server writes in capitals), whatever the names hold.
    std::istringstream lines(answer);
    std::string first;
    std::getline(lines, first);
    const auto siteDatabase = bytesOfHex(first);
    // An empty first line, or one that is not hex, gives no database to compare against.
    if (first.empty() || !siteDatabase) return;
    std::set<std::string> witnessedIn;
    for (std::string line; std::getline(lines, line);) witnessedIn.insert(line);
    // A name holds when its hex equals one whole line of the answer.
    const auto holds = [&](const std::string& name) { return witnessedIn.contains(hexOf(name)); };
    // The old-name schema is checked first, so if both hold, true wins. If neither holds,
    // tablesInPlace is left unchanged.
    if (holds(DatabaseSwap::oldDatabase(*siteDatabase))) {
        tablesInPlace = true;
    } else if (holds(DatabaseSwap::newDatabase(*siteDatabase))) {
        tablesInPlace = false;
    }
}

void InterruptedWork::dismiss(const InterruptedWork& work) {
    // The kind picks which marker to remove. Removal errors are ignored, so a marker that stays is
    // found again on the next start.
    const std::string_view marker = work.kind == Kind::unfinishedSite ? SiteLifecycle::creationMarkerName : markerName;
    std::error_code ignored;
    fs::remove(work.folder / marker, ignored);
}

}  // namespace qvrn
