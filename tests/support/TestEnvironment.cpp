/*
 * Builds a private world for each test under a temporary root: home, data, bin and fake-docker
 * state folders, a wrapper script that points the fake docker at that state, and a random prefix
 * that marks every database and account this environment makes on the MariaDB server. Tests steer
 * the fake by writing control files under the state folder and read back what it was asked from
 * the call log, one JSON object a line. mysql() runs the real client on the private socket, and
 * the destructor uses it to drop everything with the prefix before it removes the root.
 */
#include "support/TestEnvironment.h"

#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "platform/TempFiles.h"
#include "transfer/DatabaseSwap.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace qvrn::test {
namespace {

namespace fs = std::filesystem;

// Single quotes for sh: each quote in the text closes the string, adds an escaped quote and opens
// it again, so it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The first client found among fixed paths; the throw when none exists reaches every caller of
// mysql().
std::string mariadbClient() {
    for (const char* candidate : {"/usr/bin/mariadb", "/usr/local/bin/mariadb", "/usr/bin/mysql"}) {
        if (fs::exists(candidate)) {
            return candidate;
        }
    }
    throw std::runtime_error("the MariaDB client is not installed");
}

}  // namespace

TestEnvironment::TestEnvironment()
    : root_(createTempFolder("test-environment")),
      databasePrefix_("qvrnt_" + hexString(randomBytes(5).data(), 5) + "_") {
    for (const fs::path& folder : {home(), dataFolder(), binFolder(), dockerStateFolder()}) {
        fs::create_directories(folder);
    }
    // Comes after the folders exist, since the script goes into binFolder.
    writeDockerWrapper();
}

TestEnvironment::~TestEnvironment() {
    // dropDatabases throws when the socket variable is unset or the client fails, and a destructor
    // must not let that escape.
    try {
        dropDatabases();
    } catch (const std::exception&) {
        // A test without a database server has nothing to drop.
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void TestEnvironment::writeDockerWrapper() const {
    std::string script = "#!/bin/sh\n";
    script += "export QVRN_FAKE_DOCKER_STATE=" + shellQuoted(dockerStateFolder().string()) + "\n";
    script += "export QVRN_FAKE_DOCKER_LOG=" + shellQuoted(dockerLogFile().string()) + "\n";
    script += "export QVRN_FAKE_DOCKER_DB_PREFIX=" + shellQuoted(databasePrefix_) + "\n";
    // exec replaces the shell with the fake, and "$@" hands on every argument unchanged.
    script += "exec " + shellQuoted(std::string(QVRN_TEST_FAKES_DIR) + "/docker") + " \"$@\"\n";
    writeFileAtomically(binFolder() / "docker", script, 0755);
}

std::vector<FakeDockerCall> TestEnvironment::dockerCalls() const {
    std::vector<FakeDockerCall> calls;
    std::ifstream log(dockerLogFile());
    std::string line;
    while (std::getline(log, line)) {
        // A line that is not JSON, or lacks argv or cwd, throws; a missing log reads as no calls.
        nlohmann::json entry = nlohmann::json::parse(line);
        calls.push_back({entry.at("argv").get<std::vector<std::string>>(), entry.at("cwd").get<std::string>()});
    }
    return calls;
}

void TestEnvironment::clearDockerCalls() const {
    std::error_code ignored;
    // A log that was never written is not an error.
    fs::remove(dockerLogFile(), ignored);
}

void TestEnvironment::writeControlFile(const fs::path& relative, const std::string& bytes) const {
    fs::path path = dockerStateFolder() / relative;
    fs::create_directories(path.parent_path());
    // Parent folders come first, since control files sit in subfolders such as fail/, hold/ and
    // projects/.
    writeFileAtomically(path, bytes, 0600);
}

void TestEnvironment::failDocker(const std::string& operation, int exitCode, const std::string& stderrText,
                                 std::optional<int> times, const std::string& stdoutText) const {
    nlohmann::json spec = {{"exit_code", exitCode}, {"stderr", stderrText}, {"stdout", stdoutText}};
    // Without times the key is left out, which the header reads as every call failing.
    if (times) {
        spec["times"] = *times;
    }
    writeControlFile(fs::path("fail") / (operation + ".json"), spec.dump());
}

void TestEnvironment::holdDocker(const std::string& operation) const {
    // An empty file: its presence alone is the signal.
    writeControlFile(fs::path("hold") / operation, "");
}

std::vector<int> TestEnvironment::heldDockerPids() const {
    std::ifstream file(dockerStateFolder() / "held.pids");
    std::vector<int> pids;
    // Reads whitespace-separated pids until the end or the first non-number; a missing file gives
    // none.
    for (int pid = 0; file >> pid;) pids.push_back(pid);
    return pids;
}

void TestEnvironment::setContainerStatusOutput(const std::string& project, const std::string& text) const {
    writeControlFile(fs::path("ps") / (project + ".out"), text);
}

void TestEnvironment::setLogOutput(const std::string& project, const std::string& bytes) const {
    writeControlFile(fs::path("logs") / (project + ".out"), bytes);
}

void TestEnvironment::setWPCLIResponse(const std::string& command, const std::string& stdoutText,
                                       const std::string& stderrText, int exitCode) const {
    fs::path path = dockerStateFolder() / "wp-responses.json";
    // Read, change, write back: responses set earlier for other commands stay, and one for the
    // same command is replaced.
    nlohmann::json responses = fs::exists(path) ? nlohmann::json::parse(readFile(path)) : nlohmann::json::object();
    responses[command] = {{"stdout", stdoutText}, {"stderr", stderrText}, {"exit_code", exitCode}};
    writeControlFile("wp-responses.json", responses.dump());
}

std::string TestEnvironment::startProject(const std::string& project, const std::vector<std::string>& services) const {
    std::string database = databaseName(project);
    bool hasMySQL = false;
    for (const auto& service : services) {
        hasMySQL = hasMySQL || service == "mysql";
    }
    if (hasMySQL) {
        // IF NOT EXISTS, so starting the same project again keeps its data.
        mysql("", "CREATE DATABASE IF NOT EXISTS `" + database + "` CHARACTER SET utf8mb4");
    }
    nlohmann::json state = {
        {"running", true}, {"services", services}, {"workdir", ""}, {"wp_installed", nlohmann::json::array()}};
    writeControlFile(fs::path("projects") / (project + ".json"), state.dump());
    return database;
}

bool TestEnvironment::isProjectRunning(const std::string& project) const {
    fs::path path = dockerStateFolder() / "projects" / (project + ".json");
    if (!fs::exists(path)) {
        return false;
    }
    return nlohmann::json::parse(readFile(path)).value("running", false);
}

std::string TestEnvironment::databaseName(const std::string& project) const {
    // Must match database_name() in tests/fakes/docker.
    std::string name = databasePrefix_;
    for (char c : project) {
        // Only lowercase letters and digits pass; anything else becomes an underscore, so
        // "qvrn-Demo" gives the prefix plus "qvrn__emo".
        bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        name += plain ? c : '_';
    }
    // 64 is MariaDB's limit on a database name. The prefix takes 17 characters, so projects longer
    // than 47 are named by the first 20 hex digits of their hash instead.
    if (name.size() > 64) {
        name = databasePrefix_ + sha256Hex(project).substr(0, 20);
    }
    return name;
}

std::string TestEnvironment::mysqlSocket() {
    const char* socket = std::getenv("QVRN_TEST_MYSQL_SOCKET");
    // An empty value counts as unset.
    if (socket == nullptr || *socket == '\0') {
        throw std::runtime_error("QVRN_TEST_MYSQL_SOCKET is not set: run the tests through scripts/test");
    }
    return socket;
}

std::string TestEnvironment::mysql(const std::string& database, const std::string& sql) const {
    ProcessSpec spec;
    spec.executable = mariadbClient();
    spec.arguments = {
        "--no-defaults", "--sandbox", "--socket=" + mysqlSocket(), "--default-character-set=utf8mb4", "-N", "-B", "-r"};
    if (!database.empty()) {
        spec.arguments.push_back(database);
    }
    // The SQL goes in on stdin, so several statements separated by semicolons run in one call.
    spec.input = StdinBytes{sql};
    ProcessResult result = runProcess(spec);
    if (result.exitCode != 0) {
        throw std::runtime_error("mariadb failed: " + result.stderrBytes);
    }
    return result.stdoutBytes;
}

void TestEnvironment::dropDatabases() const {
    std::istringstream names(mysql("", "SHOW DATABASES"));
    std::string name;
    std::string drops;
    while (std::getline(names, name)) {
        // A starts-with test: only names beginning with this environment's prefix are dropped.
        if (name.rfind(databasePrefix_, 0) == 0) {
            drops += "DROP DATABASE IF EXISTS `" + name + "`;\n";
            // What a killed import into it may have left.
            drops += "DROP USER IF EXISTS " + DatabaseSwap::importAccount(name) + ";\n";
        }
    }
    // The fake's site accounts.
    std::istringstream users(mysql("", "SELECT User, Host FROM mysql.user WHERE LEFT(User, " +
                                           std::to_string(databasePrefix_.size()) + ") = '" + databasePrefix_ + "'"));
    std::string row;
    while (std::getline(users, row)) {
        // User and Host come split by the tab of -B output.
        const std::size_t tab = row.find('\t');
        drops += "DROP USER IF EXISTS '" + row.substr(0, tab) + "'@'" + row.substr(tab + 1) + "';\n";
    }
    // All drops run in one client call, and none when nothing matched.
    if (!drops.empty()) {
        mysql("", drops);
    }
}

}  // namespace qvrn::test
