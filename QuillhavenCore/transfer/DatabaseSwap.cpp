#include "transfer/DatabaseSwap.h"

#include "import/ImportError.h"
#include "import/TablePrefixRewriter.h"
#include "platform/AtomicFile.h"
#include "platform/FdIo.h"
#include "platform/TempFiles.h"
#include "platform/UniqueFd.h"
#include "site/DockerCLI.h"
#include "site/Site.h"
#include "sync/SyncProgress.h"
#include "transfer/InterruptedWork.h"
#include "transfer/LocalDatabaseBackup.h"

#include <fcntl.h>
#include <optional>
#include <sstream>

namespace qvrn {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPieceBytes = 1u << 18;

std::string backQuoted(std::string_view name) {
    std::string text = "`";
    for (char c : name) {
        text.push_back(c);
        if (c == '`') text.push_back('`');
    }
    return text + "`";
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

std::string withLine(const std::string& output, const std::string& line) {
    if (output.empty() || output.back() == '\n') return output + line;
    return output + "\n" + line;
}

// The import's mark in the site folder, for a start after a kill to find
// (see InterruptedWork); gone when the import ends either way.
class ImportMark {
public:
    ImportMark(fs::path folder, fs::path backup)
        : path_(std::move(folder) / InterruptedWork::markerName), backup_(std::move(backup)) {}
    ~ImportMark() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    ImportMark(const ImportMark&) = delete;
    ImportMark& operator=(const ImportMark&) = delete;

    void set(std::string_view mode) const {
        writeFileAtomically(path_, std::string(mode) + "\n" + backup_.string() + "\n", 0600);
    }

private:
    fs::path path_;
    fs::path backup_;
};

UniqueFd openFile(const fs::path& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) throwErrno(path.string());
    return fd;
}

}  // namespace

DatabaseSwap::DatabaseSwap(DockerCLI& docker, const Site& site, SyncProgress& progress, Seams seams)
    : docker_(docker),
      sitePath_(site.path().string()),
      project_(site.composeProjectName()),
      progress_(progress),
      seams_(std::move(seams)) {}

void DatabaseSwap::checkpoint(std::string_view point) const {
    if (seams_.checkpoint) seams_.checkpoint(point);
}

// Names go out in hex: a table name may hold any character, a line break too.
std::vector<DatabaseSwap::Table> DatabaseSwap::tables() const {
    const std::string listing = docker_.querySQL(sitePath_, project_,
                                                 "SELECT TABLE_TYPE = 'VIEW', HEX(TABLE_NAME) FROM "
                                                 "information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE();");
    std::vector<Table> found;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        found.push_back({fromHex(std::string_view(line).substr(tab + 1)), line.substr(0, tab) == "1"});
    }
    return found;
}

void DatabaseSwap::dropTables(const std::vector<Table>& tables) const {
    std::string tableList;
    std::string viewList;
    for (const Table& table : tables) {
        std::string& list = table.view ? viewList : tableList;
        list += (list.empty() ? "" : ", ") + backQuoted(table.name);
    }
    std::string sql = "SET FOREIGN_KEY_CHECKS = 0;\n";
    if (!tableList.empty()) sql += "DROP TABLE IF EXISTS " + tableList + ";\n";
    if (!viewList.empty()) sql += "DROP VIEW IF EXISTS " + viewList + ";\n";
    if (!tableList.empty() || !viewList.empty()) docker_.querySQL(sitePath_, project_, sql);
}

std::vector<DatabaseSwap::Table> DatabaseSwap::scratchTables() const {
    std::vector<Table> found;
    for (Table& table : tables()) {
        if (table.name.starts_with(newPrefix) || table.name.starts_with(oldPrefix)) found.push_back(table);
    }
    return found;
}

void DatabaseSwap::removeLeftovers() const {
    const std::vector<Table> leftovers = scratchTables();
    if (leftovers.empty()) return;
    dropTables(leftovers);
    progress_.log("Removed " + std::to_string(leftovers.size()) + " scratch tables left by an interrupted import.");
}

std::set<std::string> DatabaseSwap::rewrite(const fs::path& dump, const fs::path& scratch, std::string& barrier) const {
    UniqueFd in = openFile(dump, O_RDONLY);
    // A new empty temporary file: no O_TRUNC, which would have it written back at close.
    UniqueFd out = openFile(scratch, O_WRONLY);
    const std::string outputName = scratch.string();
    TablePrefixRewriter rewriter(TablePrefixRewriter::EveryTable{}, newPrefix,
                                 [&](std::string_view bytes) { writeFully(out.get(), bytes, outputName); });
    std::vector<char> buffer(kPieceBytes);
    for (;;) {
        const ssize_t count = readRetrying(in.get(), buffer.data(), buffer.size());
        if (count < 0) throwErrno(dump.string());
        if (count == 0) break;
        rewriter.write({buffer.data(), static_cast<std::size_t>(count)});
    }
    try {
        rewriter.finish();
    } catch (const ImportError& error) {
        barrier = error.what();
        return {};
    }
    if (const int error = out.close(); error != 0) throwErrno(error, outputName);
    barrier = rewriter.swapBarrier();
    return rewriter.replacedTables();
}

void DatabaseSwap::import(const fs::path& dump, const LocalDatabaseBackup& backup) const {
    std::optional<ScopedTempPath> scratch(createTempFile("qvrn-swap-" + seams_.uuidSource() + ".sql"));
    std::string barrier;
    const std::set<std::string> replaced = rewrite(dump, scratch->path(), barrier);
    const ImportMark mark(sitePath_, backup.path());
    if (!barrier.empty()) {
        scratch.reset();  // the dump itself is imported: its rewritten copy need not take the disk meanwhile
        mark.set("over");
        progress_.log("The imported tables cannot be swapped in at once (" + barrier +
                      "): importing over the local database.");
        backup.guard([&] { docker_.importSQLFile(sitePath_, project_, dump.string()); }, progress_);
        return;
    }
    mark.set("swap");
    std::size_t count = 0;
    try {
        docker_.importSQLFile(sitePath_, project_, scratch->path().string());
        checkpoint("imported");
        count = swapIn(replaced);
    } catch (const DockerError& error) {
        abandon(error, backup);
    }
    progress_.log("Swapped " + std::to_string(count) + " imported tables into the local database at once.");
    checkpoint("swapped");
    try {
        dropTables(scratchTables());
    } catch (const DockerError&) {
        // The new tables are in place; the next operation drops what is left.
    }
    backup.removeOlderCopies();
}

// The site's own tables are untouched until the swap, and the swap is whole or nothing: a
// failure needs no restore, only the scratch tables go.
void DatabaseSwap::abandon(const DockerError& error, const LocalDatabaseBackup& backup) const {
    if (error.errorCase() == DockerError::Case::clientCommandInSQL) throw error;
    std::string line = "Local database left as it was; a copy is in " + backup.path().string();
    try {
        dropTables(scratchTables());
    } catch (const std::exception& dropError) {
        line += " (removing the partly imported tables failed: " + std::string(dropError.what()) + ")";
    }
    progress_.log(line);
    if (error.errorCase() == DockerError::Case::commandFailed) {
        throw DockerError::commandFailed(withLine(error.output(), line));
    }
    throw error;
}

std::size_t DatabaseSwap::swapIn(const std::set<std::string>& replaced) const {
    std::set<std::string> scratchNames;
    std::set<std::string> liveNames;
    for (const Table& table : tables()) {
        if (table.name.starts_with(newPrefix))
            scratchNames.insert(table.name.substr(newPrefix.size()));
        else
            liveNames.insert(table.name);
    }
    std::string renames;
    const auto rename = [&renames](const std::string& from, const std::string& to) {
        renames += (renames.empty() ? "" : ",\n  ") + backQuoted(from) + " TO " + backQuoted(to);
    };
    std::size_t count = 0;
    for (const std::string& name : replaced) {
        if (liveNames.contains(name)) rename(name, std::string(oldPrefix) + name);
        if (scratchNames.contains(name)) {
            rename(std::string(newPrefix) + name, name);
            ++count;
        }
    }
    if (!renames.empty()) docker_.querySQL(sitePath_, project_, "RENAME TABLE " + renames + ";\n");
    return count;
}

}  // namespace qvrn
