#include "transfer/SwapReplay.h"

#include "site/DockerCLI.h"
#include "site/DockerError.h"
#include "support/SiteDatabaseTest.h"
#include "support/SwapKillPoints.h"
#include "support/TestEnvironment.h"
#include "transfer/DatabaseSwap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <regex>

namespace qvrn {
namespace {

class SwapReplayTest : public test::SiteDatabaseTest {
protected:
    SwapReplayTest() {
        account = docker.querySQL(site.path().string(), site.composeProjectName(), "SELECT CURRENT_USER()");
        account.pop_back();
        const std::size_t at = account.rfind('@');
        scope = {database, fresh, DatabaseSwap::importUser(database),
                 "`" + account.substr(0, at) + "`@`" + account.substr(at + 1) + "`",
                 env.mysql("", "SELECT DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" +
                                   database + "'")};
        scope.collation.pop_back();
        // As the swap makes it, and the account the dump runs as there.
        env.mysql("", "CREATE DATABASE `" + fresh + "` COLLATE " + scope.collation + ";\nCREATE USER " +
                          DatabaseSwap::importAccount(database) + ";\nGRANT ALL ON `" + fresh + "`.* TO " +
                          DatabaseSwap::importAccount(database));
    }
    // Views, routines and triggers made in the scratch database as the import's account
    // makes them there.
    void inFresh(const std::string& sql) const {
        env.mysql(fresh, std::regex_replace(sql, std::regex("CREATE "),
                                            "CREATE DEFINER=`" + scope.importUser + "`@`localhost` "));
    }
    std::size_t clientRuns() const {
        const auto calls = env.dockerCalls();
        return std::ranges::count_if(calls, [](const test::FakeDockerCall& call) {
            return std::ranges::find(call.argv, "exec") != call.argv.end();
        });
    }

    std::string fresh = env.databaseName("qvrn-fresh");
    std::string account;  // the site's, as CURRENT_USER() names it
    SwapReplay::Scope scope;
    SwapReplay replay{docker, site.path().string(), site.composeProjectName()};
};

// However many objects there are, they are read in two client runs and made in one, each as
// the scratch database has it.
TEST_F(SwapReplayTest, EveryObjectIsReadInTwoClientRunsAndMadeInOne) {
    const std::string table = "TABLE wp_t (id int PRIMARY KEY, v varchar(20));\n";
    sql("CREATE " + table);
    env.mysql(fresh, "CREATE " + table);
    std::string objects = "DELIMITER ;;\n";
    for (int n = 0; n < 10; ++n) {
        const std::string i = std::to_string(n);
        objects += "CREATE VIEW wp_v" + i + " AS SELECT id + " + i + " AS id FROM wp_t;;\n";
        objects += "CREATE PROCEDURE wp_p" + i + "(IN a int) BEGIN SELECT a + " + i + "; END;;\n";
        if (n < 5) {
            objects += "CREATE FUNCTION wp_f" + i + "(a int) RETURNS int DETERMINISTIC RETURN a * " + i + ";;\n";
            objects += "CREATE TRIGGER wp_t" + i + " BEFORE INSERT ON wp_t FOR EACH ROW SET NEW.v = CONCAT(NEW.v, '" +
                       i + "');;\n";
        }
    }
    inFresh(objects + "DELIMITER ;\n");

    env.clearDockerCalls();
    const SwapReplay::Objects read = replay.collect(scope);
    EXPECT_EQ(clientRuns(), 2u);
    EXPECT_EQ(read.creations.size(), 30u);
    // Taken off the scratch tables, which cannot change database with them.
    EXPECT_EQ(env.mysql(fresh, "SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE()"),
              "0\n");
    replay.save(read);
    ASSERT_TRUE(replay.pending());

    env.clearDockerCalls();
    const SwapReplay::Outcome outcome = replay.run();
    EXPECT_EQ(clientRuns(), 1u);
    EXPECT_EQ(outcome.created, 30u);
    EXPECT_TRUE(outcome.refused.empty());
    EXPECT_FALSE(replay.pending());
    std::vector<std::string> names;
    for (const SwapReplay::Creation& creation : read.creations) names.push_back(creation.name + "\n");
    std::ranges::sort(names);
    EXPECT_EQ(test::replayedObjects(env, database), std::accumulate(names.begin(), names.end(), std::string()));
    EXPECT_EQ(test::definers(env, database), account + "\n");
}

// A view on a view is made once the other is; what the server will not make at all is named
// with its words, and the rest is made.
TEST_F(SwapReplayTest, WhatTheServerRefusesIsNamedWithItsWordsAndTheRestIsMade) {
    sql("CREATE TABLE wp_base (id int);");
    env.mysql(fresh, "CREATE TABLE wp_base (id int);\nCREATE TABLE ghost (id int);\nCREATE TABLE tgone (x int);");
    // Listed by name, each before the one it reads.
    inFresh(
        "CREATE VIEW v_c AS SELECT id FROM wp_base;\nCREATE VIEW v_b AS SELECT id FROM v_c;\n"
        "CREATE VIEW v_a AS SELECT id FROM v_b;\nCREATE VIEW v_broken AS SELECT x FROM tgone;\n"
        "CREATE TRIGGER t_gone BEFORE INSERT ON ghost FOR EACH ROW SET NEW.id = 1;\n");
    env.mysql(fresh, "DROP TABLE tgone");
    replay.save(replay.collect(scope));

    const SwapReplay::Outcome outcome = replay.run();

    EXPECT_EQ(outcome.created, 3u);
    EXPECT_EQ(SwapReplay::describe(outcome.refused),
              "the trigger t_gone (ERROR 1146 (42S02): Table '" + database +
                  ".ghost' doesn't exist); the view v_broken (ERROR 1146 (42S02): Table '" + database +
                  ".tgone' doesn't exist)");
    EXPECT_EQ(sql("SELECT TABLE_NAME FROM information_schema.VIEWS WHERE TABLE_SCHEMA = DATABASE() ORDER BY 1"),
              "v_a\nv_b\nv_c\n");
    EXPECT_FALSE(replay.pending());
}

// A client that did not run, or lost its server, is no refusal: the file stays for the next
// run, which makes everything.
TEST_F(SwapReplayTest, AClientThatDidNotRunLeavesEverythingForTheNextRun) {
    env.mysql(fresh, "CREATE TABLE wp_t (id int);");
    sql("CREATE TABLE wp_t (id int);");
    inFresh(
        "CREATE VIEW wp_v AS SELECT id FROM wp_t;\n"
        "CREATE TRIGGER wp_t_mark BEFORE INSERT ON wp_t FOR EACH ROW SET NEW.id = NEW.id + 1;\n");
    const SwapReplay::Objects read = replay.collect(scope);
    for (const std::string& failure : {
             std::string("ERROR 2002 (HY000): Can't connect to local server through socket '/run/mysqld.sock' (2)\n"),
             std::string("ERROR 2013 (HY000) at line 9: Lost connection to server during query\n"),
             std::string("Error response from daemon: container 5e1f is not running\n"),
         }) {
        SCOPED_TRACE(failure);
        replay.save(read);
        env.failDocker("exec-mysql-client", 1, failure, 1);
        try {
            replay.run();
            FAIL() << "ran";
        } catch (const DockerError& error) {
            EXPECT_EQ(error.output(), failure);
        }
        EXPECT_TRUE(replay.pending());

        const SwapReplay::Outcome outcome = replay.run();
        EXPECT_EQ(outcome.created, 2u);
        EXPECT_TRUE(outcome.refused.empty());
        EXPECT_FALSE(replay.pending());
    }
}

}  // namespace
}  // namespace qvrn
