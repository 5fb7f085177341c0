/*
 * Tests DockerCLI's command lines and behaviour against a TestEnvironment, which supplies a docker
 * program recording each call's arguments and working folder, started projects with a real
 * database, and scripted failures. DockerCLITest builds a DockerCLI on a ShellRunner for /bin/sh
 * -c, with the recorded docker's path, and a site folder under the environment's sites root;
 * DockerSQLTest also starts the project qvrn-demo. The tests check exact argument lists and the
 * per-project probing of the client's help. They check that client commands and local file reads
 * in imported SQL are refused. They also cover compose status decoding, locating docker, WP-CLI,
 * log streaming and reading the database password from the compose file.
 */
#include "site/DockerCLI.h"

#include "platform/AtomicFile.h"
#include "platform/Process.h"
#include "site/WPCLIRelease.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace qvrn {
namespace {

namespace fs = std::filesystem;
using test::TestEnvironment;
using Args = std::vector<std::string>;

// The client runs under sh -c inside the container. The password is copied from the container's
// own environment into MYSQL_PWD, so it never appears in the recorded arguments; exec "$@" then
// runs the program with the arguments that follow.
const std::string kPasswordScript = "MYSQL_PWD=\"$MYSQL_PASSWORD\" exec \"$@\"";

// Builds the expected argument list of a client call. After the script, "sh" becomes $0 and the
// program with its options becomes "$@", which puts the program at index 10; the first test relies
// on that index. The root account reads MYSQL_ROOT_PASSWORD instead, and extra options follow the
// database name.
Args mysqlArgs(const std::string& project, const std::string& program, Args extra = {},
               const std::string& account = "wordpress") {
    const std::string script = account == "root" ? "MYSQL_PWD=\"$MYSQL_ROOT_PASSWORD\" exec \"$@\"" : kPasswordScript;
    Args args = {"compose", "-p",    project,    "exec", "-T",    "mysql",
                 "sh",      "-c",    script,     "sh",   program, "--default-character-set=utf8mb4",
                 "-u",      account, "wordpress"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

class DockerCLITest : public ::testing::Test {
protected:
    // Members are built in declaration order, so env exists before site and docker use it. docker
    // gets the recorded program's path directly and an empty fallback search path.
    DockerCLITest() : runner("/bin/sh", {"-c"}), docker(runner, env.dockerPath(), "") { fs::create_directories(site); }

    std::string sitePath() const { return site.string(); }
    // Returns an empty list when nothing was recorded, so a comparison fails cleanly instead of
    // reading past the end.
    Args lastCall() const {
        auto calls = env.dockerCalls();
        return calls.empty() ? Args{} : calls.back().argv;
    }

    TestEnvironment env;
    fs::path site = env.sitesRoot() / "demo";
    ShellRunner runner;
    DockerCLI docker;
};

// ---- command lines

TEST_F(DockerCLITest, EachOperationSendsItsExactArgumentsFromTheSiteFolder) {
    // Compose refuses this project name, so every operation fails with commandFailed. The recorded
    // arguments must still hold the quote and the blank exactly as given.
    const std::string project = "qvrn-it's a \"test\"";  // compose refuses it: the failure path too
    const std::string sqlFile = (env.root() / "it's a dump.sql").string();
    writeFileAtomically(sqlFile, "SELECT 1;");
    struct Case {
        const char* name;
        std::function<void()> call;
        Args expected;
        bool trustsCreators = false;  // root is asked to let the import create triggers and functions
    };
    const std::vector<Case> cases = {
        {"up", [&] { docker.composeUp(sitePath(), project); }, {"compose", "-p", project, "up", "-d", "--wait"}},
        {"down", [&] { docker.composeDown(sitePath(), project); }, {"compose", "-p", project, "down"}},
        {"destroy",
         [&] { docker.composeDestroy(sitePath(), project); },
         {"compose", "-p", project, "down", "-v", "--remove-orphans"}},
        {"status",
         [&] { docker.containerStatus(sitePath(), project); },
         {"compose", "-p", project, "ps", "--format", "json"}},
        {"query", [&] { docker.querySQL(sitePath(), project, "SELECT 'it''s'"); },
         mysqlArgs(project, "mysql", {"--binary-mode", "--local-infile=0", "-N", "-B", "-r"})},
        {"exec", [&] { docker.execSQL(sitePath(), project, "SELECT 1"); },
         mysqlArgs(project, "mysql", {"--binary-mode", "--local-infile=0"})},
        {"import", [&] { docker.importSQLFile(sitePath(), project, sqlFile); },
         mysqlArgs(project, "mysql", {"--binary-mode", "--local-infile=0", "--batch"})},
        {"own dump", [&] { docker.importOwnDump(sitePath(), project, sqlFile); },
         mysqlArgs(project, "mysql", {"--binary-mode", "--local-infile=0", "--batch"}, "root")},
        {"dump", [&] { docker.dumpDatabase(sitePath(), project); }, mysqlArgs(project, "mysqldump")},
        {"dump to a file", [&] { docker.dumpDatabaseToFile(sitePath(), project, env.root() / "d.sql"); },
         mysqlArgs(project, "mysqldump")},
        {"backup", [&] { docker.backupDatabaseToFile(sitePath(), project, env.root() / "b.sql"); },
         mysqlArgs(project, "mysqldump", {"--routines", "--events"}, "root")},
    };
    // Each case starts from an empty record. Only commandFailed is accepted as an error, since the
    // project name makes compose fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.clearDockerCalls();
        try {
            c.call();
        } catch (const DockerError& error) {
            EXPECT_EQ(error.errorCase(), DockerError::Case::commandFailed);
        }
        auto calls = env.dockerCalls();
        // The mysql client is first asked which switch turns off its own commands; compose
        // refuses this project, so it is asked again each time and only --binary-mode is passed.
        const bool client = c.expected.size() > 10 && c.expected[10] == "mysql";
        // The help probe runs the client directly, without the sh -c password wrapper.
        const Args help = {"compose", "-p", project, "exec", "-T", "mysql", "mysql", "--help"};
        // A client operation records two calls, the help probe and the command itself, because the
        // failed probe is not remembered for this project. Compose and dump operations record one.
        ASSERT_EQ(calls.size(), (client ? 2u : 1u) + (c.trustsCreators ? 2u : 0u));
        if (c.trustsCreators) {
            EXPECT_EQ(calls[0].argv, help);
            EXPECT_EQ(calls[1].argv,
                      mysqlArgs(project, "mysql", {"--binary-mode", "--local-infile=0", "-N", "-B", "-r"}, "root"));
            calls.erase(calls.begin(), calls.begin() + 2);
        }
        if (client) {
            EXPECT_EQ(calls[0].argv, help);
        }
        // The command is always the last call and runs from the site folder.
        EXPECT_EQ(calls.back().argv, c.expected);
        EXPECT_EQ(calls.back().cwd, sitePath());
    }
}

// The help probe runs once for qvrn-maria and both statements reuse its answer, so there are three
// calls. The default help offers --sandbox, which both calls get; the query adds -N -B -r after
// it.
TEST_F(DockerCLITest, ClientGetsTheSwitchItsHelpOffersAskedOncePerProject) {
    env.startProject("qvrn-maria");
    docker.execSQL(sitePath(), "qvrn-maria", "SELECT 1");
    docker.querySQL(sitePath(), "qvrn-maria", "SELECT 1");
    auto calls = env.dockerCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].argv.back(), "--help");
    EXPECT_EQ(calls[1].argv, mysqlArgs("qvrn-maria", "mysql", {"--binary-mode", "--local-infile=0", "--sandbox"}));
    EXPECT_EQ(calls[2].argv,
              mysqlArgs("qvrn-maria", "mysql", {"--binary-mode", "--local-infile=0", "--sandbox", "-N", "-B", "-r"}));

    // A recent MySQL client names --commands in its help; that switch is preferred.
    env.startProject("qvrn-mysql84");
    // This help text offers both --commands and --sandbox. A new project is probed again, giving
    // two calls, and --commands=OFF is chosen over --sandbox.
    env.failDocker("exec-mysql-help", 0, "", 1,
                   "  --column-type-info  Display column type information.\n"
                   "  --commands          Enable or disable processing of local mysql commands.\n"
                   "  --sandbox           Not a MySQL option, listed to show the order of preference.\n");
    env.clearDockerCalls();
    docker.execSQL(sitePath(), "qvrn-mysql84", "SELECT 1");
    calls = env.dockerCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].argv,
              mysqlArgs("qvrn-mysql84", "mysql", {"--binary-mode", "--local-infile=0", "--commands=OFF"}));
}

TEST_F(DockerCLITest, SqlFileWithAClientCommandIsRefusedBeforeAnythingRuns) {
    const std::string database = env.startProject("qvrn-demo");
    const fs::path marker = env.root() / "ran";
    const std::string sqlFile = (env.root() / "dump.sql").string();
    writeFileAtomically(sqlFile, "CREATE TABLE t (v INT);\nINSERT INTO t VALUES (1);\n\\! touch " + marker.string() +
                                     "\nINSERT INTO t VALUES (2);\n");
    env.clearDockerCalls();
    try {
        docker.importSQLFile(sitePath(), "qvrn-demo", sqlFile);
        FAIL() << "expected clientCommandInSQL";
    } catch (const DockerError& error) {
        EXPECT_EQ(error.errorCase(), DockerError::Case::clientCommandInSQL);
        EXPECT_EQ(std::string(error.what()),
                  "Refused to import SQL that holds a command for the database client (line 3: \\!). "
                  "Nothing was imported.");
    }
    EXPECT_TRUE(env.dockerCalls().empty());
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(env.mysql(database, "SHOW TABLES"), "");
}

// Each form makes a client without safety switches run a shell command. The scan refuses
// it, and the client as run here (even for an unscanned dump of our own) runs nothing:
// with --sandbox where its help offers it, and with --binary-mode alone where not.
TEST_F(DockerCLITest, ClientCommandsInADumpNeverRun) {
    env.startProject("qvrn-guard");
    env.startProject("qvrn-plain");
    // The assertion below pins qvrn-plain's client to --binary-mode alone before the forms are
    // tried, while qvrn-guard is left to the default help.
    env.failDocker("exec-mysql-help", 0, "", 1, "  --batch             Don't use history file.\n");
    docker.execSQL(sitePath(), "qvrn-plain", "SELECT 1");
    ASSERT_EQ(lastCall(), mysqlArgs("qvrn-plain", "mysql", {"--binary-mode", "--local-infile=0"}));
    const fs::path marker = env.root() / "ran";
    const std::string touch = "touch " + marker.string();
    // The forms cover \! and system at line start, after other statements and semicolons, inside a
    // versioned comment, after \g and \c, under delimiters set by \d or DELIMITER (including a
    // long one and a quoted one with a blank), and after quoted text with escapes.
    const std::vector<std::string> forms = {
        "\\! " + touch + "\n",
        "system " + touch + "\n",
        "SELECT 1;\n  SOURCE /dev/null\n\\! " + touch + "\n",
        "/*!40101 \\! " + touch + " */;\n",
        "SELECT 1;system " + touch + ";\n",
        "/* x */ system " + touch + ";\n",
        ";system " + touch + ";\n",
        "SELECT 1 \\g\nsystem " + touch + "\n",
        "SELECT \\c\nsystem " + touch + "\n",
        "\\d //\nSELECT 1//system " + touch + "//\n",
        "DELIMITER 0123456789abcdefXYZ\nSELECT 1 0123456789abcdesystem " + touch + " 0123456789abcde\n",
        "DELIMITER 'X Y'\nSELECT 1 X Ysystem " + touch + " X Y\n",
        "SELECT `a\\`, '\\'' \\! " + touch + "\n;\n",
    };
    const fs::path sqlFile = env.root() / "dump.sql";
    for (const std::string& form : forms) {
        for (const std::string project : {"qvrn-guard", "qvrn-plain"}) {
            SCOPED_TRACE(project + ": " + form);
            writeFileAtomically(sqlFile, form);
            try {
                // The scanned import must refuse every form with clientCommandInSQL.
                docker.importSQLFile(sitePath(), project, sqlFile.string());
                ADD_FAILURE() << "imported";
            } catch (const DockerError& error) {
                EXPECT_EQ(error.errorCase(), DockerError::Case::clientCommandInSQL);
            }
            try {
                // The unscanned own-dump import may fail with commandFailed, but the client's
                // switches must keep it from running the shell command.
                docker.importOwnDump(sitePath(), project, sqlFile);
            } catch (const DockerError& error) {
                EXPECT_EQ(error.errorCase(), DockerError::Case::commandFailed);
            }
            EXPECT_FALSE(fs::exists(marker));

            // A plain client call without the safety switches is fed the same file. It must create
            // the marker, which proves each form really is a command for this client. The marker
            // is then removed for the next round.
            ProcessSpec plain;
            plain.executable = env.dockerPath();
            plain.arguments = mysqlArgs(project, "mysql");
            plain.input = StdinFile{sqlFile};
            runProcess(plain);
            EXPECT_TRUE(fs::exists(marker)) << "not a command for this client";
            fs::remove(marker);
        }
    }
}

// Whatever the image's client does by default, none started here reads a file of its own
// into the database: an import that asks it to fails in words that name the statement, and
// nothing is read.
TEST_F(DockerCLITest, NoClientReadsAFileOfItsOwn) {
    const std::string database = env.startProject("qvrn-local");
    env.mysql(database, "CREATE TABLE t (x text)");
    const fs::path sqlFile = env.root() / "load.sql";
    // The second statement spans two lines. The expected wording names it with single blanks, so
    // the message is normalised rather than quoted from the file.
    const std::vector<std::pair<std::string, std::string>> loads = {
        {"LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE t;\n", "LOAD DATA LOCAL INFILE"},
        {"LOAD XML\n  LOCAL INFILE '/etc/hostname' INTO TABLE t;\n", "LOAD XML LOCAL INFILE"},
    };
    for (const auto& [load, named] : loads) {
        writeFileAtomically(sqlFile, "SELECT 1;\n" + load);
        const std::string words = "The dump asks the database client to read a file of its own (" + named +
                                  "), which an import never lets it do: it cannot be imported.\nERROR 4166 (HY000) at "
                                  "line 2: ";
        const std::vector<std::pair<const char*, std::function<void()>>> imports = {
            {"import", [&] { docker.importSQLFile(sitePath(), "qvrn-local", sqlFile.string()); }},
            {"own dump", [&] { docker.importOwnDump(sitePath(), "qvrn-local", sqlFile); }},
        };
        for (const auto& [name, import] : imports) {
            SCOPED_TRACE(std::string(name) + ": " + named);
            try {
                import();
                ADD_FAILURE() << "imported";
            } catch (const DockerError& error) {
                EXPECT_EQ(error.errorCase(), DockerError::Case::importRefused);
                EXPECT_TRUE(std::string(error.what()).starts_with(words)) << error.what();
            }
        }
        // Plain exec gives a non-zero status, and both query variants throw for the same
        // statement.
        EXPECT_NE(docker.execSQL(sitePath(), "qvrn-local", load).exitCode, 0);
        EXPECT_THROW(docker.querySQL(sitePath(), "qvrn-local", load), DockerError);
        EXPECT_THROW(docker.querySQLAsRoot(sitePath(), "qvrn-local", load), DockerError);
    }
    // Neither statement read a row into the table.
    EXPECT_EQ(env.mysql(database, "SELECT COUNT(*) FROM t"), "0\n");
}

TEST_F(DockerCLITest, OwnDumpGoesInAsItIs) {
    const std::string database = env.startProject("qvrn-own");
    const fs::path sqlFile = env.root() / "own.sql";
    // A trigger as the dump tool writes it: the body in a versioned comment, '\.' in a string.
    writeFileAtomically(sqlFile,
                        "CREATE TABLE t (v TEXT);\nDELIMITER ;;\n/*!50003 CREATE*/ /*!50003 TRIGGER dot BEFORE "
                        "INSERT ON t FOR EACH ROW SET NEW.v = CONCAT(NEW.v, '\\.') */;;\nDELIMITER ;\n"
                        "INSERT INTO t VALUES ('a');\n");
    // The dump's DELIMITER lines and versioned comments pass through unchanged. In SQL, '\.' is an
    // escaped '.', so the trigger turns 'a' into 'a.'.
    docker.importOwnDump(sitePath(), "qvrn-own", sqlFile);
    EXPECT_EQ(env.mysql(database, "SELECT v FROM t"), "a.\n");
    try {
        // A missing file is reported as commandFailed, not as a refusal.
        docker.importOwnDump(sitePath(), "qvrn-own", env.root() / "missing.sql");
        FAIL() << "imported";
    } catch (const DockerError& error) {
        EXPECT_EQ(error.errorCase(), DockerError::Case::commandFailed);
    }
}

TEST_F(DockerCLITest, FailedComposeCommandCarriesItsStandardError) {
    // The error's output is exactly the command's standard error, and its message prefixes it with
    // "Docker command failed: ".
    env.failDocker("up", 1, "Error response from daemon: port is already allocated\n");
    try {
        docker.composeUp(sitePath(), "qvrn-demo");
        FAIL() << "expected a DockerError";
    } catch (const DockerError& error) {
        EXPECT_EQ(error.errorCase(), DockerError::Case::commandFailed);
        EXPECT_EQ(error.output(), "Error response from daemon: port is already allocated\n");
        EXPECT_STREQ(error.what(), "Docker command failed: Error response from daemon: port is already allocated\n");
    }
}

TEST_F(DockerCLITest, ComposeLifecycleThroughTheFake) {
    // After up, the project counts as running and both services are listed, mysql second and
    // reported healthy. After down, the status list is empty.
    writeFileAtomically(site / "docker-compose.yml", "services:\n  wordpress:\n    image: w\n  mysql:\n    image: m\n");
    docker.composeUp(sitePath(), "qvrn-demo");
    EXPECT_TRUE(env.isProjectRunning("qvrn-demo"));
    auto containers = docker.containerStatus(sitePath(), "qvrn-demo");
    ASSERT_EQ(containers.size(), 2u);
    EXPECT_EQ(containers[1].Service, "mysql");
    EXPECT_EQ(containers[1].Health, std::optional<std::string>("healthy"));
    docker.composeDown(sitePath(), "qvrn-demo");
    EXPECT_FALSE(env.isProjectRunning("qvrn-demo"));
    EXPECT_TRUE(docker.containerStatus(sitePath(), "qvrn-demo").empty());
}

// ---- locating docker and checking it

TEST_F(DockerCLITest, CheckFindsDockerOnTheLoginShellsPath) {
    // A "login shell" that greets first, as some profiles do.
    ShellRunner loginShell(
        "/bin/sh", {"-c", "echo 'Welcome back'; PATH=\"$0:/usr/bin:/bin\"; eval \"$1\"", env.binFolder().string()});
    DockerCLI located(loginShell, "");
    located.checkDocker();
    EXPECT_EQ(located.dockerPath(), env.dockerPath());
    // A successful check runs docker info, then docker compose version, in that order.
    EXPECT_EQ(env.dockerCalls().size(), 2u);
    EXPECT_EQ(env.dockerCalls()[0].argv, (Args{"info"}));
    EXPECT_EQ(env.dockerCalls()[1].argv, (Args{"compose", "version"}));
}

TEST_F(DockerCLITest, CheckFallsBackToTheProgramsOwnPath) {
    // The shell cannot start, so docker is sought on the given search path. The first entry does
    // not exist and is skipped, and the second holds the program.
    ShellRunner brokenShell("/nonexistent/shell", {"-l", "-c"});
    DockerCLI located(brokenShell, "/nonexistent:" + env.binFolder().string());
    located.checkDocker();
    EXPECT_EQ(located.dockerPath(), env.dockerPath());
}

TEST_F(DockerCLITest, CheckOutcomes) {
    // Returns the error case thrown, or nullopt when the call succeeds.
    auto caseOf = [](const std::function<void()>& call) -> std::optional<DockerError::Case> {
        try {
            call();
        } catch (const DockerError& error) {
            return error.errorCase();
        }
        return std::nullopt;
    };
    // Neither the login shell nor the fallback path knows a docker.
    ShellRunner shellWithoutDocker("/usr/bin/env", {"PATH=" + env.home().string(), "/bin/sh", "-c"});
    // PATH for the shell and the fallback path are both the home folder, which holds no docker.
    // Both the check and a plain path lookup report dockerNotInstalled.
    DockerCLI missing(shellWithoutDocker, env.home().string());
    EXPECT_EQ(caseOf([&] { missing.checkDocker(); }), DockerError::Case::dockerNotInstalled);
    EXPECT_EQ(caseOf([&] { missing.dockerPath(); }), DockerError::Case::dockerNotInstalled);

    ShellRunner failingShell("/bin/false", {});
    DockerCLI located(failingShell, env.binFolder().string());
    // Each scripted failure affects one check here. The second check gets past info and stops at
    // compose, and the third passes both.
    env.failDocker("info", 1, "Cannot connect to the Docker daemon\n", 1);
    EXPECT_EQ(caseOf([&] { located.checkDocker(); }), DockerError::Case::dockerNotRunning);
    env.failDocker("compose-version", 1, "docker: 'compose' is not a docker command.\n", 1);
    EXPECT_EQ(caseOf([&] { located.checkDocker(); }), DockerError::Case::composeNotInstalled);
    EXPECT_EQ(caseOf([&] { located.checkDocker(); }), std::nullopt);

    EXPECT_STREQ(DockerError::dockerNotInstalled().what(),
                 "Docker is not installed. Please install Docker Desktop from docker.com.");
    EXPECT_STREQ(DockerError::dockerNotRunning().what(), "Docker is not running. Please start Docker Desktop.");
}

// ---- container status

TEST_F(DockerCLITest, StatusLinesAreDecodedOneByOneAndBadOnesSkipped) {
    // The lines show the decoding rules. CRLF endings and blank lines are accepted, and unknown
    // fields are ignored. "not json" and c, which lacks Status, are skipped. An empty Health stays
    // "", while a missing or null Health becomes nullopt. A line holding an array adds each of its
    // entries, giving a, b, d, e and f.
    env.setContainerStatusOutput(
        "qvrn-demo",
        R"j({"Name":"a","Service":"wordpress","State":"running","Status":"Up 5 minutes","Health":"","Extra":1})j"
        "\r\n\n"
        R"j({"Name":"b","Service":"mysql","State":"exited","Status":"Exited (0)"})j"
        "\n"
        "not json\n"
        R"j({"Name":"c","Service":"nginx","State":"running"})j"
        "\n"
        R"j({"Name":"d","Service":"php","State":"running","Status":"Up","Health":null})j"
        "\n"
        R"j([{"Name":"e","Service":"x","State":"running","Status":"Up"},{"Name":"f","Service":"y","State":"running","Status":"Up","Health":"starting"}])j");
    auto containers = docker.containerStatus(sitePath(), "qvrn-demo");
    ASSERT_EQ(containers.size(), 5u);
    EXPECT_EQ(containers[0].Name, "a");
    EXPECT_EQ(containers[0].Health, std::optional<std::string>(""));
    EXPECT_EQ(containers[1].Name, "b");
    EXPECT_EQ(containers[1].Health, std::nullopt);
    EXPECT_FALSE(containers[1].isRunning());
    EXPECT_EQ(containers[2].Name, "d");
    EXPECT_EQ(containers[2].Health, std::nullopt);
    EXPECT_EQ(containers[3].Name, "e");
    EXPECT_EQ(containers[4].Health, std::optional<std::string>("starting"));
}

TEST_F(DockerCLITest, OlderComposeArraysWithoutStatusAreReadFromTheirState) {
    // What compose 2.20 and earlier print: one array, no Status field.
    env.setContainerStatusOutput(
        "qvrn-demo",
        R"j([{"ID":"1","Name":"qvrn-demo-wordpress-1","Command":"x","Project":"qvrn-demo","Service":"wordpress",)j"
        R"j("State":"running","Health":"","ExitCode":0,"Publishers":[]},)j"
        R"j({"ID":"2","Name":"qvrn-demo-mysql-1","Service":"mysql","State":"exited","Health":"","ExitCode":1},)j"
        R"j({"ID":"3","Name":"bad","Service":"php","State":"running","Status":7}])j");
    // The entry whose Status is a number is dropped. The other two take their Status from State,
    // and a running one with no uptime text starts at the moment of fetching.
    auto containers = docker.containerStatus(sitePath(), "qvrn-demo");
    ASSERT_EQ(containers.size(), 2u);
    EXPECT_TRUE(containers[0].isRunning());
    EXPECT_EQ(containers[0].Status, "running");
    EXPECT_EQ(containers[0].startedAt(), containers[0].fetchedAt);
    EXPECT_FALSE(containers[1].isRunning());
    EXPECT_EQ(containers[1].Status, "exited");
}

TEST_F(DockerCLITest, FailedStatusGivesNoContainers) {
    env.setContainerStatusOutput("qvrn-demo", R"({"Name":"a","Service":"s","State":"running","Status":"Up"})");
    env.failDocker("ps", 1, "boom\n");
    // A failed ps gives an empty list rather than an error.
    EXPECT_TRUE(docker.containerStatus(sitePath(), "qvrn-demo").empty());
}

TEST(ContainerInfo, StartedAtAndDisplayName) {
    // startedAt is fetched minus the uptime read from the status text. For "Up 3 weeks" that is 3
    // × 604800 = 1,814,400 s, and a month counts as 30 days (2,592,000 s).
    const TimePoint fetched = std::chrono::system_clock::from_time_t(1'700'000'000);
    struct Case {
        std::string state;
        std::string status;
        std::optional<std::chrono::seconds> before;  // nullopt: no start time
    };
    // The cases show the rules. "a" or "Less than" give no number and mean zero, and "About"
    // before a number is skipped. A state other than running has no start time. "up" is found
    // mid-text in any case, with tabs and repeated blanks allowed. A unit joined to its number
    // ("5minutes") gives zero.
    const std::vector<Case> cases = {
        {"running", "Up 5 minutes", std::chrono::seconds(300)},
        {"running", "Up 2 Hours (healthy)", std::chrono::seconds(7200)},
        {"running", "Up About a minute", std::chrono::seconds(0)},
        {"running", "Up About 1 hour", std::chrono::seconds(3600)},
        {"running", "Up 3 weeks", std::chrono::seconds(3 * 604800)},
        {"running", "Up 2 months", std::chrono::seconds(2 * 2592000)},
        {"running", "Up Less than a second", std::chrono::seconds(0)},
        {"exited", "Up 5 minutes", std::nullopt},
        // An uptime beyond any real one is taken as unknown rather than overflowing.
        {"running", "Up 99999999999999999999999 days", std::chrono::seconds(0)},
        {"running", "Up 40 months", std::chrono::seconds(40 * 2592000)},
        {"running", "Restarting, up\t 7  Days ago", std::chrono::seconds(7 * 86400)},
        {"running", "Up About  3 seconds", std::chrono::seconds(3)},
        {"running", "Up 5minutes", std::chrono::seconds(0)},
        // Texts from outside of any length are read in one pass (a backtracking matcher
        // overflowed the stack on these).
        {"running", "Up " + std::string(200'000, ' ') + "x", std::chrono::seconds(0)},
        {"running", "Up " + std::string(200'000, '7') + " days", std::chrono::seconds(0)},
        {"running", std::string(100'000, 'u') + "Up 1 hour", std::chrono::seconds(3600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.substr(0, 40));
        // The fields are name, service, state, status, health and fetch time.
        ContainerInfo info{"n", "wordpress", c.state, c.status, std::nullopt, fetched};
        auto started = info.startedAt();
        if (c.before) {
            ASSERT_TRUE(started.has_value());
            EXPECT_EQ(fetched - *started, *c.before);
        } else {
            EXPECT_EQ(started, std::nullopt);
        }
    }
    // displayName capitalises the first letter of each blank-separated word and lowercases the
    // rest. A hyphen does not start a new word, so "db-server" becomes "Db-server".
    EXPECT_EQ((ContainerInfo{"n", "wordPRESS", "", "", {}, fetched}.displayName()), "Wordpress");
    EXPECT_EQ((ContainerInfo{"n", "my db-server", "", "", {}, fetched}.displayName()), "My Db-server");
}

// ---- SQL against the real server

class DockerSQLTest : public DockerCLITest {
protected:
    // The database name lets tests read tables directly through env.mysql, bypassing DockerCLI.
    DockerSQLTest() { database = env.startProject("qvrn-demo"); }
    std::string database;
};

TEST_F(DockerSQLTest, ImportQueryAndDumpRoundTripUtf8mb4) {
    const std::string text = "Gr\xC3\xBC\xC3\x9F\xC3\xA9 \xF0\x9F\x98\x80 it's \"quoted\"";
    std::string sqlFile = (env.root() / "import me.sql").string();
    // The \t and \n escapes in the SQL store a real tab and newline. querySQL's raw output returns
    // them unescaped, so row 1 reads as three apparent fields. The four-byte emoji needs the
    // utf8mb4 character set.
    writeFileAtomically(sqlFile,
                        "CREATE TABLE posts (id INT PRIMARY KEY, title TEXT) CHARACTER SET utf8mb4;\n"
                        "INSERT INTO posts VALUES (1, 'first\\tcol\\nline'), "
                        "(2, 'Gr\xC3\xBC\xC3\x9F\xC3\xA9 \xF0\x9F\x98\x80 it''s \"quoted\"');\n");
    docker.importSQLFile(sitePath(), "qvrn-demo", sqlFile);

    EXPECT_EQ(docker.querySQL(sitePath(), "qvrn-demo", "SELECT id, title FROM posts ORDER BY id"),
              "1\tfirst\tcol\nline\n2\t" + text + "\n");

    std::string dump = docker.dumpDatabase(sitePath(), "qvrn-demo");
    EXPECT_NE(dump.find("Gr\xC3\xBC\xC3\x9F\xC3\xA9 \xF0\x9F\x98\x80"), std::string::npos);

    fs::path dumpFile = env.root() / "dump.sql";
    docker.dumpDatabaseToFile(sitePath(), "qvrn-demo", dumpFile);
    EXPECT_EQ(readFile(dumpFile).find("CREATE TABLE `posts`") != std::string::npos, true);
    // The dump file is owner read and write only, even though it comes from a container.
    EXPECT_EQ(fs::status(dumpFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    env.startProject("qvrn-copy");
    // Importing the dump into a second project gives back the same text byte for byte.
    docker.importSQLFile(sitePath(), "qvrn-copy", dumpFile.string());
    EXPECT_EQ(docker.querySQL(sitePath(), "qvrn-copy", "SELECT title FROM posts WHERE id = 2"), text + "\n");
}

TEST_F(DockerSQLTest, SqlLargerThanOneArgumentCanHoldGoesThrough) {
    // 300 × 1024 = 307,200 characters, which is the length the final query must report for the
    // whole statement.
    std::string big(300 * 1024, 'x');
    docker.querySQL(sitePath(), "qvrn-demo", "CREATE TABLE big (v LONGTEXT)");
    docker.querySQL(sitePath(), "qvrn-demo", "INSERT INTO big VALUES ('" + big + "')");
    EXPECT_EQ(docker.querySQL(sitePath(), "qvrn-demo", "SELECT LENGTH(v) FROM big"), "307200\n");
}

TEST_F(DockerSQLTest, MissingSqlFileIsAnErrorAndRunsNothing) {
    env.clearDockerCalls();
    // Both a missing file and a folder give commandFailed without any docker call.
    for (const std::string& path : {(env.root() / "missing.sql").string(), env.root().string()}) {
        try {
            docker.importSQLFile(sitePath(), "qvrn-demo", path);
            FAIL() << "expected a DockerError for " << path;
        } catch (const DockerError& error) {
            EXPECT_EQ(error.errorCase(), DockerError::Case::commandFailed);
        }
    }
    EXPECT_TRUE(env.dockerCalls().empty());
}

TEST_F(DockerSQLTest, AClientEchoingAHugeStatementGivesABoundedError) {
    // The client quotes the failing statement; one of a gigabyte made a message as large.
    const std::string sqlFile = (env.root() / "big.sql").string();
    writeFileAtomically(sqlFile, "SELECT 1;\n");
    // 4u << 20 is 4,194,304 characters of echoed statement. The error keeps the start of the text
    // but holds at most 64 KiB.
    env.failDocker("exec-mysql", 1, "ERROR 1064 (42000) at line 1: near '" + std::string(4u << 20, 'x') + "'\n", 1);
    try {
        docker.importSQLFile(sitePath(), "qvrn-demo", sqlFile);
        FAIL() << "expected a DockerError";
    } catch (const DockerError& error) {
        EXPECT_TRUE(error.output().starts_with("ERROR 1064 (42000) at line 1: near 'xxx"));
        EXPECT_LE(error.output().size(), 64u * 1024);
    }
}

TEST_F(DockerSQLTest, FailingSqlThrowsFromQueryAndIsReturnedFromExec) {
    try {
        docker.querySQL(sitePath(), "qvrn-demo", "SELECT * FROM no_such_table");
        FAIL() << "expected a DockerError";
    } catch (const DockerError& error) {
        EXPECT_NE(error.output().find("no_such_table"), std::string::npos) << error.output();
    }
    // execSQL returns the failure with its standard error instead of throwing, and an empty
    // statement succeeds.
    ShellResult result = docker.execSQL(sitePath(), "qvrn-demo", "SELECT * FROM no_such_table");
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.stderr.find("no_such_table"), std::string::npos);

    EXPECT_TRUE(docker.execSQL(sitePath(), "qvrn-demo", "").succeeded());
}

TEST_F(DockerSQLTest, FailedDumpLeavesNoFile) {
    env.failDocker("exec-mysql", 2, "mysqldump: Got error: 1045\n");
    fs::path dumpFile = env.root() / "dump.sql";
    // A failed dump leaves no file, partial or otherwise.
    EXPECT_THROW(docker.dumpDatabaseToFile(sitePath(), "qvrn-demo", dumpFile), DockerError);
    EXPECT_FALSE(fs::exists(dumpFile));
}

// ---- WP-CLI

TEST_F(DockerCLITest, WPCLIRunsInThePHPServiceOfTheWebServer) {
    // The apache layout runs WP-CLI in the wordpress service, and the nginx layout runs it in php.
    env.startProject("qvrn-apache", {"wordpress", "mysql"});
    env.startProject("qvrn-nginx", {"nginx", "php", "mysql"});
    env.setWPCLIResponse("option get blogname", "My Site\n");
    docker.setWPCLIUser({1000, 1001});

    ShellResult apache = docker.runWPCLI(sitePath(), "qvrn-apache", "option get blogname", WebServer::apache);
    EXPECT_TRUE(apache.succeeded()) << apache.stderr;
    EXPECT_EQ(apache.stdout, "My Site\n");
    ShellResult nginx = docker.runWPCLI(sitePath(), "qvrn-nginx", "post list --title='it''s'", WebServer::nginx);
    EXPECT_TRUE(nginx.succeeded()) << nginx.stderr;

    // Each run makes two calls: the install script as root, then the command as the configured
    // uid:gid with HOME=/tmp. Index 7 of an install call is the service name.
    auto calls = env.dockerCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].argv, (Args{"compose", "-p", "qvrn-apache", "exec", "-T", "-u", "root", "wordpress", "sh", "-c",
                                   DockerCLI::wpCLIInstallScript()}));
    EXPECT_EQ(calls[1].argv,
              (Args{"compose", "-p", "qvrn-apache", "exec", "-T", "-u", "1000:1001", "-e", "HOME=/tmp", "wordpress",
                    "sh", "-c", "wp --allow-root --path=/var/www/html option get blogname"}));
    EXPECT_EQ(calls[2].argv[7], "php");
    // The command text is appended after the fixed wp prefix without any further quoting.
    EXPECT_EQ(calls[3].argv.back(), "wp --allow-root --path=/var/www/html post list --title='it''s'");
}

TEST_F(DockerCLITest, WPCLIInstallChecksThePinnedDownloadBeforeItRuns) {
    const std::string script = DockerCLI::wpCLIInstallScript();
    // The script does nothing when wp already exists. Otherwise it downloads the pinned release,
    // and the SHA-512 check must come before the move into /usr/local/bin.
    EXPECT_EQ(script.find("command -v wp >/dev/null 2>&1 || "), 0u);
    EXPECT_NE(script.find(std::string("curl -fsSL -o \"$t\" ") + std::string(pinnedWPCLIRelease.url)),
              std::string::npos);
    std::size_t check = script.find(std::string(pinnedWPCLIRelease.sha512) + "  $t\" | sha512sum -c -");
    std::size_t move = script.find("mv \"$t\" /usr/local/bin/wp");
    ASSERT_NE(check, std::string::npos);
    ASSERT_NE(move, std::string::npos);
    EXPECT_LT(check, move);
    EXPECT_NE(script.find("echo 'Failed to install WP-CLI in the php container.' >&2; exit 127;"), std::string::npos);
}

TEST_F(DockerCLITest, FailedWPCLIInstallGivesStatus127WithoutThrowing) {
    env.startProject("qvrn-apache");
    env.failDocker("wp-install", 0, "");
    env.clearDockerCalls();
    // A failed install reports status 127 with the script's message instead of throwing, and only
    // the install call is recorded.
    ShellResult result = docker.runWPCLI(sitePath(), "qvrn-apache", "plugin list", WebServer::apache);
    EXPECT_EQ(result.exitCode, 127);
    EXPECT_EQ(result.stderr, "Failed to install WP-CLI in the php container.\n");
    EXPECT_EQ(env.dockerCalls().size(), 1u);  // the command itself never ran
}

// ---- logs

TEST_F(DockerCLITest, LogStreamDeliversCharactersWholeUntilCancelled) {
    auto stream = docker.logs(sitePath(), "qvrn-demo");
    std::string seen;
    // Chunks are read until the 200 line arrives. The two-byte é must reach the text whole within
    // that line.
    while (seen.find("200\n") == std::string::npos) {
        auto chunk = stream->next();
        ASSERT_TRUE(chunk.has_value()) << seen;
        seen += *chunk;
    }
    EXPECT_NE(seen.find("GET /caf\xC3\xA9 200\n"), std::string::npos);
    // After cancel, the stream yields no more chunks. The recorded call follows the logs starting
    // from the last 100 lines.
    stream->cancel();
    EXPECT_EQ(stream->next(), std::nullopt);
    EXPECT_EQ(lastCall(), (Args{"compose", "-p", "qvrn-demo", "logs", "-f", "--tail", "100"}));
}

// ---- the compose file's password and quoting

TEST_F(DockerCLITest, MySQLPasswordIsTheFirstValueAfterExactlyOneBlank) {
    struct Case {
        std::string compose;
        std::optional<std::string> password;
    };
    // The key must be followed by exactly one blank. A line with two blanks does not match, so a
    // later matching line is used instead. The value ends at the next blank and keeps any quotes.
    const std::vector<Case> cases = {
        {"      MYSQL_ROOT_PASSWORD: root1\n      MYSQL_PASSWORD: abcDEF123\n", "abcDEF123"},
        {"MYSQL_PASSWORD:  two\nMYSQL_PASSWORD: later\n", "later"},
        {"MYSQL_PASSWORD:  two\n", std::nullopt},
        {"MYSQL_PASSWORD: \"quoted\" trailing\n", "\"quoted\""},
        {"MYSQL_USER: wordpress\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compose);
        writeFileAtomically(site / "docker-compose.yml", c.compose);
        if (c.password) {
            EXPECT_EQ(docker.readMySQLPassword(sitePath()), *c.password);
        } else {
            try {
                docker.readMySQLPassword(sitePath());
                ADD_FAILURE() << "expected a DockerError";
            } catch (const DockerError& error) {
                // No matching line gives a DockerError with this fixed output.
                EXPECT_EQ(error.output(), "Could not read MySQL password from docker-compose.yml");
            }
        }
    }
    fs::remove(site / "docker-compose.yml");
    // A missing compose file surfaces as std::system_error rather than DockerError.
    EXPECT_THROW(docker.readMySQLPassword(sitePath()), std::system_error);
}

TEST(DockerCLIQuoting, SingleQuotesAreEscapedForPosixShells) {
    // The text is wrapped in single quotes, and each inner quote becomes '\'' (close, escaped
    // quote, reopen). An empty string becomes ''.
    EXPECT_EQ(DockerCLI::shellQuote("it's"), "'it'\\''s'");
    EXPECT_EQ(DockerCLI::shellQuote(""), "''");
}

}  // namespace
}  // namespace qvrn
