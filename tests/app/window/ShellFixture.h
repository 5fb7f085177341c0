#pragma once

#include "AppTestSupport.h"
#include "runtime/AppState.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QWidget>

namespace qvrn::test {

// An AppState over a scripted lifecycle and Docker layer, with a store in a fresh folder
// and a record of the addresses it would open.
class ShellFixture : public ::testing::Test {
protected:
    ShellFixture()
        : store(std::make_shared<SiteStore>(folder.path())),
          lifecycle(std::make_shared<ScriptedLifecycle>(docker)),
          state(store, lifecycle, sharedDocker) {
        state.setUrlOpener([this](const QUrl& url) {
            opened.push_back(url.toString());
            return true;
        });
    }

    Site addSite(const std::string& name, std::int64_t port, WebServer server = WebServer::apache,
                 PHPVersion php = PHPVersion::php83) {
        Site site = Site::make(name, php, server, port, port + 1, port + 2);
        store->add(site);
        return site;
    }

    // Runs a Docker check to its end with Docker answering as `running` says.
    void checkDocker(bool running) {
        docker.setRunning(running);
        bool done = false;
        state.checkDocker([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    TestFolder folder{"shell"};
    std::shared_ptr<ScriptedDocker> sharedDocker = std::make_shared<ScriptedDocker>();
    ScriptedDocker& docker = *sharedDocker;
    std::shared_ptr<SiteStore> store;
    std::shared_ptr<ScriptedLifecycle> lifecycle;
    AppState state;
    std::vector<QString> opened;
};

// The texts of every visible label below `root`.
inline QStringList visibleTexts(const QWidget* root) {
    QStringList texts;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root->window()) && !label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

}  // namespace qvrn::test
