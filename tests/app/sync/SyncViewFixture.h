#pragma once

// A connected site for the sync views' tests: a temporary home and data folder, the fake
// docker with a database on the private MariaDB, the fake plugin server as the remote, the
// API key in the Secret Service of the test session, and the application state over them.

#include "AppTestSupport.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"
#include "runtime/AppState.h"
#include "site/DockerCLI.h"
#include "site/KeychainError.h"
#include "site/KeychainHelper.h"
#include "site/ShellRunner.h"
#include "site/SiteLifecycle.h"
#include "site/SiteStore.h"
#include "support/FakePluginServer.h"
#include "support/TestEnvironment.h"
#include "sync/SyncHistoryStore.h"
#include "sync/SyncProgress.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace qvrn::test {

class SyncViewFixture : public ::testing::Test {
protected:
    SyncViewFixture() { Paths::setCurrent(env.paths()); }
    ~SyncViewFixture() override {
        for (const std::string& account : accounts) {
            try {
                KeychainHelper::remove(account);
            } catch (const KeychainError&) {
            }
        }
        Paths::setCurrent(Paths::fromEnvironment());
    }

    // A fresh account name, removed from the Secret Service after the test (tests run in
    // parallel against one keyring).
    std::string newAccount() {
        accounts.push_back("qvrn-sync-views-" + makeUuid());
        return accounts.back();
    }

    // A stored site connected to the fake plugin, with its key saved, its folder made and
    // its compose project up with a database.
    Site addConnectedSite(RemoteEnvironment environment = RemoteEnvironment::staging, const std::string& name = "Demo",
                          std::int64_t httpPort = 8080) {
        Site site = Site::make(name, PHPVersion::php83, WebServer::apache, httpPort, httpPort + 1, httpPort + 2);
        site.remoteSyncConfig = RemoteSyncConfig{server.remoteUrl(), newAccount(), environment};
        KeychainHelper::save(server.apiKey(), site.remoteSyncConfig->apiKeyRef);
        std::filesystem::create_directories(site.wpContentPath());
        database = env.startProject(site.composeProjectName());
        store->add(site);
        return site;
    }

    std::filesystem::path writeLocal(const Site& site, const std::string& relative, const std::string& bytes) const {
        const auto file = site.wpContentPath() / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    static std::vector<std::string> messages(const SyncProgress& progress) {
        std::vector<std::string> out;
        for (const auto& line : progress.logs()) out.push_back(line.substr(line.find("] ") + 2));
        return out;
    }

    static std::vector<SyncHistoryEntry> history(const Site& site) { return SyncHistoryStore::shared().entries(site); }

    TestEnvironment env;
    FakePluginServer server;
    std::shared_ptr<DockerCLI> sharedDocker = std::make_shared<DockerCLI>(ShellRunner::shared(), env.dockerPath(), "");
    DockerCLI& docker = *sharedDocker;
    std::shared_ptr<SiteStore> store = std::make_shared<SiteStore>(env.dataFolder());
    std::shared_ptr<ScriptedLifecycle> lifecycle = std::make_shared<ScriptedLifecycle>(docker);
    AppState appState{store, lifecycle, sharedDocker};
    std::string database;
    std::vector<std::string> accounts;
};

}  // namespace qvrn::test
