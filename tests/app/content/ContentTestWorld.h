/*
 * Sets up one local site with a remote connection, either for browsing content or for drift
 * checks, and tears it all down in the right order. The constructor builds the shared objects in
 * member order, then sets the current paths, makes the site "Demo", points its remote config at
 * the fake plugin server and stores that server's API key under a per-world account. If asked, it
 * also starts the compose project and loads the content fixture into its database, and only then
 * adds the site to the store. The destructor drains pooled work, removes the key and restores the
 * environment's paths.
 */
#pragma once

// One local site "Demo" on the fake docker with the WordPress content fixture in its
// database (on the private MariaDB), connected to a fake plugin server whose API key is in
// the test session's keyring, and the AppState that the views take.

#include "AppTestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"
#include "runtime/AppState.h"
#include "site/DockerCLI.h"
#include "site/KeychainHelper.h"
#include "site/ShellRunner.h"
#include "site/Site.h"
#include "site/SiteLifecycle.h"
#include "site/SiteStore.h"
#include "support/FakePluginServer.h"
#include "support/TestEnvironment.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace qvrn::test {

class ContentTestWorld {
public:
    // Tests that compare files only pass false for withDatabase, which skips starting the project
    // and loading the fixture; database then stays unset and sql() has no database of its own to
    // target.
    explicit ContentTestWorld(RemoteEnvironment environment = RemoteEnvironment::staging, bool withDatabase = true)
        : sharedDocker(std::make_shared<DockerCLI>(ShellRunner::shared(), env.dockerPath(), "")),
          docker(*sharedDocker),
          store(std::make_shared<SiteStore>(env.dataFolder())),
          lifecycle(std::make_shared<SiteLifecycle>(docker, env.paths())),
          state(store, lifecycle, sharedDocker) {
        // Set before the site is made and its folders are written, and put back to the
        // environment's paths in the destructor.
        Paths::setCurrent(env.paths());
        site = Site::make("Demo", PHPVersion::php83, WebServer::apache, 8080, 8443, 3306);
        // A fresh UUID after the server URL gives each world its own keychain account, so worlds
        // never share or clobber each other's saved key.
        account = server.remoteUrl() + "#" + systemUuidSource()();
        site.remoteSyncConfig = RemoteSyncConfig{server.remoteUrl(), account, environment};
        // Tests can remove this entry to see the missing-key path; the destructor then tolerates
        // its absence.
        KeychainHelper::save(server.apiKey(), account);
        std::filesystem::create_directories(site.wpContentPath());
        // The site folder gets a compose file with a mysql password entry before anything reads
        // the site.
        writeFileAtomically(site.path() / "docker-compose.yml",
                            "services:\n  mysql:\n    environment:\n      MYSQL_PASSWORD: secret\n");
        if (withDatabase) {
            env.startProject(site.composeProjectName());
            database = env.databaseName(site.composeProjectName());
            env.mysql(database, fixture("wordpress-content.sql"));
        }
        // The site is stored last, after its folders, compose file and optional database exist.
        store->add(site);
    }
    ~ContentTestWorld() {
        // Work still on the pool uses this world's state, lifecycle and folders.
        drainWorkPool();
        // A destructor must not throw, and the entry may already be gone, as after
        // NoKeyOrNoConnectionSendsNothing, so any failure here is swallowed.
        try {
            KeychainHelper::remove(account);
        } catch (...) {
        }
        Paths::setCurrent(Paths::fromEnvironment());
    }

    // Reads the whole fixture as raw bytes from QVRN_TEST_FIXTURES_DIR, for example
    // "wordpress-content.sql" piped into mysql by the constructor.
    static std::string fixture(const std::string& name) {
        std::ifstream file(std::string(QVRN_TEST_FIXTURES_DIR) + "/" + name, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        return bytes.str();
    }

    // A remote content item as the plugin stores it.
    static nlohmann::json remoteItem(std::int64_t id, const std::string& type, const std::string& title,
                                     const std::string& slug, const std::string& modifiedGMT,
                                     const std::string& status = "publish") {
        // ID goes out as a string, and one timestamp fills all four date fields, so modified and
        // created times agree in both local and GMT form; meta and terms stay empty.
        return {{"version", 1},
                {"site_url", ""},
                {"post",
                 {{"ID", std::to_string(id)},
                  {"post_type", type},
                  {"post_title", title},
                  {"post_name", slug},
                  {"post_status", status},
                  {"post_modified", modifiedGMT},
                  {"post_modified_gmt", modifiedGMT},
                  {"post_date", modifiedGMT},
                  {"post_date_gmt", modifiedGMT}}},
                {"meta", nlohmann::json::array()},
                {"terms", nlohmann::json::array()}};
    }

    std::string sql(const std::string& text) const { return env.mysql(database, text); }

    // Declared first because members are built in declaration order and the initializer list
    // already calls env.dockerPath(), env.dataFolder() and env.paths().
    TestEnvironment env;
    FakePluginServer server;
    std::shared_ptr<DockerCLI> sharedDocker;
    // Bound to the object that sharedDocker owns, so it is valid only because sharedDocker is
    // declared, and so built, just above it.
    DockerCLI& docker;
    std::shared_ptr<SiteStore> store;
    std::shared_ptr<SiteLifecycle> lifecycle;
    // Declared after store, lifecycle and sharedDocker, from which it is built.
    AppState state;
    Site site;
    std::string account;
    std::string database;
};

}  // namespace qvrn::test
