#pragma once

#include "site/Site.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qvrn {

class DockerCLI;

// Something a run that was killed left for the next start to tell the user about: a
// whole-database import into a site that never finished (its marker is still in the site
// folder), or a folder that no site names and that still holds the creation marker (a creation
// that never finished; see SiteLifecycle). Folders kept by deleting a site without its files
// hold no marker and are never reported. Finding them changes nothing.
struct InterruptedWork {
    enum class Kind {
        swappedImport,  // the database is the old one or the new one (see tablesInPlace); scratch tables remain
        importOver,  // imported over the tables: the database may be part old, part new
        unfinishedReplay,  // meant to swap its tables in and then create the dump's triggers, views, routines and events
        unfinishedSite,
    };

    // In the site folder while a whole-database import runs: "swap", "replay" (from just
    // before its tables are swapped in until its triggers, views, routines and events are
    // created) or "over" on its first line, the path of the copy of the previous database on
    // its second.
    static constexpr std::string_view markerName = "qvrn-database-import";

    Kind kind = Kind::unfinishedSite;
    std::string siteName;  // the imports' site
    std::filesystem::path folder;  // the site folder, or the unfinished site's folder
    std::filesystem::path backup;  // the imports' copy of the previous database
    // For a swapped import, whether its tables are in place, as the site's database shows it
    // (see look); none until asked, or when the database cannot tell.
    std::optional<bool> tablesInPlace;

    // The sentence for the user, saying what happened and what was done about it.
    std::string message() const;

    // Whether the finding still tells what is there, after later work on its folder: the
    // import's marker is still in place and names the same copy; an unfinished site's folder
    // still holds its marker. A pull or import that succeeds removes the marker (the copy
    // stays for the user); one that fails writes its own.
    bool stillHolds() const;

    // The same finding: what it is about, whatever its texts.
    bool sameAs(const InterruptedWork& other) const { return kind == other.kind && folder == other.folder; }

    // The import the marker in `site`'s folder tells of, if there is one.
    static std::optional<InterruptedWork> ofImport(const Site& site);
    // What is in `sitesRoot` for the recorded `sites`. Unreadable entries are skipped.
    static std::vector<InterruptedWork> find(const std::filesystem::path& sitesRoot, const std::vector<Site>& sites);
    // Asks the site's database whether a swapped import's tables are in place: the marker
    // tells only how far the import meant to get, not whether the server did the swap.
    // Blocks on the database; a database that does not answer tells nothing.
    void look(DockerCLI& docker, const Site& site);
    // Forgets a finding once it was told: removes its marker, so it is not told again.
    // Folders, containers and databases stay as they are.
    static void dismiss(const InterruptedWork& work);
};

}  // namespace qvrn
