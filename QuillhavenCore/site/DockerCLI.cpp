#include "site/DockerCLI.h"

#include "platform/AtomicFile.h"
#include "site/WPCLIRelease.h"
#include "sqldump/ScratchImportFilter.h"
#include "sqldump/ScratchImportScan.h"
#include "sqldump/SqlClientCommandScanner.h"
#include "sqldump/SqlWords.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qvrn {
namespace {

namespace fs = std::filesystem;

// Runs the client named by the next argument with the password that the mysql service's
// environment already holds, so it never shows in any argument list.
constexpr const char* kPasswordFromContainer = R"(MYSQL_PWD="$MYSQL_PASSWORD" exec "$@")";
constexpr const char* kRootPasswordFromContainer = R"(MYSQL_PWD="$MYSQL_ROOT_PASSWORD" exec "$@")";
// An account of our own making: its password is the first line of the client's input.
constexpr const char* kPasswordFromInput = R"(IFS= read -r MYSQL_PWD && export MYSQL_PWD && exec "$@")";
constexpr const char* kCharacterSet = "--default-character-set=utf8mb4";
constexpr std::size_t kMaxClientErrorBytes = 64 * 1024;
constexpr const char* kWPCLIPrefix = "wp --allow-root --path=/var/www/html ";

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The client is fed the file through a pipe of ours: what cannot be opened as a regular file
// is named before any container is asked.
void requireSQLFile(const fs::path& filePath) {
    std::error_code error;
    if (!fs::is_regular_file(filePath, error) || !std::ifstream(filePath, std::ios::binary).good()) {
        throw DockerError::commandFailed("Could not read SQL file " + filePath.string());
    }
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The command's own words when it wrote any; one that was killed writes none, and an empty
// cause helps nobody.
std::string failureOutput(const ShellResult& result) {
    if (!trimmed(result.stderr).empty()) return result.stderr;
    return "the command ended with code " + std::to_string(result.exitCode) + " and no message";
}

// Whether the statement the client names by its line ("ERROR 4166 (HY000) at line 3: ...")
// loads XML: its message does not say. The client counts the file's lines, which the filter
// in front of it keeps.
bool loadsXml(const std::string& error, const fs::path& file) {
    constexpr std::string_view marker = " at line ";
    const std::size_t at = error.find(marker);
    if (at == std::string::npos) return false;
    const std::size_t number = std::strtoull(error.c_str() + at + marker.size(), nullptr, 10);
    std::ifstream in(file, std::ios::binary);
    std::string line;
    for (std::size_t read = 0; read < number && std::getline(in, line); ++read) {
    }
    std::istringstream words(line);
    std::string word;
    std::string before;
    while (words >> word) {
        if (sql::sameWord(before, "load") && sql::sameWord(word, "xml")) return true;
        before = word;
    }
    return false;
}

// The clients' and servers' refusals of LOAD DATA and LOAD XML LOCAL INFILE (MariaDB's 4166;
// MySQL's server 3948 and client 2068; 1148 of older ones), in words, with the client's line.
std::optional<std::string> localFileRefused(const std::string& output, const fs::path& file) {
    for (const char* code : {"ERROR 4166 ", "ERROR 3948 ", "ERROR 2068 ", "ERROR 1148 "}) {
        std::size_t at = output.find(code);
        while (at != std::string::npos && at > 0 && output[at - 1] != '\n') at = output.find(code, at + 1);
        if (at == std::string::npos) continue;
        const std::size_t end = output.find('\n', at);
        const std::string error = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const std::string statement = loadsXml(error, file) ? "LOAD XML LOCAL INFILE" : "LOAD DATA LOCAL INFILE";
        return "The dump asks the database client to read a file of its own (" + statement +
               "), which an import never lets it do: it cannot be imported.\n" + error;
    }
    return std::nullopt;
}

// Login shells may print greetings from profile files: the answer is the last line that
// names an executable.
std::optional<std::string> executableFromShellOutput(const std::string& output) {
    std::istringstream lines(output);
    std::optional<std::string> found;
    std::string line;
    while (std::getline(lines, line)) {
        std::string candidate = trimmed(line);
        if (isExecutableFile(candidate)) {
            found = candidate;
        }
    }
    return found;
}

std::optional<std::string> executableOnSearchPath(const std::string& searchPath, const std::string& name) {
    std::istringstream folders(searchPath);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = folder + "/" + name;
        if (!folder.empty() && isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::vector<std::string> composeArguments(const std::string& project, std::initializer_list<std::string> rest) {
    std::vector<std::string> arguments = {"compose", "-p", project};
    arguments.insert(arguments.end(), rest);
    return arguments;
}

std::string processSearchPath() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
}

bool isLineBreak(char c) { return c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// True when a client's help lists the option, as "--name" followed by a blank or "=".
bool offersOption(const std::string& help, const std::string& option) {
    for (std::size_t at = help.find(option); at != std::string::npos; at = help.find(option, at + 1)) {
        const bool starts = at > 0 && (help[at - 1] == ' ' || help[at - 1] == '\t');
        const std::size_t end = at + option.size();
        const bool ends =
            end == help.size() || help[end] == ' ' || help[end] == '=' || help[end] == '\n' || help[end] == '[';
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace

DockerCLI::DockerCLI(ShellRunner& shell, std::string fallbackSearchPath)
    : DockerCLI(shell, std::string(), std::move(fallbackSearchPath)) {}

DockerCLI::DockerCLI(ShellRunner& shell, std::string dockerPath, std::string fallbackSearchPath)
    : shell_(shell),
      fallbackSearchPath_(std::move(fallbackSearchPath)),
      wpCLIUser_{static_cast<unsigned>(::getuid()), static_cast<unsigned>(::getgid())},
      pinnedDockerPath_(dockerPath),
      dockerPath_(std::move(dockerPath)) {}

DockerCLI& DockerCLI::shared() {
    static DockerCLI docker(ShellRunner::shared(), processSearchPath());
    return docker;
}

// ---- locating docker

std::string DockerCLI::locateDocker() const {
    if (!pinnedDockerPath_.empty()) {
        if (!isExecutableFile(pinnedDockerPath_)) {
            throw DockerError::dockerNotInstalled();
        }
        return pinnedDockerPath_;
    }
    try {
        ShellResult result = shell_.shell("command -v docker");
        if (result.succeeded()) {
            if (auto path = executableFromShellOutput(result.stdout)) {
                return *path;
            }
        }
    } catch (const ProcessStartError&) {
        // No usable login shell: the program's own search path is all there is.
    }
    if (auto path = executableOnSearchPath(fallbackSearchPath_, "docker")) {
        return *path;
    }
    throw DockerError::dockerNotInstalled();
}

std::string DockerCLI::dockerPath() {
    {
        std::lock_guard lock(mutex_);
        if (!dockerPath_.empty()) {
            return dockerPath_;
        }
    }
    std::string located = locateDocker();
    std::lock_guard lock(mutex_);
    dockerPath_ = located;
    return located;
}

void DockerCLI::checkDocker() {
    std::string located = locateDocker();
    {
        std::lock_guard lock(mutex_);
        dockerPath_ = located;
    }
    if (!runDocker({"info"}, std::nullopt).succeeded()) {
        throw DockerError::dockerNotRunning();
    }
    if (!runDocker({"compose", "version"}, std::nullopt).succeeded()) {
        throw DockerError::composeNotInstalled();
    }
}

// ---- running docker

ShellResult DockerCLI::runDocker(const std::vector<std::string>& arguments,
                                 const std::optional<fs::path>& workingDirectory) {
    ProcessSpec spec;
    spec.arguments = arguments;
    spec.workingDirectory = workingDirectory;
    return runDocker(std::move(spec));
}

ShellResult DockerCLI::runDocker(ProcessSpec spec, std::stop_token stop) {
    spec.executable = dockerPath();
    return shell_.run(spec, stop);
}

void DockerCLI::runChecked(const std::string& sitePath, const std::vector<std::string>& arguments,
                           std::stop_token stop) {
    ProcessSpec spec;
    spec.arguments = arguments;
    spec.workingDirectory = fs::path(sitePath);
    ShellResult result = runDocker(std::move(spec), std::move(stop));
    if (!result.succeeded()) {
        throw DockerError::commandFailed(failureOutput(result));
    }
}

void DockerCLI::composeUp(const std::string& sitePath, const std::string& project, std::stop_token stop) {
    runChecked(sitePath, composeArguments(project, {"up", "-d", "--wait"}), std::move(stop));
}

void DockerCLI::composeDown(const std::string& sitePath, const std::string& project) {
    runChecked(sitePath, composeArguments(project, {"down"}));
}

void DockerCLI::composeDestroy(const std::string& sitePath, const std::string& project) {
    runChecked(sitePath, composeArguments(project, {"down", "-v", "--remove-orphans"}));
}

// ---- containers

std::vector<ContainerInfo> DockerCLI::containerStatus(const std::string& sitePath, const std::string& project) {
    ShellResult result;
    try {
        result = runDocker(composeArguments(project, {"ps", "--format", "json"}), fs::path(sitePath));
    } catch (const DockerError& error) {
        // Without Docker a site has no containers: it is stopped, as when `ps` fails.
        if (error.errorCase() == DockerError::Case::dockerNotInstalled) return {};
        throw;
    }
    if (!result.succeeded()) {
        return {};
    }
    return parseContainers(result.stdout, systemClock());
}

std::vector<ContainerInfo> DockerCLI::readContainers(const std::string& sitePath, const std::string& project) {
    ShellResult result = runDocker(composeArguments(project, {"ps", "--format", "json"}), fs::path(sitePath));
    if (!result.succeeded()) {
        throw DockerError::commandFailed(failureOutput(result));
    }
    return parseContainers(result.stdout, systemClock());
}

std::vector<ContainerInfo> DockerCLI::parseContainers(const std::string& output, const Clock& clock) {
    std::vector<ContainerInfo> containers;
    auto add = [&](const nlohmann::json& value, bool fromArray) {
        if (auto info = ContainerInfo::decode(value, clock(), fromArray)) {
            containers.push_back(std::move(*info));
        }
    };
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = start;
        while (end < output.size() && !isLineBreak(output[end])) {
            ++end;
        }
        nlohmann::json value = nlohmann::json::parse(output.begin() + static_cast<std::ptrdiff_t>(start),
                                                     output.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
        if (value.is_array()) {
            // Older compose versions print all containers as one array.
            for (const auto& element : value) {
                add(element, true);
            }
        } else {
            add(value, false);
        }
        start = end + 1;
    }
    return containers;
}

std::unique_ptr<ShellStream> DockerCLI::logs(const std::string& sitePath, const std::string& project) {
    auto stream =
        shell_.stream(dockerPath(), composeArguments(project, {"logs", "-f", "--tail", "100"}), fs::path(sitePath));
    std::shared_ptr<ProcessRecord> record;
    {
        std::lock_guard lock(mutex_);
        record = logClients_;
    }
    // A log client follows until it is told to stop: if this run is killed, the next one ends it.
    stream->recordIn(std::move(record));
    return stream;
}

void DockerCLI::recordLogClientsIn(std::shared_ptr<ProcessRecord> record) {
    std::lock_guard lock(mutex_);
    logClients_ = std::move(record);
}

// ---- SQL

ProcessSpec DockerCLI::mysqlSpec(const std::string& sitePath, const std::string& project, const std::string& program,
                                 const std::vector<std::string>& options, Login login, const std::string& database,
                                 const std::string& user) const {
    const char* script = login == Login::root         ? kRootPasswordFromContainer
                         : login == Login::ownAccount ? kPasswordFromInput
                                                      : kPasswordFromContainer;
    const std::string name = login == Login::root ? "root" : login == Login::ownAccount ? user : "wordpress";
    ProcessSpec spec;
    spec.arguments = composeArguments(
        project, {"exec", "-T", "mysql", "sh", "-c", script, "sh", program, kCharacterSet, "-u", name, database});
    spec.arguments.insert(spec.arguments.end(), options.begin(), options.end());
    spec.workingDirectory = fs::path(sitePath);
    // The client quotes the failing statement in its error text, and a dump's statement
    // can be a gigabyte long; the start of the text says what went wrong.
    spec.stderrLimit = kMaxClientErrorBytes;
    return spec;
}

// Every client since MySQL 5.6 takes --binary-mode: with input that is not a terminal it
// runs none of its own commands but DELIMITER and \C. Which switch turns them off for good
// differs by client: recent MySQL clients take --commands=OFF, MariaDB's --sandbox, older
// ones neither. The image's client says which in its help. Every client takes
// --local-infile=0: LOAD DATA LOCAL INFILE would have it read its own files (the
// container's environment among them) into the database, whatever the image's default.
std::vector<std::string> DockerCLI::clientSafetySwitches(const std::string& sitePath, const std::string& project) {
    {
        std::lock_guard lock(mutex_);
        if (auto known = clientSwitches_.find(project); known != clientSwitches_.end()) return known->second;
    }
    std::vector<std::string> switches = {"--binary-mode", "--local-infile=0"};
    ShellResult help =
        runDocker(composeArguments(project, {"exec", "-T", "mysql", "mysql", "--help"}), fs::path(sitePath));
    if (!help.succeeded()) return switches;  // asked again next time; the command itself will tell
    if (offersOption(help.stdout, "--commands")) {
        switches.push_back("--commands=OFF");
    } else if (offersOption(help.stdout, "--sandbox")) {
        switches.push_back("--sandbox");
    }
    std::lock_guard lock(mutex_);
    clientSwitches_[project] = switches;
    return switches;
}

ShellResult DockerCLI::execSQL(const std::string& sitePath, const std::string& project, const std::string& sql) {
    ProcessSpec spec = mysqlSpec(sitePath, project, "mysql", clientSafetySwitches(sitePath, project));
    spec.input = StdinBytes{sql};
    return runDocker(std::move(spec));
}

std::string DockerCLI::querySQL(const std::string& sitePath, const std::string& project, const std::string& sql) {
    return query(sitePath, project, sql, Login::site);
}

std::string DockerCLI::querySQLAsRoot(const std::string& sitePath, const std::string& project, const std::string& sql) {
    return query(sitePath, project, sql, Login::root);
}

void DockerCLI::trustRoutineCreators(const std::string& sitePath, const std::string& project) {
    try {
        querySQLAsRoot(sitePath, project, "SET GLOBAL log_bin_trust_function_creators = 1;\n");
    } catch (const DockerError&) {
        // The import names the trigger or function it could not create, if there is one.
    }
}

ShellResult DockerCLI::runSQLAsRoot(const std::string& sitePath, const std::string& project, const std::string& sql) {
    return runQuery(sitePath, project, sql, Login::root);
}

ShellResult DockerCLI::runQuery(const std::string& sitePath, const std::string& project, const std::string& sql,
                                Login login) {
    std::vector<std::string> options = clientSafetySwitches(sitePath, project);
    options.insert(options.end(), {"-N", "-B", "-r"});
    ProcessSpec spec = mysqlSpec(sitePath, project, "mysql", options, login);
    spec.input = StdinBytes{sql};
    return runDocker(std::move(spec));
}

std::string DockerCLI::query(const std::string& sitePath, const std::string& project, const std::string& sql,
                             Login login) {
    ShellResult result = runQuery(sitePath, project, sql, login);
    if (!result.succeeded()) {
        throw DockerError::commandFailed(failureOutput(result));
    }
    return result.stdout;
}

void DockerCLI::requireReadable(const std::string& filePath) const {
    requireSQLFile(filePath);
    const SqlClientCommandScanner::Findings findings = SqlClientCommandScanner::scanFile(filePath);
    if (const auto& command = findings.clientCommand) {
        throw DockerError::clientCommandInSQL("line " + std::to_string(command->line) + ": " + command->command);
    }
}

// The client starts in a database the caller keeps apart, and a dump that names another
// would write there (the site's live tables among them) past it. What is scanned is what
// the client will be fed: the file as the filter passes it. A scan made while the file was
// written stands for it when it read as many bytes for the same database; the file is read
// otherwise.
std::size_t DockerCLI::requireConfinable(const fs::path& filePath, const std::string& siteDatabase,
                                         const std::optional<SqlServerVersion>& server,
                                         const ScannedDump* scanned) const {
    requireSQLFile(filePath);
    std::error_code error;
    const std::uintmax_t size = fs::file_size(filePath, error);
    std::optional<ScannedDump> read;
    if (!scanned || error || scanned->ownDatabase() != siteDatabase || scanned->size() != size ||
        scanned->server() != server) {
        read.emplace(ScratchImportScan::scanFile(filePath, siteDatabase, server));
        scanned = &*read;
    }
    const SqlClientCommandScanner::Findings& findings = scanned->findings();
    // A line the client would take as its own command (`use db` without a delimiter) is
    // refused as that, whichever database it names.
    const auto& command = findings.clientCommand;
    if (const auto& named = findings.otherDatabase; named && !(command && command->line <= named->line)) {
        throw DockerError::importRefused("The dump names another database (line " + std::to_string(named->line) + ": " +
                                         named->command + "): it cannot be imported whole.");
    }
    if (command) {
        throw DockerError::clientCommandInSQL("line " + std::to_string(command->line) + ": " + command->command);
    }
    return scanned->droppedDefiners();
}

void DockerCLI::importSQLFile(const std::string& sitePath, const std::string& project, const std::string& filePath) {
    requireReadable(filePath);
    runImport(sitePath, project, filePath);
}

std::size_t DockerCLI::importSQLFileInto(const std::string& sitePath, const std::string& project,
                                         const fs::path& filePath, const std::string& database,
                                         const std::string& siteDatabase, const Account& account, std::stop_token stop,
                                         const ScannedDump* scanned) {
    // Which of the dump's versioned comments run is the server's to say.
    const std::optional<SqlServerVersion> server =
        scanned ? scanned->server()
                : SqlServerVersion::fromVersionText(trimmed(querySQL(sitePath, project, "SELECT VERSION();\n")));
    const std::size_t definers = requireConfinable(filePath, siteDatabase, server, scanned);
    trustRoutineCreators(sitePath, project);
    runImport(sitePath, project, filePath, &account, database, siteDatabase, std::move(stop), Login::site, server);
    return definers;
}

void DockerCLI::importOwnDump(const std::string& sitePath, const std::string& project, const fs::path& filePath) {
    requireSQLFile(filePath);
    runImport(sitePath, project, filePath, nullptr, "wordpress", {}, {}, Login::root);
}

void DockerCLI::runImport(const std::string& sitePath, const std::string& project, const fs::path& filePath,
                          const Account* account, const std::string& database, const std::string& siteDatabase,
                          std::stop_token stop, Login login, std::optional<SqlServerVersion> server) {
    std::vector<std::string> options = clientSafetySwitches(sitePath, project);
    options.push_back("--batch");
    ProcessSpec spec = mysqlSpec(sitePath, project, "mysql", options, account ? Login::ownAccount : login, database,
                                 account ? account->user : std::string());
    StdinFile input{filePath, account ? account->password + "\n" : std::string(), {}};
    if (!siteDatabase.empty()) {
        auto filter = std::make_shared<ScratchImportFilter>(siteDatabase, server);
        input.filter = [filter](std::string_view piece, bool last) {
            return last ? filter->finish() : filter->feed(piece);
        };
    }
    spec.input = std::move(input);
    ShellResult result = runDocker(std::move(spec), stop);
    if (stop.stop_requested()) throw DockerError::commandFailed("the import was stopped");
    if (!result.succeeded()) {
        if (auto words = localFileRefused(result.stderr, filePath)) throw DockerError::importRefused(*words);
        throw DockerError::commandFailed(failureOutput(result));
    }
}

std::string DockerCLI::dumpDatabase(const std::string& sitePath, const std::string& project) {
    ShellResult result = runDocker(mysqlSpec(sitePath, project, "mysqldump", {}));
    if (!result.succeeded()) {
        throw DockerError::commandFailed(failureOutput(result));
    }
    return result.stdout;
}

void DockerCLI::dumpDatabaseToFile(const std::string& sitePath, const std::string& project,
                                   const fs::path& destination) {
    dumpToFile(mysqlSpec(sitePath, project, "mysqldump", {}), destination);
}

void DockerCLI::backupDatabaseToFile(const std::string& sitePath, const std::string& project,
                                     const fs::path& destination, const std::vector<std::string>& leftOut) {
    std::vector<std::string> options = {"--routines", "--events"};
    // Named as the database the dump is of: both dump tools take the name whole after the
    // first dot.
    for (const std::string& view : leftOut) options.push_back("--ignore-table=wordpress." + view);
    dumpToFile(mysqlSpec(sitePath, project, "mysqldump", options, Login::root), destination);
}

void DockerCLI::dumpToFile(ProcessSpec spec, const fs::path& destination) {
    spec.stdoutFile = destination;
    ShellResult result;
    try {
        result = runDocker(std::move(spec));
    } catch (...) {
        std::error_code ignored;
        fs::remove(destination, ignored);
        throw;
    }
    if (!result.succeeded()) {
        std::error_code ignored;
        fs::remove(destination, ignored);
        throw DockerError::commandFailed(failureOutput(result));
    }
}

// ---- WP-CLI

std::string DockerCLI::wpCLIInstallScript() {
    const WPCLIRelease& release = pinnedWPCLIRelease;
    // Runs as root in the container. The download is checked before it is moved into place;
    // mode 755 because WP-CLI then runs as the desktop user, who must be able to read it.
    return std::string("command -v wp >/dev/null 2>&1 || { t=$(mktemp) && curl -fsSL -o \"$t\" ") +
           std::string(release.url) + " && echo \"" + std::string(release.sha512) +
           "  $t\" | sha512sum -c - >/dev/null 2>&1 && mv \"$t\" /usr/local/bin/wp && chmod 755 /usr/local/bin/wp; } "
           "|| { rm -f \"$t\"; echo 'Failed to install WP-CLI in the php container.' >&2; exit 127; }";
}

ShellResult DockerCLI::runWPCLI(const std::string& sitePath, const std::string& project, const std::string& command,
                                WebServer webServer) {
    return runWPCLI(sitePath, project, command, webServer, std::stop_token());
}

ShellResult DockerCLI::runWPCLI(const std::string& sitePath, const std::string& project, const std::string& command,
                                WebServer webServer, std::stop_token stop) {
    const std::string service = webServer == WebServer::nginx ? "php" : "wordpress";
    ProcessSpec install;
    install.arguments =
        composeArguments(project, {"exec", "-T", "-u", "root", service, "sh", "-c", wpCLIInstallScript()});
    install.workingDirectory = fs::path(sitePath);
    ShellResult installed = runDocker(std::move(install), stop);
    if (!installed.succeeded() || stop.stop_requested()) {
        return installed;
    }
    // As the desktop user, so that files WP-CLI writes into the site folder stay the user's.
    std::string user = std::to_string(wpCLIUser_.uid) + ":" + std::to_string(wpCLIUser_.gid);
    ProcessSpec run;
    run.arguments = composeArguments(
        project, {"exec", "-T", "-u", user, "-e", "HOME=/tmp", service, "sh", "-c", kWPCLIPrefix + command});
    run.workingDirectory = fs::path(sitePath);
    return runDocker(std::move(run), stop);
}

// ---- compose file

std::string DockerCLI::readMySQLPassword(const std::string& sitePath) const {
    const std::string text = readFile(fs::path(sitePath) / "docker-compose.yml");
    const std::string key = "MYSQL_PASSWORD:";
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || isLineBreak(c); };
    auto failure = [] { return DockerError::commandFailed("Could not read MySQL password from docker-compose.yml"); };

    // The first key with a value somewhere after it...
    auto hasValue = [&](std::size_t after) {
        for (; after < text.size() && isBlank(text[after]); ++after) {
            if (!isLineBreak(text[after])) {
                return true;
            }
        }
        return after < text.size();
    };
    std::size_t first = text.find(key);
    while (first != std::string::npos && !hasValue(first + key.size())) {
        first = text.find(key, first + 1);
    }
    if (first == std::string::npos) {
        throw failure();
    }
    // ...then, from there, the first key followed by exactly one blank and a word.
    for (std::size_t at = text.find(key, first); at != std::string::npos; at = text.find(key, at + 1)) {
        std::size_t value = at + key.size() + 1;
        if (value < text.size() && isBlank(text[value - 1]) && !isBlank(text[value])) {
            std::size_t end = value;
            while (end < text.size() && !isBlank(text[end])) {
                ++end;
            }
            return text.substr(value, end - value);
        }
    }
    throw failure();
}

std::string DockerCLI::shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace qvrn
