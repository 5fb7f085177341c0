#include "transfer/SwapReplay.h"

#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "site/DockerCLI.h"
#include "site/DockerError.h"
#include "transfer/SwapSql.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <system_error>

namespace qvrn {

namespace {

namespace fs = std::filesystem;

// What SHOW CREATE answers for a kind of object: the fields after the name and before the
// statement (sql_mode, an event's time zone), and after it (the connection's character set
// and collation, the database's collation, a trigger's time).
struct ObjectKind {
    std::string_view word;
    std::string_view noun;
    std::size_t fieldsBefore;
    std::size_t fieldsAfter;
};

constexpr ObjectKind kKinds[] = {
    {"TRIGGER", "trigger", 1, 4},   {"VIEW", "view", 0, 2},   {"PROCEDURE", "procedure", 1, 3},
    {"FUNCTION", "function", 1, 3}, {"EVENT", "event", 2, 3},
};

const ObjectKind* kindOf(std::string_view word) {
    for (const ObjectKind& kind : kKinds) {
        if (kind.word == word) return &kind;
    }
    return nullptr;
}

// A line of the file that puts the site database's collation back, in hex after it.
constexpr std::string_view kResetMark = "#";

std::string objectWords(const SwapReplay::Creation& creation) {
    const ObjectKind* kind = kindOf(creation.kind);
    if (kind == nullptr) return "an object of an earlier run";
    return "the " + std::string(kind->noun) + " " + creation.name;
}

DockerError unknown(const ObjectKind& kind, const std::string& name) {
    return DockerError::commandFailed("The scratch database described the " + std::string(kind.noun) + " " + name +
                                      " in an unknown way.");
}

// `text` as a quoted string for a session in `mode`.
std::string quotedIn(std::string_view text, std::string_view mode) {
    const bool backslashes = mode.find("NO_BACKSLASH_ESCAPES") == std::string_view::npos;
    std::string result = "'";
    for (char c : text) {
        if (c == '\'' || (backslashes && c == '\\')) result.push_back(c);
        result.push_back(c);
    }
    return result + "'";
}

// One statement of the client's input, ended by a delimiter that its text does not hold.
std::string delimited(const std::string& statement) {
    std::string delimiter = "$$";
    while (statement.find(delimiter) != std::string::npos) delimiter += "$";
    return "DELIMITER " + delimiter + "\n" + statement + delimiter + "\nDELIMITER ;\n";
}

struct ShownObject {
    std::vector<std::string> before;
    std::string statement;
    std::vector<std::string> after;
};

// One row of SHOW CREATE read raw: the statement may hold tabs and line breaks, the fields
// around it hold none, and the name as many tabs as `name` (in any character set a client
// may use).
std::optional<ShownObject> shownObject(std::string_view text, const std::string& name, const ObjectKind& kind) {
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

// Gives the statement the site's account as definer in place of the import's, which the
// server names right after CREATE (and a view's algorithm), in the quotes it writes the
// object's names in: double ones under ANSI_QUOTES. Returns that quote, or 0 when the
// statement does not begin so.
char takeDefiner(std::string& statement, const SwapReplay::Scope& scope) {
    if (!statement.starts_with("CREATE ")) return 0;
    std::size_t at = std::string_view("CREATE ").size();
    if (statement.compare(at, 10, "ALGORITHM=") == 0) {
        at = statement.find(' ', at);
        if (at == std::string::npos) return 0;
        ++at;
    }
    for (const char quote : {'`', '"'}) {
        const std::string definer =
            "DEFINER=" + quotedName(scope.importUser, quote) + "@" + quotedName("localhost", quote) + " ";
        if (statement.compare(at, definer.size(), definer) != 0) continue;
        statement.replace(at, definer.size(), "DEFINER=" + scope.account + " ");
        return quote;
    }
    return 0;
}

// The statements that make the object in the site's database as it was made in the scratch
// one: under its sql_mode (and an event under its time zone), with the character set and
// collation of the connection that made it, and a routine, trigger or event under the
// database collation it was made under (it gives the character set of parameters and
// variables that name none), which the site's database takes for that statement only, as
// dump tools do.
SwapReplay::Creation creationOf(const SwapReplay::Scope& scope, const ObjectKind& kind, const std::string& name,
                                const std::string& clientCharset, const ShownObject& shown,
                                std::string& resetCollation) {
    const std::string mode = kind.fieldsBefore > 0 ? shown.before.at(0) : std::string();
    const std::string& connection = shown.after.at(1);
    if (!(mode.empty() || isPlainWord(mode, ",")) || shown.after.at(0) != clientCharset || !isPlainWord(connection)) {
        throw unknown(kind, name);
    }
    std::string statement = shown.statement;
    const char quote = takeDefiner(statement, scope);
    if (quote == 0) throw unknown(kind, name);
    // The server writes the names a view reads qualified with the scratch database's.
    const std::string freshQ = quotedName(scope.fresh, quote) + ".";
    for (std::size_t found = statement.find(freshQ); found != std::string::npos;
         found = statement.find(freshQ, found)) {
        statement.erase(found, freshQ.size());
    }

    std::string sql = "SET SESSION sql_mode = '" + mode + "';\n";
    if (kind.fieldsBefore > 1) sql += "SET SESSION time_zone = " + quotedIn(shown.before.at(1), mode) + ";\n";
    sql += "DROP " + std::string(kind.word) + " IF EXISTS " + quotedName(name) + ";\n";
    const std::string siteQ = quotedName(scope.site);
    const std::string databaseCollation = kind.fieldsAfter > 2 ? shown.after.at(2) : scope.collation;
    if (!isPlainWord(databaseCollation)) throw unknown(kind, name);
    const bool collated = databaseCollation != scope.collation;
    if (collated) {
        sql += "ALTER DATABASE " + siteQ + " COLLATE " + databaseCollation + ";\n";
        resetCollation = "ALTER DATABASE " + siteQ + " COLLATE " + scope.collation + ";\n";
    }
    sql += "SET SESSION character_set_client = " + clientCharset + ", collation_connection = " + connection + ";\n" +
           delimited(statement);
    if (collated) sql += "SET SESSION character_set_client = utf8mb4;\n" + resetCollation;
    return {std::string(kind.word), name, std::move(sql)};
}

// The server's refusal of a statement in the client's words ("ERROR 1146 (42S02) at line 7:
// Table ... doesn't exist"), without the line of our input it names. None for errors of the
// client itself (2000-2999: no connection, a lost one) or output that names no statement.
// The client's own line is its last: some clients show the refused statement before it.
std::optional<std::string> refusal(const std::string& errorOutput) {
    std::istringstream lines(errorOutput);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("ERROR ")) last = line;
    }
    const std::size_t at = last.find(" at line ");
    const std::size_t colon = last.find(": ", at == std::string::npos ? 0 : at);
    if (at == std::string::npos || colon == std::string::npos) return std::nullopt;
    int code = 0;
    std::istringstream(last.substr(6)) >> code;
    if (code <= 0 || (code >= 2000 && code < 3000)) return std::nullopt;
    return last.substr(0, at) + last.substr(colon);
}

}  // namespace

struct SwapReplay::Batch {
    std::size_t made = 0;  // the first ones asked for
    std::optional<std::string> refused;  // the words for the one after them
};

SwapReplay::SwapReplay(DockerCLI& docker, std::string sitePath, std::string project)
    : docker_(docker), sitePath_(std::move(sitePath)), project_(std::move(project)) {}

fs::path SwapReplay::file() const { return fs::path(sitePath_) / fileName; }

bool SwapReplay::pending() const {
    std::error_code error;
    return fs::exists(file(), error);
}

void SwapReplay::discard() const {
    std::error_code ignored;
    fs::remove(file(), ignored);
}

SwapReplay::Objects SwapReplay::collect(const Scope& scope) const {
    const std::string fresh = sqlText(scope.fresh);
    const auto listed = answerRows(docker_.querySQLAsRoot(
        sitePath_, project_,
        "SELECT 'TRIGGER', HEX(TRIGGER_NAME), CHARACTER_SET_CLIENT FROM information_schema.TRIGGERS WHERE "
        "TRIGGER_SCHEMA = " +
            fresh +
            " ORDER BY EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, ACTION_ORDER;\n"
            "SELECT 'VIEW', HEX(TABLE_NAME), CHARACTER_SET_CLIENT FROM information_schema.VIEWS WHERE TABLE_SCHEMA = " +
            fresh +
            ";\nSELECT IF(ROUTINE_TYPE = 'FUNCTION', 'FUNCTION', 'PROCEDURE'), HEX(ROUTINE_NAME), "
            "CHARACTER_SET_CLIENT FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = " +
            fresh +
            " ORDER BY CREATED, ROUTINE_NAME;\n"
            "SELECT 'EVENT', HEX(EVENT_NAME), CHARACTER_SET_CLIENT FROM information_schema.EVENTS WHERE "
            "EVENT_SCHEMA = " +
            fresh + " ORDER BY CREATED, EVENT_NAME;\n"));
    Objects objects;
    if (listed.empty()) return objects;
    for (const auto& row : listed) {
        if (row.size() != 3 || kindOf(row[0]) == nullptr) {
            throw DockerError::commandFailed("The scratch database did not list its objects in a known way.");
        }
        if (!isPlainWord(row[2])) throw unknown(*kindOf(row[0]), bytesOfAnswerHex(row[1]));
    }
    // Set apart by a line no object's text can hold: SHOW CREATE answers raw, line breaks
    // and tabs included.
    const std::string token = "qvrn-" + hexString(randomBytes(16).data(), 16);
    const std::string answer = fetch(listed, scope, token);
    std::size_t at = 0;
    for (const auto& row : listed) {
        const ObjectKind& kind = *kindOf(row[0]);
        const std::string name = bytesOfAnswerHex(row[1]);
        const std::size_t end = answer.find(token + "\n", at);
        if (end == std::string::npos) throw unknown(kind, name);
        const auto shown = shownObject(std::string_view(answer).substr(at, end - at), name, kind);
        at = end + token.size() + 1;
        if (!shown) throw unknown(kind, name);
        objects.creations.push_back(creationOf(scope, kind, name, row[2], *shown, objects.resetCollation));
    }
    return objects;
}

// Every object's statement, each in the character set it was written in, to be sent in
// that again; then the triggers go, once all is read.
std::string SwapReplay::fetch(const std::vector<std::vector<std::string>>& listed, const Scope& scope,
                              const std::string& token) const {
    std::string sql;
    std::string triggers;
    for (const auto& row : listed) {
        const std::string object = quotedName(scope.fresh) + "." + quotedName(bytesOfAnswerHex(row[1]));
        sql += "SET SESSION character_set_results = " + row[2] + ";\nSHOW CREATE " + row[0] + " " + object +
               ";\nSELECT '" + token + "';\n";
        if (row[0] == "TRIGGER") triggers += "DROP TRIGGER " + object + ";\n";
    }
    return docker_.querySQLAsRoot(sitePath_, project_, sql + triggers);
}

void SwapReplay::save(const Objects& objects) const {
    std::string text;
    if (!objects.resetCollation.empty()) text += std::string(kResetMark) + hexOf(objects.resetCollation) + "\n";
    for (const Creation& creation : objects.creations) {
        text += creation.kind + " " + hexOf(creation.name) + " " + hexOf(creation.sql) + "\n";
    }
    writeFileAtomically(file(), text, 0600);
}

// The objects `indices` name from `from` on, in one client run that ends at the first the
// server refuses. Each begins as a new client would (the previous may have left another
// character set), and is followed by its number on the output: how far the run got. The
// run begins with `reset`: a statement refused, or a run killed, while the site's database
// had another collation left it so.
SwapReplay::Batch SwapReplay::runBatch(const std::vector<Creation>& creations, const std::vector<std::size_t>& indices,
                                       std::size_t from, const std::string& reset) const {
    std::string sql = reset;
    for (std::size_t at = from; at < indices.size(); ++at) {
        sql += "SET NAMES utf8mb4;\n" + creations[indices[at]].sql + "SELECT " + std::to_string(at) + ";\n";
    }
    const ShellResult result = docker_.runSQLAsRoot(sitePath_, project_, sql);
    Batch batch;
    std::istringstream lines(result.stdout);
    for (std::string line; std::getline(lines, line) && line == std::to_string(from + batch.made);) ++batch.made;
    if (from + batch.made == indices.size()) return batch;
    batch.refused = result.succeeded() ? std::nullopt : refusal(result.stderr);
    if (!batch.refused) {
        throw DockerError::commandFailed(result.stderr.empty() ? "the database client ended with code " +
                                                                     std::to_string(result.exitCode) + " and no message"
                                                               : result.stderr);
    }
    return batch;
}

SwapReplay::Outcome SwapReplay::run(const std::function<void()>& progressed) const {
    std::vector<Creation> creations;
    std::string reset;
    std::istringstream lines(readFile(file()));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(kResetMark)) {
            reset = bytesOfAnswerHex(std::string_view(line).substr(kResetMark.size()));
            continue;
        }
        std::istringstream fields(line);
        std::string kind;
        std::string name;
        std::string sql;
        fields >> kind >> name >> sql;
        if (name.empty()) {
            // An earlier version wrote the statements alone.
            creations.push_back({"", "", bytesOfAnswerHex(kind)});
        } else {
            creations.push_back({kind, bytesOfAnswerHex(name), bytesOfAnswerHex(sql)});
        }
    }

    Outcome outcome;
    std::vector<std::size_t> pending(creations.size());
    for (std::size_t at = 0; at < pending.size(); ++at) pending[at] = at;
    std::vector<std::string> reasons(creations.size());
    while (!pending.empty()) {
        std::vector<std::size_t> failed;
        std::size_t made = 0;
        for (std::size_t from = 0; from < pending.size();) {
            const Batch batch = runBatch(creations, pending, from, reset);
            made += batch.made;
            if (batch.made > 0 && progressed) progressed();
            if (!batch.refused) break;
            const std::size_t refused = pending[from + batch.made];
            failed.push_back(refused);
            reasons[refused] = *batch.refused;
            from += batch.made + 1;
        }
        outcome.created += made;
        // Views may be built on views: one refused is tried again once others were made.
        if (made == 0 || failed.empty()) {
            for (std::size_t index : failed) outcome.refused.push_back({objectWords(creations[index]), reasons[index]});
            break;
        }
        pending = std::move(failed);
    }
    // The last statement refused may have left the site's database in another collation.
    if (!outcome.refused.empty() && !reset.empty()) docker_.querySQLAsRoot(sitePath_, project_, reset);
    fs::remove(file());
    return outcome;
}

std::string SwapReplay::describe(const std::vector<Refusal>& refused) {
    std::string text;
    for (const Refusal& one : refused) text += (text.empty() ? "" : "; ") + one.object + " (" + one.reason + ")";
    return text;
}

}  // namespace qvrn
