#pragma once

#include "site/DockerCLI.h"
#include "site/ShellRunner.h"
#include "site/Site.h"
#include "support/TestEnvironment.h"
#include "sync/SyncProgress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvrn::test {

// A site whose database runs on the test server behind the fake docker, with the
// container's accounts, and the progress its operations log to.
class SiteDatabaseTest : public ::testing::Test {
protected:
    SiteDatabaseTest();
    ~SiteDatabaseTest() override;

    // Runs `query` in the site's database straight on the test server, not through the fake
    // docker: for arranging and checking data.
    std::string sql(const std::string& query) const { return env.mysql(database, query); }
    // The lines logged so far, without their times.
    std::vector<std::string> log() const;

    TestEnvironment env;
    ShellRunner runner;
    DockerCLI docker;
    SyncProgress progress;
    Site site;
    std::string database;
};

}  // namespace qvrn::test
