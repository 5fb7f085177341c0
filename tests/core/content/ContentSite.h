#pragma once

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "site/DockerCLI.h"
#include "site/ShellRunner.h"
#include "site/Site.h"

#include "support/TestEnvironment.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace qvrn::test {

// A local site "Demo" (http://localhost:8080, https://localhost:8443) whose database holds
// the WordPress content fixture. Its SQL goes through the fake docker wrapped so that every
// client session starts in the strict mode of a stock MySQL 8 server, five hours east of UTC.
class ContentSite {
public:
    ContentSite() {
        Paths::setCurrent(env.paths());
        site = Site::make("Demo", PHPVersion::php83, WebServer::apache, 8080, 8443, 3306);
        std::filesystem::create_directories(site.path());
        writeFileAtomically(site.path() / "docker-compose.yml",
                            "services:\n  mysql:\n    environment:\n      MYSQL_PASSWORD: secret\n");
        env.startProject(site.composeProjectName());
        database = env.databaseName(site.composeProjectName());
        sql(fixture("wordpress-content.sql"));

        const auto wrapper = env.root() / "strict-bin" / "docker";
        std::filesystem::create_directories(wrapper.parent_path());
        writeFileAtomically(wrapper,
                            "#!/bin/sh\nexec /usr/bin/python3 '" QVRN_TEST_FAKES_DIR "/strict-sql-docker' '" +
                                env.dockerPath() + "' \"$@\"\n",
                            0755);
        docker = std::make_unique<DockerCLI>(ShellRunner::shared(), wrapper.string(), "");
    }

    // Runs SQL on the site's database directly, for arranging and checking.
    std::string sql(const std::string& text) const { return env.mysql(database, text); }

    static std::string fixture(const std::string& name) {
        std::ifstream file(std::string(QVRN_TEST_FIXTURES_DIR) + "/" + name, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        return bytes.str();
    }

    // How many SQL batches reached the mysql service so far.
    std::size_t sqlCalls() const {
        std::size_t count = 0;
        for (const auto& call : env.dockerCalls()) {
            for (const auto& arg : call.argv) {
                if (arg == "mysql") {
                    ++count;
                    break;
                }
            }
        }
        return count;
    }

    TestEnvironment env;
    Site site;
    std::string database;
    std::unique_ptr<DockerCLI> docker;
};

}  // namespace qvrn::test
