#include "transfer/DatabaseSwap.h"

#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "site/DockerCLI.h"
#include "site/Site.h"
#include "sync/OperationCancelled.h"
#include "sync/SyncProgress.h"
#include "transfer/InterruptedWork.h"
#include "transfer/LocalDatabaseBackup.h"

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

namespace qvrn {

// What SHOW CREATE answers for a kind of object: the fields after the name and before the
// statement (sql_mode, an event's time zone), and after it (the connection's character set
// and collation, the database's collation, a trigger's time).
struct SwapObjectKind {
    std::string_view word;
    std::string_view noun;
    std::size_t fieldsBefore;
    std::size_t fieldsAfter;
};

namespace {

constexpr SwapObjectKind kView{"VIEW", "view", 0, 2};
constexpr SwapObjectKind kTrigger{"TRIGGER", "trigger", 1, 4};
constexpr SwapObjectKind kProcedure{"PROCEDURE", "procedure", 1, 3};
constexpr SwapObjectKind kFunction{"FUNCTION", "function", 1, 3};
constexpr SwapObjectKind kEvent{"EVENT", "event", 2, 3};

namespace fs = std::filesystem;

// Letters of both cases, digits and a sign, for servers that ask passwords for each; never
// a quote.
std::string newPassword() { return hexString(randomBytes(20).data(), 20) + "Qv-7"; }

// The longest database name the server takes.
constexpr std::size_t kMaxDatabaseName = 64;
// Moved from the scratch database to the old one by the swap itself: where it is tells a
// later run whether the swap happened.
constexpr std::string_view kSwapWitness = "qvrn$swapped";
// The comment of the stand-ins for the site's tables.
constexpr std::string_view kStandInComment = "qvrn$stand-in";

std::string backQuoted(std::string_view name) {
    std::string text = "`";
    for (char c : name) {
        text.push_back(c);
        if (c == '`') text.push_back('`');
    }
    return text + "`";
}

std::string toHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string fromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(hexDigit(hex[i]) * 16 + hexDigit(hex[i + 1])));
    }
    return bytes;
}

// Any text as an SQL string, whatever the session's sql_mode says of backslashes.
std::string literal(std::string_view text) { return "CONVERT(X'" + toHex(text) + "' USING utf8mb4)"; }

// A database name as GRANT reads it, where `_` and `%` are wildcards.
std::string grantPattern(std::string_view name) {
    std::string escaped;
    for (char c : name) {
        if (c == '_' || c == '%' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return backQuoted(escaped);
}

bool isWord(std::string_view text, std::string_view extra = "") {
    if (text.empty()) return false;
    for (char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain && extra.find(c) == std::string_view::npos) return false;
    }
    return true;
}

// The tab-separated fields of each line of a -N -B -r answer whose fields are all hex
// or plain words.
std::vector<std::vector<std::string>> rows(const std::string& answer) {
    std::vector<std::vector<std::string>> found;
    std::istringstream lines(answer);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, '\t')) fields.push_back(field);
        found.push_back(std::move(fields));
    }
    return found;
}

// `text` as a quoted string for a session in `mode`.
std::string quoted(std::string_view text, std::string_view mode) {
    const bool backslashes = mode.find("NO_BACKSLASH_ESCAPES") == std::string_view::npos;
    std::string result = "'";
    for (char c : text) {
        if (c == '\'' || (backslashes && c == '\\')) result.push_back(c);
        result.push_back(c);
    }
    return result + "'";
}

std::string withLine(const std::string& output, const std::string& line) {
    if (output.empty() || output.back() == '\n') return output + line;
    return output + "\n" + line;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : std::string(separator)) + part;
    return text;
}

// One statement of the client's input, ended by a delimiter that its text does not hold.
std::string delimited(const std::string& statement) {
    std::string delimiter = "$$";
    while (statement.find(delimiter) != std::string::npos) delimiter += "$";
    return "DELIMITER " + delimiter + "\n" + statement + delimiter + "\nDELIMITER ;\n";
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

// A line of the replay file that puts the site database's collation back, in hex after it.
constexpr std::string_view kResetMark = "#";

struct ShownObject {
    std::vector<std::string> before;
    std::string statement;
    std::vector<std::string> after;
};

// One row of SHOW CREATE read raw: the statement may hold tabs and line breaks, the fields
// around it hold none, and the name as many tabs as `name` (in any character set a client
// may use).
std::optional<ShownObject> shownObject(const std::string& answer, const std::string& name, const SwapObjectKind& kind) {
    std::string_view text = answer;
    if (!text.ends_with('\n')) return std::nullopt;
    text.remove_suffix(1);
    ShownObject shown;
    for (std::size_t field = 0; field < kind.fieldsAfter; ++field) {
        const std::size_t tab = text.rfind('\t');
        if (tab == std::string_view::npos) return std::nullopt;
        shown.after.insert(shown.after.begin(), std::string(text.substr(tab + 1)));
        text = text.substr(0, tab);
    }
    const auto skipField = [&text]() -> std::optional<std::string> {
        const std::size_t tab = text.find('\t');
        if (tab == std::string_view::npos) return std::nullopt;
        std::string field(text.substr(0, tab));
        text.remove_prefix(tab + 1);
        return field;
    };
    for (std::size_t tab = 0, tabs = std::ranges::count(name, '\t'); tab <= tabs; ++tab) {
        if (!skipField()) return std::nullopt;
    }
    for (std::size_t field = 0; field < kind.fieldsBefore; ++field) {
        auto value = skipField();
        if (!value) return std::nullopt;
        shown.before.push_back(std::move(*value));
    }
    shown.statement = std::string(text);
    return shown;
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
    std::vector<std::string> triggers;  // of the scratch database, qualified
    std::vector<std::string> replay;  // the dump's triggers, views, routines and events for the site's database
    // Puts the site database's own collation back after a statement of `replay` that set
    // another; empty when none does.
    std::string resetCollation;
    std::vector<std::string> written;  // stand-ins the dump wrote rows into
};

DatabaseSwap::DatabaseSwap(DockerCLI& docker, const Site& site, SyncProgress& progress, Seams seams)
    : docker_(docker),
      sitePath_(site.path().string()),
      project_(site.composeProjectName()),
      progress_(progress),
      seams_(std::move(seams)) {}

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

fs::path DatabaseSwap::replayFile() const { return fs::path(sitePath_) / replayFileName; }

const DatabaseSwap::Names& DatabaseSwap::names() const {
    if (names_) return *names_;
    const auto found = rows(docker_.querySQL(sitePath_, project_,
                                             "SELECT HEX(DATABASE()), HEX(CURRENT_USER()), DEFAULT_COLLATION_NAME, "
                                             "VERSION() FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = "
                                             "DATABASE();\n"));
    if (found.size() != 1 || found[0].size() != 4 || !isWord(found[0][2])) {
        throw DockerError::commandFailed("The local database did not say its name and collation.");
    }
    Names names;
    names.site = fromHex(found[0][0]);
    names.fresh = newDatabase(names.site);
    names.old = oldDatabase(names.site);
    const std::string account = fromHex(found[0][1]);
    const std::size_t at = account.rfind('@');
    if (at == std::string::npos) throw DockerError::commandFailed("The local database did not name its account.");
    names.account = backQuoted(account.substr(0, at)) + "@" + backQuoted(account.substr(at + 1));
    names.importUser = importUser(names.site);
    names.collation = found[0][2];
    names.server = SqlServerVersion::fromVersionText(found[0][3]);
    names_ = std::make_shared<const Names>(std::move(names));
    return *names_;
}

// The account goes with the databases, and with it every grant the import gave.
void DatabaseSwap::dropScratch(const Names& names) const {
    root("DROP USER IF EXISTS " + importAccount(names.site) + ";\nDROP DATABASE IF EXISTS " + backQuoted(names.fresh) +
         ";\nDROP DATABASE IF EXISTS " + backQuoted(names.old) + ";\n");
}

// The stand-ins are empty copies of the site's tables (without their foreign keys), so that
// the dump drops and creates in the scratch database what it would in the site's. The dump
// runs as an account of its own that the server lets into the scratch database alone: no
// statement of it, however written, reaches the site's tables.
void DatabaseSwap::createScratch(const Names& names, const std::string& password) const {
    std::string sql = "DROP USER IF EXISTS " + importAccount(names.site) + ";\nCREATE USER " +
                      importAccount(names.site) + " IDENTIFIED BY '" + password + "';\n";
    for (const std::string& database : {names.fresh, names.old}) {
        sql += "CREATE DATABASE " + backQuoted(database) + " COLLATE " + names.collation + ";\n";
    }
    sql += "GRANT ALL PRIVILEGES ON " + grantPattern(names.fresh) + ".* TO " + importAccount(names.site) + ";\n";
    root(sql);
    const auto live =
        rows(root("SELECT HEX(TABLE_NAME) FROM information_schema.TABLES WHERE "
                  "TABLE_SCHEMA = DATABASE() AND TABLE_TYPE <> 'VIEW' AND TABLE_NAME NOT LIKE "
                  "'qvrn$%';\n"));
    sql = "CREATE TABLE " + backQuoted(names.fresh) + "." + backQuoted(kSwapWitness) + " (done int);\n";
    for (const auto& row : live) {
        const std::string name = fromHex(row.at(0));
        const std::string standIn = backQuoted(names.fresh) + "." + backQuoted(name);
        sql += "CREATE TABLE " + standIn + " LIKE " + backQuoted(names.site) + "." + backQuoted(name) +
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
        for (const auto& row :
             rows(root("SELECT TABLE_TYPE = 'VIEW', EXISTS(SELECT 1 FROM information_schema.TRIGGERS r WHERE "
                       "r.EVENT_OBJECT_SCHEMA = t.TABLE_SCHEMA AND r.EVENT_OBJECT_TABLE = t.TABLE_NAME), "
                       "TABLE_COMMENT = '" +
                       std::string(kStandInComment) + "', HEX(TABLE_NAME) FROM information_schema.TABLES t WHERE " +
                       "t.TABLE_SCHEMA = " + literal(database) + ";\n"))) {
            const std::string name = fromHex(row.at(3));
            if (name.starts_with("qvrn$")) continue;
            entries[name] = {row.at(0) == "1", row.at(1) == "1", row.at(2) == "1"};
        }
        return entries;
    };
    const std::map<std::string, Entry> fresh = listing(names.fresh);
    const std::map<std::string, Entry> live = listing(names.site);
    const std::string freshQ = backQuoted(names.fresh) + ".";
    const std::string siteQ = backQuoted(names.site) + ".";

    Plan plan;
    std::vector<std::string> standIns;
    for (const auto& [name, entry] : fresh) {
        if (entry.standIn && !entry.view) standIns.push_back(name);
    }
    if (!standIns.empty()) {
        std::vector<std::string> checks;
        for (const std::string& name : standIns) {
            checks.push_back("SELECT HEX(" + literal(name) + ") FROM DUAL WHERE EXISTS (SELECT 1 FROM " + freshQ +
                             backQuoted(name) + ")");
        }
        for (const auto& row : rows(root(joined(checks, "\nUNION ALL ") + ";\n"))) {
            plan.written.push_back(fromHex(row.at(0)));
        }
    }

    // Out first: a name is free in the site's database before the dump's table takes it.
    for (const auto& [name, entry] : live) {
        const auto dumped = fresh.find(name);
        const bool replaced = dumped == fresh.end() || !dumped->second.standIn;
        if (!replaced || (entry.view && (dumped == fresh.end() || dumped->second.view))) continue;
        // A view or a table with triggers cannot change database: it waits beside the others.
        const std::string to = entry.view || entry.triggers ? siteQ + backQuoted(std::string(oldPrefix) + name)
                                                            : backQuoted(names.old) + "." + backQuoted(name);
        plan.renames.push_back(siteQ + backQuoted(name) + " TO " + to);
    }
    for (const auto& [name, entry] : fresh) {
        if (entry.standIn || entry.view) continue;
        plan.renames.push_back(freshQ + backQuoted(name) + " TO " + siteQ + backQuoted(name));
        ++plan.movedIn;
    }
    plan.renames.push_back(freshQ + backQuoted(kSwapWitness) + " TO " + backQuoted(names.old) + "." +
                           backQuoted(kSwapWitness));

    // Triggers in the order they run, views, then routines and events in the order they
    // were created.
    for (const auto& row : rows(root("SELECT HEX(TRIGGER_NAME), CHARACTER_SET_CLIENT FROM information_schema.TRIGGERS "
                                     "WHERE TRIGGER_SCHEMA = " +
                                     literal(names.fresh) +
                                     " ORDER BY EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, "
                                     "ACTION_ORDER;\n"))) {
        plan.triggers.push_back(freshQ + backQuoted(fromHex(row.at(0))));
        replayOf(names, kTrigger, fromHex(row[0]), row.at(1), plan);
    }
    for (const auto& row : rows(root("SELECT HEX(TABLE_NAME), CHARACTER_SET_CLIENT FROM information_schema.VIEWS "
                                     "WHERE TABLE_SCHEMA = " +
                                     literal(names.fresh) + ";\n"))) {
        replayOf(names, kView, fromHex(row.at(0)), row.at(1), plan);
    }
    for (const auto& row : rows(root("SELECT HEX(ROUTINE_NAME), ROUTINE_TYPE = 'FUNCTION', CHARACTER_SET_CLIENT FROM "
                                     "information_schema.ROUTINES WHERE ROUTINE_SCHEMA = " +
                                     literal(names.fresh) + " ORDER BY CREATED, ROUTINE_NAME;\n"))) {
        replayOf(names, row.at(1) == "1" ? kFunction : kProcedure, fromHex(row.at(0)), row.at(2), plan);
    }
    for (const auto& row : rows(root("SELECT HEX(EVENT_NAME), CHARACTER_SET_CLIENT FROM information_schema.EVENTS "
                                     "WHERE EVENT_SCHEMA = " +
                                     literal(names.fresh) + " ORDER BY CREATED, EVENT_NAME;\n"))) {
        replayOf(names, kEvent, fromHex(row.at(0)), row.at(1), plan);
    }
    return plan;
}

// The server's own statement of the object in the scratch database (SHOW CREATE), so that
// what is created in the site's equals it but for the definer: a view's algorithm, a
// routine's parameters and return type as written, its characteristics. It is made again
// as it was made there: under its sql_mode (and an event under its time zone), with the
// character set and collation of the connection that made it, and a routine, trigger or
// event under the database collation it was made under (it gives the character set of
// parameters and variables that name none), which the site's database takes for that
// statement only, as dump tools do.
void DatabaseSwap::replayOf(const Names& names, const SwapObjectKind& kind, const std::string& name,
                            const std::string& clientCharset, Plan& plan) const {
    const auto unknown = [&] {
        return DockerError::commandFailed("The scratch database described the " + std::string(kind.noun) + " " + name +
                                          " in an unknown way.");
    };
    if (!isWord(clientCharset)) throw unknown();
    // Fetched in the character set it was written in, to be sent in that again.
    const auto shown =
        shownObject(root("SET SESSION character_set_results = " + clientCharset + ";\nSHOW CREATE " +
                         std::string(kind.word) + " " + backQuoted(names.fresh) + "." + backQuoted(name) + ";\n"),
                    name, kind);
    if (!shown) throw unknown();
    const std::string mode = kind.fieldsBefore > 0 ? shown->before.at(0) : std::string();
    const std::string& connection = shown->after.at(1);
    if (!(mode.empty() || isWord(mode, ",")) || shown->after.at(0) != clientCharset || !isWord(connection)) {
        throw unknown();
    }
    std::string statement = shown->statement;
    // Created by the import's account, which the server names in the place it always does.
    const std::string definer = "DEFINER=" + backQuoted(names.importUser) + "@`localhost` ";
    std::size_t at = std::string_view("CREATE ").size();
    if (!statement.starts_with("CREATE ")) throw unknown();
    if (statement.compare(at, 10, "ALGORITHM=") == 0) at = statement.find(' ', at) + 1;
    if (at == 0 || statement.compare(at, definer.size(), definer) != 0) throw unknown();
    statement.replace(at, definer.size(), "DEFINER=" + names.account + " ");
    // The server writes the names a view reads qualified with the scratch database's.
    const std::string freshQ = backQuoted(names.fresh) + ".";
    for (std::size_t found = statement.find(freshQ); found != std::string::npos;
         found = statement.find(freshQ, found)) {
        statement.erase(found, freshQ.size());
    }

    std::string sql = "SET SESSION sql_mode = '" + mode + "';\n";
    if (kind.fieldsBefore > 1) sql += "SET SESSION time_zone = " + quoted(shown->before.at(1), mode) + ";\n";
    sql += "DROP " + std::string(kind.word) + " IF EXISTS " + backQuoted(name) + ";\n";
    const std::string siteQ = backQuoted(names.site);
    const std::string databaseCollation = kind.fieldsAfter > 2 ? shown->after.at(2) : names.collation;
    if (!isWord(databaseCollation)) throw unknown();
    const bool collated = databaseCollation != names.collation;
    if (collated) {
        sql += "ALTER DATABASE " + siteQ + " COLLATE " + databaseCollation + ";\n";
        plan.resetCollation = "ALTER DATABASE " + siteQ + " COLLATE " + names.collation + ";\n";
    }
    sql += "SET SESSION character_set_client = " + clientCharset + ", collation_connection = " + connection + ";\n" +
           delimited(statement);
    if (collated) sql += "SET SESSION character_set_client = utf8mb4;\n" + plan.resetCollation;
    plan.replay.push_back(std::move(sql));
}

// A stop asked for at any moment before the swap keeps the old database.
void DatabaseSwap::stopIfAsked() const {
    if (seams_.stop.stop_requested()) throw DockerError::commandFailed("the import was stopped");
}

void DatabaseSwap::swapIn(const Plan& plan) const {
    if (!plan.replay.empty()) {
        std::string text;
        if (!plan.resetCollation.empty()) text += std::string(kResetMark) + toHex(plan.resetCollation) + "\n";
        for (const std::string& statement : plan.replay) text += toHex(statement) + "\n";
        writeFileAtomically(replayFile(), text, 0600);
    }
    if (!plan.triggers.empty()) {
        std::string sql;
        for (const std::string& trigger : plan.triggers) sql += "DROP TRIGGER " + trigger + ";\n";
        root(sql);
    }
    // Up to the RENAME a stop keeps the old database, as the words of a stop say until then.
    checkpoint("renaming");
    stopIfAsked();
    root("RENAME TABLE " + joined(plan.renames, ",\n  ") + ";\n");
}

bool DatabaseSwap::swapped(const Names& names) const {
    return root("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + literal(names.old) +
                " AND TABLE_NAME = " + literal(kSwapWitness) + ";\n") == "1\n";
}

std::size_t DatabaseSwap::dropPrefixedTables() const {
    const auto found =
        rows(root("SELECT TABLE_TYPE = 'VIEW', HEX(TABLE_NAME) FROM "
                  "information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                  "(TABLE_NAME LIKE 'qvrn$new\\_%' OR TABLE_NAME LIKE 'qvrn$old\\_%');\n"));
    std::vector<std::string> tables;
    std::vector<std::string> views;
    for (const auto& row : found) (row.at(0) == "1" ? views : tables).push_back(backQuoted(fromHex(row.at(1))));
    if (found.empty()) return 0;
    std::string sql = "SET FOREIGN_KEY_CHECKS = 0;\n";
    if (!tables.empty()) sql += "DROP TABLE IF EXISTS " + joined(tables, ", ") + ";\n";
    if (!views.empty()) sql += "DROP VIEW IF EXISTS " + joined(views, ", ") + ";\n";
    root(sql);
    return found.size();
}

// Views may be built on views: one that fails is tried again once others were created. A
// statement that fails may have left the site's database in another collation: `reset`
// puts it back before the next one.
std::size_t DatabaseSwap::replay(const std::vector<std::string>& statements, const std::string& reset) const {
    std::vector<std::string> pending = statements;
    std::size_t created = 0;
    while (!pending.empty()) {
        std::vector<std::string> failed;
        std::optional<DockerError> lastError;
        for (const std::string& statement : pending) {
            try {
                root(statement);
                ++created;
                checkpoint("replayed");
            } catch (const DockerError& error) {
                if (!reset.empty()) root(reset);
                failed.push_back(statement);
                lastError = error;
            }
        }
        if (failed.size() == pending.size()) throw *lastError;
        pending = std::move(failed);
    }
    return created;
}

void DatabaseSwap::finish(const Names& names) const {
    dropPrefixedTables();
    std::error_code error;
    if (fs::exists(replayFile(), error)) {
        std::vector<std::string> statements;
        std::string reset;
        std::istringstream lines(readFile(replayFile()));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.starts_with(kResetMark)) {
                reset = fromHex(std::string_view(line).substr(kResetMark.size()));
            } else {
                statements.push_back(fromHex(line));
            }
        }
        // A run killed inside a statement that set another collation left it set.
        if (!reset.empty()) root(reset);
        const std::size_t created = replay(statements, reset);
        progress_.log("Created " + std::to_string(created) +
                      " of the dump's triggers, views, routines and events in the local database.");
        fs::remove(replayFile());
    }
    dropScratch(names);
}

void DatabaseSwap::removeLeftovers() const {
    const Names& names = this->names();
    std::error_code error;
    if (fs::exists(replayFile(), error)) {
        if (swapped(names)) {
            progress_.log(
                "An interrupted import swapped its tables in: creating the dump's triggers, views, routines and "
                "events.");
            // The server may have restarted since, forgetting the trust the import set.
            docker_.trustRoutineCreators(sitePath_, project_);
            finish(names);
            // The collation read before may have been one the killed run had set: asked
            // again, with the rest of what that run left.
            names_.reset();
            return removeLeftovers();
        } else {
            fs::remove(replayFile(), error);
        }
    }
    if (const std::size_t count = dropPrefixedTables(); count > 0) {
        progress_.log("Removed " + std::to_string(count) + " scratch tables left by an interrupted import.");
    }
    const std::string count =
        root("SELECT (SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME IN (" + literal(names.fresh) +
             ", " + literal(names.old) +
             ")) + (SELECT COUNT(*) FROM mysql.user WHERE User = " + literal(names.importUser) + ");\n");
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
    mark.set("swap");
    Plan steps;
    try {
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
            throw DockerError::commandFailed(*words);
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
            throw DockerError::commandFailed("The dump adds rows to tables it does not create (" +
                                             joined(steps.written, ", ") + "): it cannot be imported whole.");
        }
        stopIfAsked();
        // From the swap on, the mark tells of what is still to be created.
        if (!steps.replay.empty()) mark.set("replay");
        swapIn(steps);
    } catch (const DockerError& error) {
        abandon(names, error, backup);
    } catch (const std::system_error&) {
        try {
            dropScratch(names);
        } catch (const DockerError&) {
            // Dropped at the next operation.
        }
        mark.clear();
        throw;
    }
    progress_.log("Swapped " + std::to_string(steps.movedIn) + " imported tables into the local database at once.");
    progress_.markDatabaseSwapped();
    checkpoint("swapped");
    try {
        finish(names);
    } catch (const DockerError& error) {
        const std::string line =
            "The imported tables are in place, but the dump's triggers, views, routines and events are not all "
            "created; the next pull or import creates them. A copy of the previous database is in " +
            backup.path().string();
        progress_.log(line);
        if (error.errorCase() == DockerError::Case::commandFailed) {
            throw DockerError::commandFailed(withLine(error.output(), line));
        }
        throw;
    }
    backup.removeOlderCopies();
    mark.clear();
}

// Until the swap the site's tables are untouched, and the swap is whole or nothing: a
// failure needs no restore, only the scratch databases go. Whether the swap happened is
// read from the server, never assumed.
void DatabaseSwap::abandon(const Names& names, const DockerError& error, const LocalDatabaseBackup& backup) const {
    std::string line;
    bool whole = false;
    try {
        whole = !swapped(names);
    } catch (const DockerError&) {
        whole = false;
    }
    if (whole) {
        line = "Local database left as it was; a copy is in " + backup.path().string();
        try {
            dropScratch(names);
        } catch (const std::exception& dropError) {
            line += " (removing the scratch databases failed: " + std::string(dropError.what()) + ")";
        }
        // The dump's triggers and views belong to tables that never came in.
        std::error_code ignored;
        fs::remove(replayFile(), ignored);
        ImportMark(sitePath_, backup.path()).clear();
    } else {
        line =
            "The local database may hold the imported tables; the next pull or import finishes or removes what "
            "this one left. A copy of the previous database is in " +
            backup.path().string();
    }
    progress_.log(line);
    if (whole && seams_.stop.stop_requested()) throw OperationCancelled();
    if (error.errorCase() == DockerError::Case::commandFailed) {
        throw DockerError::commandFailed(withLine(error.output(), line));
    }
    throw error;
}

}  // namespace qvrn
