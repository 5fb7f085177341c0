/*
 * Sets up each test's site and its database: the constructor points Paths at the environment's
 * folders before making the site, starts its compose project and keeps the database name; the
 * destructor restores the paths.
 */
#include "support/SiteDatabaseTest.h"

#include "platform/Paths.h"

#include <filesystem>

namespace qvrn::test {

// env is declared first, so dockerPath() is ready here, and runner is built before docker, which
// takes it.
SiteDatabaseTest::SiteDatabaseTest() : runner("/bin/sh", {"-c"}), docker(runner, env.dockerPath(), "") {
    Paths::setCurrent(env.paths());
    site = Site::make("Demo", PHPVersion::php83, WebServer::apache, 8080, 8443, 33060);
    std::filesystem::create_directories(site.path());
    database = env.startProject(site.composeProjectName());
}

SiteDatabaseTest::~SiteDatabaseTest() { Paths::setCurrent(Paths::fromEnvironment()); }

std::vector<std::string> SiteDatabaseTest::log() const {
    std::vector<std::string> lines;
    for (const auto& line : progress.logs()) lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
}

}  // namespace qvrn::test
