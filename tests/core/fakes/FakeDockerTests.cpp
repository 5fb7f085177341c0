/*
 * Tests the fake docker that TestEnvironment provides by running it as a real child process
 * through runProcess, with stdin and a working folder. Each test builds its own environment and
 * starts projects with startProject or compose up. Results are checked both in the fake's output
 * and through env.mysql, which queries the databases directly. The tests cover SQL round trips,
 * account permissions, the client's sandbox flag, compose up and down, injected failures, the call
 * log, and dropping databases when an environment is destroyed.
 */
#include "support/TestEnvironment.h"

#include "platform/AtomicFile.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvrn::test {
namespace {

// Runs the fake with the given argv and stdin; the working folder defaults to the environment's
// root, which the call-log test expects as the recorded cwd.
ProcessResult docker(const TestEnvironment& env, std::vector<std::string> arguments, std::string input = "",
                     std::optional<std::filesystem::path> folder = std::nullopt) {
    ProcessSpec spec;
    spec.executable = env.dockerPath();
    spec.arguments = std::move(arguments);
    spec.input = StdinBytes{std::move(input)};
    spec.workingDirectory = folder ? *folder : env.root();
    return runProcess(spec);
}

// Run by sh -c inside the container: it takes MYSQL_PWD from the container's MYSQL_PASSWORD
// variable and execs the remaining arguments, so the password itself is never an argument.
const std::string kPasswordScript = "MYSQL_PWD=\"$MYSQL_PASSWORD\" exec \"$@\"";

// The lone "sh" after the script becomes its $0, so the first client argument lands in $1 and "$@"
// holds exactly the client command.
std::vector<std::string> mysqlExec(const std::string& project, std::vector<std::string> clientArguments) {
    std::vector<std::string> arguments = {"compose", "-p", project, "exec",          "-T",
                                          "mysql",   "sh", "-c",    kPasswordScript, "sh"};
    arguments.insert(arguments.end(), clientArguments.begin(), clientArguments.end());
    return arguments;
}

TEST(FakeDocker, SqlReachesTheProjectDatabaseAndComesBackAsUtf8) {
    TestEnvironment env;
    std::string database = env.startProject("qvrn-round-trip");
    // Writes non-ASCII UTF-8 text through the container's client, with utf8mb4 on both the
    // connection and the table, then reads it back directly to check that the bytes came through
    // unchanged.
    ProcessResult write = docker(
        env, mysqlExec("qvrn-round-trip", {"mysql", "--default-character-set=utf8mb4", "-u", "wordpress", "wordpress"}),
        "CREATE TABLE t (v TEXT) CHARACTER SET utf8mb4;"
        "INSERT INTO t VALUES ('Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80');");
    ASSERT_EQ(write.exitCode, 0) << write.stderrBytes;
    EXPECT_EQ(env.mysql(database, "SELECT v FROM t"), "Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80\n");

    ProcessResult dump = docker(env, mysqlExec("qvrn-round-trip", {"mysqldump", "-u", "wordpress", "wordpress"}));
    ASSERT_EQ(dump.exitCode, 0) << dump.stderrBytes;
    EXPECT_NE(dump.stdoutBytes.find("CREATE TABLE `t`"), std::string::npos);
}

// The container's accounts: the site's reaches its own database only, root everything, and
// neither without the password of the container's environment.
TEST(FakeDocker, TheSiteAccountReachesItsOwnDatabaseOnly) {
    TestEnvironment env;
    const std::string database = env.startProject("qvrn-accounts");
    const std::string other = env.startProject("qvrn-accounts-other");
    // The other project's table is filled directly, so later checks can prove it was neither read
    // nor changed.
    env.mysql(other, "CREATE TABLE t (v int); INSERT INTO t VALUES (1);");
    // The script chooses which environment variable supplies the password; -N -B makes the output
    // bare values, one row per line.
    const auto run = [&](const std::string& script, const std::string& user, const std::string& sql) {
        return docker(env,
                      {"compose", "-p", "qvrn-accounts", "exec", "-T", "mysql", "sh", "-c", script, "sh", "mysql", "-N",
                       "-B", "-u", user, "wordpress"},
                      sql);
    };
    const std::string root = "MYSQL_PWD=\"$MYSQL_ROOT_PASSWORD\" exec \"$@\"";

    // SELECT DATABASE() shows that the site account lands in its own project's database, and the
    // CREATE TABLE shows it may write there.
    ProcessResult own = run(kPasswordScript, "wordpress", "CREATE TABLE s (v int); SELECT DATABASE();");
    EXPECT_EQ(own.exitCode, 0) << own.stderrBytes;
    EXPECT_EQ(own.stdoutBytes, database + "\n");
    // Reading or writing the other project's table, creating a database, and reading the server's
    // account table must each fail with "denied".
    for (const std::string& sql : std::vector<std::string>{
             "SELECT * FROM `" + other + "`.t", "INSERT INTO `" + other + "`.t VALUES (2)",
             "CREATE DATABASE `" + database + "_x`", std::string("SELECT COUNT(*) FROM mysql.user")}) {
        ProcessResult refused = run(kPasswordScript, "wordpress", sql);
        EXPECT_NE(refused.exitCode, 0) << sql;
        EXPECT_NE(refused.stderrBytes.find("denied"), std::string::npos) << refused.stderrBytes;
    }
    // Still one row, so the refused INSERT left nothing behind.
    EXPECT_EQ(env.mysql(other, "SELECT * FROM t"), "1\n");

    ProcessResult asRoot = run(root, "root", "SELECT COUNT(*) FROM `" + other + "`.t");
    EXPECT_EQ(asRoot.exitCode, 0) << asRoot.stderrBytes;
    EXPECT_EQ(asRoot.stdoutBytes, "1\n");
    // Each pairing has the wrong password or none: the site password for root, the root password
    // for the site account, and a script that sets no password.
    for (const auto& [script, user] : std::vector<std::pair<std::string, std::string>>{
             {kPasswordScript, "root"}, {root, "wordpress"}, {"exec \"$@\"", "wordpress"}}) {
        ProcessResult wrong = run(script, user, "SELECT 1");
        EXPECT_NE(wrong.exitCode, 0) << script << " " << user;
        EXPECT_NE(wrong.stderrBytes.find("Access denied for user '" + user + "'"), std::string::npos)
            << wrong.stderrBytes;
    }
}

// Like a client in a container, the fake's runs its own commands unless told not to.
TEST(FakeDocker, ClientRunsItsCommandsUnlessSandboxed) {
    TestEnvironment env;
    env.startProject("qvrn-sandbox");
    const std::filesystem::path marker = env.root() / "ran";
    // The client's system command runs a shell command, here one that creates a marker file, so
    // the file's existence shows whether the command ran.
    const std::string input = "system touch " + marker.string() + "\n";
    ProcessResult sandboxed =
        docker(env, mysqlExec("qvrn-sandbox", {"mysql", "--sandbox", "-u", "wordpress", "wordpress"}), input);
    EXPECT_NE(sandboxed.exitCode, 0);
    EXPECT_NE(sandboxed.stderrBytes.find("sandbox"), std::string::npos) << sandboxed.stderrBytes;
    EXPECT_FALSE(std::filesystem::exists(marker));

    ProcessResult plain = docker(env, mysqlExec("qvrn-sandbox", {"mysql", "-u", "wordpress", "wordpress"}), input);
    EXPECT_EQ(plain.exitCode, 0) << plain.stderrBytes;
    EXPECT_TRUE(std::filesystem::exists(marker));

    // This call skips the password script; the help text must list --sandbox.
    ProcessResult help = docker(env, {"compose", "-p", "qvrn-sandbox", "exec", "-T", "mysql", "mysql", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.stdoutBytes.find("--sandbox"), std::string::npos);
}

TEST(FakeDocker, UpNeedsAComposeFileAndDownVolumesDropsTheDatabase) {
    TestEnvironment env;
    std::filesystem::path site = env.sitesRoot() / "demo";
    std::filesystem::create_directories(site);
    EXPECT_NE(docker(env, {"compose", "-p", "qvrn-demo", "up", "-d", "--wait"}, "", site).exitCode, 0);

    writeFileAtomically(site / "docker-compose.yml", "services:\n  wordpress:\n    image: w\n  mysql:\n    image: m\n");
    ASSERT_EQ(docker(env, {"compose", "-p", "qvrn-demo", "up", "-d", "--wait"}, "", site).exitCode, 0);
    EXPECT_TRUE(env.isProjectRunning("qvrn-demo"));
    EXPECT_EQ(env.mysql("", "SHOW DATABASES LIKE '" + env.databaseName("qvrn-demo") + "'"),
              env.databaseName("qvrn-demo") + "\n");

    // down -v drops the project's database as well as stopping it. An exec into the stopped
    // service then fails with exit code 1 and a fixed message.
    ASSERT_EQ(docker(env, {"compose", "-p", "qvrn-demo", "down", "-v", "--remove-orphans"}, "", site).exitCode, 0);
    EXPECT_FALSE(env.isProjectRunning("qvrn-demo"));
    EXPECT_EQ(env.mysql("", "SHOW DATABASES LIKE '" + env.databaseName("qvrn-demo") + "'"), "");
    ProcessResult exec = docker(env, mysqlExec("qvrn-demo", {"mysql", "wordpress"}), "SELECT 1");
    EXPECT_EQ(exec.exitCode, 1);
    EXPECT_EQ(exec.stderrBytes, "service \"mysql\" is not running\n");
}

TEST(FakeDocker, InjectedFailureLastsTheGivenNumberOfCalls) {
    TestEnvironment env;
    // Only the first info call fails, with the injected text and exit code 1; the next call
    // succeeds.
    env.failDocker("info", 1, "Cannot connect to the Docker daemon\n", 1);
    ProcessResult failed = docker(env, {"info"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.stderrBytes, "Cannot connect to the Docker daemon\n");
    EXPECT_EQ(docker(env, {"info"}).exitCode, 0);
}

TEST(FakeDocker, LogsCallsWithArgvAndWorkingFolder) {
    TestEnvironment env;
    // The project name holds a single quote, which must survive intact in the recorded argv.
    docker(env, {"compose", "-p", "qvrn-it's", "ps", "--format", "json"});
    std::vector<FakeDockerCall> calls = env.dockerCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"compose", "-p", "qvrn-it's", "ps", "--format", "json"}));
    EXPECT_EQ(calls[0].cwd, env.root().string());
}

TEST(FakeDocker, DatabasesGoAwayWithTheEnvironment) {
    // The name outlives the first environment, so a second environment can check that it was
    // dropped when the first was destroyed.
    std::string database;
    {
        TestEnvironment env;
        database = env.startProject("qvrn-temporary");
    }
    TestEnvironment other;
    EXPECT_EQ(other.mysql("", "SHOW DATABASES LIKE '" + database + "'"), "");
}

}  // namespace
}  // namespace qvrn::test
