#include "transfer/DatabaseSwap.h"

#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "site/DockerCLI.h"
#include "site/Site.h"
#include "sqldump/DumpQuotingUnreadable.h"
#include "sync/OperationCancelled.h"
#include "sync/SyncProgress.h"
#include "transfer/InterruptedWork.h"
#include "transfer/LocalDatabaseBackup.h"
#include "transfer/SwapReplay.h"
#include "transfer/SwapSql.h"

#include <map>
#include <optional>
#include <sstream>
#include <system_error>

namespace qvrn {

namespace {

namespace fs = std::filesystem;

// Letters of both cases, digits and a sign, for servers that ask passwords for each; never
// a quote.
std::string newPassword() { return hexString(randomBytes(20).data(), 20) + "Qv-7"; }

// The longest database name the server takes.
constexpr std::size_t kMaxDatabaseName = 64;
constexpr std::string_view kSwapWitness = DatabaseSwap::swapWitness;
// The comment of the stand-ins for the site's tables.
constexpr std::string_view kStandInComment = "qvrn$stand-in";

// A database name as GRANT reads it, where `_` and `%` are wildcards.
std::string grantPattern(std::string_view name) {
    std::string escaped;
    for (char c : name) {
        if (c == '_' || c == '%' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return quotedName(escaped);
}

// The client's "ERROR 1050 (42S01) at line 3: Table 'wp_posts' already exists" in words: the
// scratch database holds a stand-in for each of the site's tables, so a dump that creates
// one without dropping it first meets it there as it would the site's own.
std::optional<std::string> tableCreatedOverAnother(const std::string& output) {
    const std::size_t error = output.find("ERROR 1050");
    if (error == std::string::npos) return std::nullopt;
    const std::size_t lineEnd = output.find('\n', error);
    const std::string line = output.substr(error, lineEnd == std::string::npos ? std::string::npos : lineEnd - error);
    const std::size_t open = line.find("Table '");
    const std::size_t close = line.rfind("' already exists");
    if (open == std::string::npos || close == std::string::npos || close < open + 7) return std::nullopt;
    std::string where;
    if (const std::size_t at = line.find(" at line "); at != std::string::npos && at < open) {
        where = " (line " + line.substr(at + 9, line.find(':', at) - at - 9) + ")";
    }
    return "The dump creates the table " + line.substr(open + 7, close - open - 7) + where +
           " over an existing one without dropping it first: it cannot be imported.";
}

// What the server would not create, in words that hold for an import and for the finish of
// an interrupted one.
std::string refusedWords(const std::vector<SwapReplay::Refusal>& refused) {
    return "the local database refused to create " + SwapReplay::describe(refused) + ". " +
           (refused.size() == 1 ? "It is" : "They are") +
           " left out; the dump's other triggers, views, routines and events are created.";
}

// The import's mark in the site folder, for a start after a kill to find (see
// InterruptedWork). It goes once the database is known to be whole, and only then.
class ImportMark {
public:
    ImportMark(fs::path folder, fs::path backup)
        : path_(std::move(folder) / InterruptedWork::markerName), backup_(std::move(backup)) {}

    void set(std::string_view mode) const {
        writeFileAtomically(path_, std::string(mode) + "\n" + backup_.string() + "\n", 0600);
    }
    void clear() const {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }

private:
    fs::path path_;
    fs::path backup_;
};

}  // namespace

struct DatabaseSwap::Names {
    std::string site;  // the site's database
    std::string fresh;  // the scratch database the dump goes into
    std::string old;  // where the replaced tables go
    std::string account;  // the site's account, as DEFINER names it
    std::string importUser;  // the account the dump runs as, let into `fresh` alone
    std::string collation;
    std::optional<SqlServerVersion> server;
};

struct DatabaseSwap::Plan {
    std::vector<std::string> renames;  // "a TO b" for one RENAME TABLE
    std::size_t movedIn = 0;
    SwapReplay::Objects objects;  // the dump's triggers, views, routines and events
    std::vector<std::string> written;  // stand-ins the dump wrote rows into
};

DatabaseSwap::DatabaseSwap(DockerCLI& docker, const Site& site, SyncProgress& progress, Seams seams)
    : docker_(docker),
      sitePath_(site.path().string()),
      project_(site.composeProjectName()),
      progress_(progress),
      seams_(std::move(seams)),
      replay_(docker, sitePath_, project_) {}

std::string DatabaseSwap::newDatabase(std::string_view database) {
    return (std::string(newPrefix) + std::string(database)).substr(0, kMaxDatabaseName);
}

std::string DatabaseSwap::oldDatabase(std::string_view database) {
    return (std::string(oldPrefix) + std::string(database)).substr(0, kMaxDatabaseName);
}

// One name per site database, so that a run finds what a killed one left; short enough
// for either server (32 characters).
std::string DatabaseSwap::importUser(std::string_view database) {
    return std::string(importUserPrefix) + sha256Hex(std::string(database)).substr(0, 16);
}

std::string DatabaseSwap::importAccount(std::string_view database) {
    return "'" + importUser(database) + "'@'localhost'";
}

std::string DatabaseSwap::root(const std::string& sql) const {
    return docker_.querySQLAsRoot(sitePath_, project_, sql);
}

void DatabaseSwap::checkpoint(std::string_view point) const {
    if (seams_.checkpoint) seams_.checkpoint(point);
}

const DatabaseSwap::Names& DatabaseSwap::names() const {
    if (names_) return *names_;
    const auto found =
        answerRows(docker_.querySQL(sitePath_, project_,
                                    "SELECT HEX(DATABASE()), HEX(CURRENT_USER()), DEFAULT_COLLATION_NAME, "
                                    "VERSION() FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = "
                                    "DATABASE();\n"));
    if (found.size() != 1 || found[0].size() != 4 || !isPlainWord(found[0][2])) {
        throw DockerError::commandFailed("The local database did not say its name and collation.");
    }
    Names names;
    names.site = bytesOfAnswerHex(found[0][0]);
    names.fresh = newDatabase(names.site);
    names.old = oldDatabase(names.site);
    const std::string account = bytesOfAnswerHex(found[0][1]);
    const std::size_t at = account.rfind('@');
    if (at == std::string::npos) throw DockerError::commandFailed("The local database did not name its account.");
    names.account = quotedName(account.substr(0, at)) + "@" + quotedName(account.substr(at + 1));
    names.importUser = importUser(names.site);
    names.collation = found[0][2];
    names.server = SqlServerVersion::fromVersionText(found[0][3]);
    names_ = std::make_shared<const Names>(std::move(names));
    return *names_;
}

// The account goes with the databases, and with it every grant the import gave.
void DatabaseSwap::dropScratch(const Names& names) const {
    root("DROP USER IF EXISTS " + importAccount(names.site) + ";\nDROP DATABASE IF EXISTS " + quotedName(names.fresh) +
         ";\nDROP DATABASE IF EXISTS " + quotedName(names.old) + ";\n");
}

// The stand-ins are empty copies of the site's tables (without their foreign keys), so that
// the dump drops and creates in the scratch database what it would in the site's. The dump
// runs as an account of its own that the server lets into the scratch database alone: no
// statement of it, however written, reaches the site's tables.
void DatabaseSwap::createScratch(const Names& names, const std::string& password) const {
    std::string sql = "DROP USER IF EXISTS " + importAccount(names.site) + ";\nCREATE USER " +
                      importAccount(names.site) + " IDENTIFIED BY '" + password + "';\n";
    for (const std::string& database : {names.fresh, names.old}) {
        sql += "CREATE DATABASE " + quotedName(database) + " COLLATE " + names.collation + ";\n";
    }
    sql += "GRANT ALL PRIVILEGES ON " + grantPattern(names.fresh) + ".* TO " + importAccount(names.site) + ";\n";
    root(sql);
    const auto live =
        answerRows(root("SELECT HEX(TABLE_NAME) FROM information_schema.TABLES WHERE "
                        "TABLE_SCHEMA = DATABASE() AND TABLE_TYPE <> 'VIEW' AND TABLE_NAME NOT LIKE "
                        "'qvrn$%';\n"));
    sql = "CREATE TABLE " + quotedName(names.fresh) + "." + quotedName(kSwapWitness) + " (done int);\n";
    for (const auto& row : live) {
        const std::string name = bytesOfAnswerHex(row.at(0));
        const std::string standIn = quotedName(names.fresh) + "." + quotedName(name);
        sql += "CREATE TABLE " + standIn + " LIKE " + quotedName(names.site) + "." + quotedName(name) +
               ";\nALTER TABLE " + standIn + " COMMENT = '" + std::string(kStandInComment) + "';\n";
    }
    root(sql);
}

DatabaseSwap::Plan DatabaseSwap::plan(const Names& names) const {
    struct Entry {
        bool view = false;
        bool triggers = false;
        bool standIn = false;
    };
    const auto listing = [this](const std::string& database) {
        std::map<std::string, Entry> entries;
        for (const auto& row : answerRows(
                 root("SELECT TABLE_TYPE = 'VIEW', EXISTS(SELECT 1 FROM information_schema.TRIGGERS r WHERE "
                      "r.EVENT_OBJECT_SCHEMA = t.TABLE_SCHEMA AND r.EVENT_OBJECT_TABLE = t.TABLE_NAME), "
                      "TABLE_COMMENT = '" +
                      std::string(kStandInComment) + "', HEX(TABLE_NAME) FROM information_schema.TABLES t WHERE " +
                      "t.TABLE_SCHEMA = " + sqlText(database) + ";\n"))) {
            const std::string name = bytesOfAnswerHex(row.at(3));
            if (name.starts_with("qvrn$")) continue;
            entries[name] = {row.at(0) == "1", row.at(1) == "1", row.at(2) == "1"};
        }
        return entries;
    };
    const std::map<std::string, Entry> fresh = listing(names.fresh);
    const std::map<std::string, Entry> live = listing(names.site);
    const std::string freshQ = quotedName(names.fresh) + ".";
    const std::string siteQ = quotedName(names.site) + ".";

    Plan plan;
    std::vector<std::string> standIns;
    for (const auto& [name, entry] : fresh) {
        if (entry.standIn && !entry.view) standIns.push_back(name);
    }
    if (!standIns.empty()) {
        std::vector<std::string> checks;
        for (const std::string& name : standIns) {
            checks.push_back("SELECT HEX(" + sqlText(name) + ") FROM DUAL WHERE EXISTS (SELECT 1 FROM " + freshQ +
                             quotedName(name) + ")");
        }
        for (const auto& row : answerRows(root(joinedWith(checks, "\nUNION ALL ") + ";\n"))) {
            plan.written.push_back(bytesOfAnswerHex(row.at(0)));
        }
    }

    // Out first: a name is free in the site's database before the dump's table takes it.
    for (const auto& [name, entry] : live) {
        const auto dumped = fresh.find(name);
        const bool replaced = dumped == fresh.end() || !dumped->second.standIn;
        if (!replaced || (entry.view && (dumped == fresh.end() || dumped->second.view))) continue;
        // A view or a table with triggers cannot change database: it waits beside the others.
        const std::string to = entry.view || entry.triggers ? siteQ + quotedName(std::string(oldPrefix) + name)
                                                            : quotedName(names.old) + "." + quotedName(name);
        plan.renames.push_back(siteQ + quotedName(name) + " TO " + to);
    }
    for (const auto& [name, entry] : fresh) {
        if (entry.standIn || entry.view) continue;
        plan.renames.push_back(freshQ + quotedName(name) + " TO " + siteQ + quotedName(name));
        ++plan.movedIn;
    }
    plan.renames.push_back(freshQ + quotedName(kSwapWitness) + " TO " + quotedName(names.old) + "." +
                           quotedName(kSwapWitness));

    plan.objects = replay_.collect({names.site, names.fresh, names.importUser, names.account, names.collation});
    return plan;
}

// A stop asked for at any moment before the swap keeps the old database.
void DatabaseSwap::stopIfAsked() const {
    if (seams_.stop.stop_requested()) throw DockerError::commandFailed("the import was stopped");
}

void DatabaseSwap::swapIn(const Plan& plan) const {
    if (!plan.objects.creations.empty()) replay_.save(plan.objects);
    // Up to the RENAME a stop keeps the old database, as the words of a stop say until then;
    // once it is sent, the server finishes it whatever happens here.
    checkpoint("renaming");
    stopIfAsked();
    progress_.markDatabaseSwapped();
    root("RENAME TABLE " + joinedWith(plan.renames, ",\n  ") + ";\n");
}

bool DatabaseSwap::swapped(const Names& names) const {
    return root("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + sqlText(names.old) +
                " AND TABLE_NAME = " + sqlText(kSwapWitness) + ";\n") == "1\n";
}

std::size_t DatabaseSwap::dropPrefixedTables() const {
    const auto found =
        answerRows(root("SELECT TABLE_TYPE = 'VIEW', HEX(TABLE_NAME) FROM "
                        "information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                        "(TABLE_NAME LIKE 'qvrn$new\\_%' OR TABLE_NAME LIKE 'qvrn$old\\_%');\n"));
    std::vector<std::string> tables;
    std::vector<std::string> views;
    for (const auto& row : found)
        (row.at(0) == "1" ? views : tables).push_back(quotedName(bytesOfAnswerHex(row.at(1))));
    if (found.empty()) return 0;
    std::string sql = "SET FOREIGN_KEY_CHECKS = 0;\n";
    if (!tables.empty()) sql += "DROP TABLE IF EXISTS " + joinedWith(tables, ", ") + ";\n";
    if (!views.empty()) sql += "DROP VIEW IF EXISTS " + joinedWith(views, ", ") + ";\n";
    root(sql);
    return found.size();
}

// The objects the server refuses are left out, named; the rest of the run is finished.
std::vector<SwapReplay::Refusal> DatabaseSwap::finish(const Names& names) const {
    dropPrefixedTables();
    std::vector<SwapReplay::Refusal> refused;
    if (replay_.pending()) {
        const SwapReplay::Outcome outcome = replay_.run([this] { checkpoint("replayed"); });
        progress_.log("Created " + std::to_string(outcome.created) +
                      " of the dump's triggers, views, routines and events in the local database.");
        refused = outcome.refused;
    }
    dropScratch(names);
    return refused;
}

void DatabaseSwap::removeLeftovers() const {
    const Names& names = this->names();
    if (replay_.pending()) {
        if (swapped(names)) {
            progress_.log(
                "An interrupted import swapped its tables in: creating the dump's triggers, views, routines and "
                "events.");
            // The server may have restarted since, forgetting the trust the import set.
            docker_.trustRoutineCreators(sitePath_, project_);
            const auto refused = finish(names);
            if (!refused.empty()) progress_.log("Its tables are in place, but " + refusedWords(refused));
            // The collation read before may have been one the killed run had set: asked
            // again, with the rest of what that run left.
            names_.reset();
            return removeLeftovers();
        }
        replay_.discard();
    }
    if (const std::size_t count = dropPrefixedTables(); count > 0) {
        progress_.log("Removed " + std::to_string(count) + " scratch tables left by an interrupted import.");
    }
    const std::string count =
        root("SELECT (SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME IN (" + sqlText(names.fresh) +
             ", " + sqlText(names.old) +
             ")) + (SELECT COUNT(*) FROM mysql.user WHERE User = " + sqlText(names.importUser) + ");\n");
    if (count != "0\n") {
        dropScratch(names);
        progress_.log("Removed the scratch databases left by an interrupted import.");
    }
}

std::string DatabaseSwap::siteDatabase() const { return names().site; }

std::optional<SqlServerVersion> DatabaseSwap::serverVersion() const { return names().server; }

void DatabaseSwap::import(const fs::path& dump, const LocalDatabaseBackup& backup, const ScannedDump* scanned) const {
    const Names& names = this->names();
    const ImportMark mark(sitePath_, backup.path());
    Plan steps;
    try {
        mark.set("swap");
        const DockerCLI::Account account{names.importUser, newPassword()};
        createScratch(names, account.password);
        stopIfAsked();
        std::size_t definers = 0;
        try {
            definers = docker_.importSQLFileInto(sitePath_, project_, dump, names.fresh, names.site, account,
                                                 seams_.stop, scanned);
        } catch (const DockerError& error) {
            const auto words = error.errorCase() == DockerError::Case::commandFailed
                                   ? tableCreatedOverAnother(error.output())
                                   : std::nullopt;
            if (!words) throw;
            throw DockerError::importRefused(*words);
        }
        if (definers > 0) {
            progress_.log("Left out the dump's " + std::to_string(definers) +
                          " DEFINER clauses: its triggers, views, routines and events are created as the site's "
                          "account.");
        }
        checkpoint("imported");
        stopIfAsked();
        steps = plan(names);
        if (!steps.written.empty()) {
            throw DockerError::importRefused("The dump adds rows to tables it does not create (" +
                                             joinedWith(steps.written, ", ") + "): it cannot be imported whole.");
        }
        stopIfAsked();
        // From the swap on, the mark tells of what is still to be created.
        if (!steps.objects.creations.empty()) mark.set("replay");
        swapIn(steps);
    } catch (const DockerError&) {
        abandon(names, backup);
    } catch (const DumpQuotingUnreadable&) {
        // The filter in front of the client refused what it cannot read for certain.
        abandon(names, backup);
    } catch (const std::system_error&) {
        abandon(names, backup);
    }
    progress_.log("Swapped " + std::to_string(steps.movedIn) + " imported tables into the local database at once.");
    checkpoint("swapped");
    std::vector<SwapReplay::Refusal> refused;
    try {
        refused = finish(names);
    } catch (const DockerError& error) {
        // The next run makes only what the file still holds.
        const std::string line =
            (replay_.pending() ? "The imported tables are in place, but the dump's triggers, views, routines and "
                                 "events are not all created; the next pull or import creates them."
                               : "The imported tables and the dump's triggers, views, routines and events are in "
                                 "place, but the scratch databases are not all removed; the next pull or import "
                                 "removes them.") +
            std::string(" A copy of the previous database is in ") + backup.path().string();
        progress_.log(line);
        throw error.withLine(line);
    }
    // The copy stays kept until the marker that names it is gone.
    mark.clear();
    if (!refused.empty()) {
        const std::string line = "The imported tables are in place, but " + refusedWords(refused) +
                                 " A copy of the previous database is in " + backup.path().string();
        progress_.log(line);
        throw DockerError::importRefused(line);
    }
    backup.removeOlderCopies();
}

// Until the swap the site's tables are untouched, and the swap is whole or nothing: a
// failure needs no restore (see leaveAsItWas). Whether the swap happened is read from the
// server, never assumed. Called in the handler of the failure, which goes on with a line
// about the local database below the output of a DockerError that has one.
void DatabaseSwap::abandon(const Names& names, const LocalDatabaseBackup& backup) const {
    bool whole = false;
    try {
        whole = !swapped(names);
    } catch (const DockerError&) {
        whole = false;
    }
    std::string line;
    if (whole) {
        line = leaveAsItWas(names, backup);
        if (seams_.stop.stop_requested()) throw OperationCancelled();
    } else {
        line =
            "The local database may hold the imported tables; the next pull or import finishes or removes what "
            "this one left. A copy of the previous database is in " +
            backup.path().string();
        progress_.log(line);
    }
    try {
        throw;
    } catch (const DockerError& error) {
        throw error.withLine(line);
    }
}

// The site's tables were never touched: the copy holds nothing they do not, so it goes with
// the scratch databases, the dump's triggers and views (of tables that never came in) and
// the mark, which goes first: a mark never names a copy that is gone.
std::string DatabaseSwap::leaveAsItWas(const Names& names, const LocalDatabaseBackup& backup) const {
    std::string line = "Local database left as it was.";
    try {
        dropScratch(names);
    } catch (const std::exception& dropError) {
        // The next operation drops them.
        line =
            "Local database left as it was (removing the scratch databases failed: " + std::string(dropError.what()) +
            ").";
    }
    replay_.discard();
    ImportMark(sitePath_, backup.path()).clear();
    backup.discard();
    progress_.clearDatabaseSwapped();
    progress_.log(line);
    return line;
}

}  // namespace qvrn
