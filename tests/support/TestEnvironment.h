#pragma once

#include "platform/Paths.h"
#include "platform/Process.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qvrn::test {

// One call the fake docker received: its arguments after "docker" and its working folder.
struct FakeDockerCall {
    std::vector<std::string> argv;
    std::string cwd;
};

// A private world for one test: a temporary home and data folder, a fake docker with its own
// state and call log, and databases on the private MariaDB server that go away with it.
//
//   TestEnvironment env;
//   DockerCLI docker(ShellRunner::shared(), env.dockerPath());
//   env.startProject("qvrn-demo");                 // "running", with a fresh database
//   docker.querySQL(siteFolder, "qvrn-demo", "SELECT 1");
//   env.dockerCalls().back().argv                  // what was asked of docker
//
// The fake docker's control files are described at the top of tests/fakes/docker.
class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();  // drops this environment's databases and removes its folder
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path dataFolder() const { return root_ / "data"; }
    std::filesystem::path sitesRoot() const { return paths().sitesRoot(); }
    Paths paths() const { return Paths(home(), dataFolder()); }

    // ---- fake docker
    // An executable that runs the fake docker with this environment's state; its folder
    // (binFolder) holds nothing else, so it can stand first on a PATH.
    std::string dockerPath() const { return (binFolder() / "docker").string(); }
    std::filesystem::path binFolder() const { return root_ / "bin"; }
    std::filesystem::path dockerStateFolder() const { return root_ / "docker-state"; }
    std::filesystem::path dockerLogFile() const { return dockerStateFolder() / "calls.jsonl"; }

    std::vector<FakeDockerCall> dockerCalls() const;
    void clearDockerCalls() const;

    // The next `times` calls of the operation (every call when nullopt) print the texts and
    // exit with `exitCode`. Operations: info, compose-version, up, down, destroy, ps, logs,
    // exec-<service>, exec-mysql-help (`mysql --help`, which exec-mysql leaves alone),
    // exec-mysql-client (the SQL client only, after exec-mysql),
    // wp-install (exit code and texts unused: the install fails with 127).
    void failDocker(const std::string& operation, int exitCode, const std::string& stderrText,
                    std::optional<int> times = std::nullopt, const std::string& stdoutText = "") const;
    // The operation (only "up") does its work, then notes its pid in heldDockerPids() and
    // waits until it is ended, as for containers that never become healthy.
    void holdDocker(const std::string& operation) const;
    std::vector<int> heldDockerPids() const;
    // `docker compose -p <project> ps --format json` prints exactly this text.
    void setContainerStatusOutput(const std::string& project, const std::string& text) const;
    // `docker compose -p <project> logs` prints exactly these bytes.
    void setLogOutput(const std::string& project, const std::string& bytes) const;
    // `wp <command>` in any project answers with these texts and exit code.
    void setWPCLIResponse(const std::string& command, const std::string& stdoutText, const std::string& stderrText = "",
                          int exitCode = 0) const;

    // Marks a compose project as up with the services (so `exec` works without a compose
    // file) and creates its database when "mysql" is among them. Returns the database name.
    std::string startProject(const std::string& project,
                             const std::vector<std::string>& services = {"wordpress", "mysql"}) const;
    bool isProjectRunning(const std::string& project) const;

    // ---- MariaDB
    // The database the fake docker uses for a compose project's `mysql` service.
    std::string databaseName(const std::string& project) const;
    // Runs SQL with the real client (--sandbox, -N -B -r) on the private server, directly,
    // not through the fake docker: for arranging and checking data. An empty database runs
    // without a default database. Throws std::runtime_error with the client's error text.
    std::string mysql(const std::string& database, const std::string& sql) const;
    // The private server's socket ($QVRN_TEST_MYSQL_SOCKET); throws when it is not set.
    static std::string mysqlSocket();

private:
    void writeControlFile(const std::filesystem::path& relative, const std::string& bytes) const;
    void writeDockerWrapper() const;
    void dropDatabases() const;

    std::filesystem::path root_;
    std::string databasePrefix_;
};

}  // namespace qvrn::test
