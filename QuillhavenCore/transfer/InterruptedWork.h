#pragma once

#include "site/Site.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qvrn {

// Something a run that was killed left for the next start to tell the user about: a
// whole-database import into a site that never finished (its marker is still in the site
// folder), or a folder that no site names and that still holds the creation marker (a creation
// that never finished; see SiteLifecycle). Folders kept by deleting a site without its files
// hold no marker and are never reported. Finding them changes nothing.
struct InterruptedWork {
    enum class Kind {
        swappedImport,  // the database is the old one or the new one; scratch tables remain
        importOver,  // imported over the tables: the database may be part old, part new
        unfinishedReplay,  // the imported tables are in; some of the dump's triggers, views, routines and events may be missing
        unfinishedSite,
    };

    // In the site folder while a whole-database import runs: "swap", "replay" (its tables
    // are in, its triggers, views, routines and events being created) or "over" on its first line, the path of the copy of the previous database on its second.
    static constexpr std::string_view markerName = "qvrn-database-import";

    Kind kind = Kind::unfinishedSite;
    std::string siteName;  // the imports' site
    std::filesystem::path folder;  // the site folder, or the unfinished site's folder
    std::filesystem::path backup;  // the imports' copy of the previous database

    // The sentence for the user, saying what happened and what was done about it.
    std::string message() const;

    // Whether the finding still tells what is there, after later work on its folder: an
    // import's copy of the previous database is still in place (or, naming none, its marker
    // still is); an unfinished site's folder still holds its marker. A pull or import that
    // succeeds removes both the marker and the copy.
    bool stillHolds() const;

    // The same finding: what it is about, whatever its texts.
    bool sameAs(const InterruptedWork& other) const { return kind == other.kind && folder == other.folder; }

    // What is in `sitesRoot` for the recorded `sites`. Unreadable entries are skipped.
    static std::vector<InterruptedWork> find(const std::filesystem::path& sitesRoot, const std::vector<Site>& sites);
    // Forgets a finding once it was told: removes its marker, so it is not told again.
    // Folders, containers and databases stay as they are.
    static void dismiss(const InterruptedWork& work);
};

}  // namespace qvrn
