#include "SiteTestSupport.h"
#include "panels/site/WPCLIPanelController.h"
#include "panels/site/WPCLIPanelView.h"
#include "runtime/AppState.h"
#include "runtime/WPCLIHistoryStore.h"
#include "support/TestEnvironment.h"
#include "support/TestFolder.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>
#include <gtest/gtest.h>

#include <unistd.h>

namespace qvrn {
namespace {

using test::waitUntil;

template <class Docker>
class PanelFixture : public ::testing::Test {
protected:
    PanelFixture() : store(std::make_shared<SiteStore>(folder.path())) {}

    void makeState(const std::shared_ptr<Docker>& docker) {
        lifecycle = std::make_shared<test::ScriptedLifecycle>(*docker);
        state = std::make_unique<AppState>(store, lifecycle, docker);
    }
    Site addSite(const std::string& name, WebServer server) {
        Site site = Site::make(name, PHPVersion::php83, server, 8080, 4430, 33060);
        store->add(site);
        state->setSiteStatus(site.id, SiteStatus::running);
        return site;
    }
    void run(WPCLIPanelController& panel, const QString& command) {
        panel.setCommand(command);
        panel.runCommand();
        ASSERT_TRUE(waitUntil([&] { return !panel.isRunning(); }));
    }

    test::TestFolder folder{"wpcli"};
    std::shared_ptr<SiteStore> store;
    std::shared_ptr<test::ScriptedLifecycle> lifecycle;
    std::unique_ptr<AppState> state;
};

class WPCLIHeldTest : public PanelFixture<test::HeldDocker> {
protected:
    WPCLIHeldTest() {
        makeState(sharedDocker);
        site = addSite("Blog", WebServer::apache);
    }
    std::shared_ptr<test::HeldDocker> sharedDocker = std::make_shared<test::HeldDocker>();
    test::HeldDocker& docker = *sharedDocker;
    Site site;
};

class WPCLIFakeDockerTest : public PanelFixture<DockerCLI> {
protected:
    WPCLIFakeDockerTest() {
        Paths::setCurrent(env.paths());
        makeState(sharedDocker);
    }
    test::TestEnvironment env;
    std::shared_ptr<DockerCLI> sharedDocker = std::make_shared<DockerCLI>(ShellRunner::shared(), env.dockerPath(), "");
    DockerCLI& docker = *sharedDocker;
};

TEST_F(WPCLIFakeDockerTest, RunsInTheServiceOfTheSitesWebServerAsTheDesktopUser) {
    struct Case {
        std::string name;
        WebServer server;
        std::string service;
    };
    const std::string user = std::to_string(::getuid()) + ":" + std::to_string(::getgid());
    for (const Case& c :
         {Case{"Apache Blog", WebServer::apache, "wordpress"}, Case{"Nginx Shop", WebServer::nginx, "php"}}) {
        const Site site = addSite(c.name, c.server);
        std::filesystem::create_directories(site.path());
        env.startProject(site.composeProjectName(), {c.service});
        env.setWPCLIResponse("post list --title='it''s' | head -1", "ID\n", "", 0);
        WPCLIPanelController panel(*state, site);
        run(panel, "  post list --title='it''s' | head -1\t");
        ASSERT_TRUE(panel.output().has_value());
        EXPECT_EQ(panel.output()->stdout, "ID\n") << c.name << ": " << panel.output()->stderr;
        EXPECT_EQ(panel.output()->exitCode, 0);
        EXPECT_EQ(panel.lastCommand(), "post list --title='it''s' | head -1");
        EXPECT_EQ(panel.command(), "  post list --title='it''s' | head -1\t");  // the field keeps what was typed
        EXPECT_EQ(panel.history().front(), panel.lastCommand());

        const auto calls = env.dockerCalls();
        ASSERT_FALSE(calls.empty());
        const std::vector<std::string> expected{
            "compose",
            "-p",
            site.composeProjectName(),
            "exec",
            "-T",
            "-u",
            user,
            "-e",
            "HOME=/tmp",
            c.service,
            "sh",
            "-c",
            "wp --allow-root --path=/var/www/html post list --title='it''s' | head -1"};
        EXPECT_EQ(calls.back().argv, expected) << c.name;
        EXPECT_EQ(calls.back().cwd, site.path().string());
    }
}

TEST_F(WPCLIFakeDockerTest, AFailedInstallShowsItsMessageAndStatus) {
    const Site site = addSite("Blog", WebServer::apache);
    std::filesystem::create_directories(site.path());
    env.startProject(site.composeProjectName(), {"wordpress"});
    env.failDocker("wp-install", 0, "");
    WPCLIPanelController panel(*state, site);
    run(panel, "plugin list");
    ASSERT_TRUE(panel.output().has_value());
    EXPECT_EQ(panel.output()->exitCode, 127);
    EXPECT_NE(panel.output()->stderr.find("Failed to install WP-CLI in the php container."), std::string::npos);
    EXPECT_EQ(panel.history(), QStringList{"plugin list"});  // a result, whatever its status, is history
}

TEST_F(WPCLIHeldTest, InteractiveCommandsAreRefusedWithTheTerminalHint) {
    struct Case {
        QString typed;
        std::optional<QString> refused;
    };
    const std::vector<Case> cases{
        {"shell", "shell"},
        {"shell --basic", "shell"},
        {"db cli", "db cli"},
        {"db cli --database=x", "db cli"},
        {"cli cmd-dump", "cli cmd-dump"},
        {"--path=/x shell", "shell"},
        {"--skip-plugins --user=admin db cli", "db cli"},
        {"shellx", std::nullopt},
        {"db", std::nullopt},
        {"db  cli", std::nullopt},
        {"shell\tx", std::nullopt},
        {"Shell", std::nullopt},
        {"--path=/x", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WPCLIPanelController::interactiveCommand(c.typed), c.refused) << c.typed.toStdString();
    }

    WPCLIPanelController panel(*state, site);
    panel.setCommand("db cli --database=x");
    panel.runCommand();
    EXPECT_FALSE(panel.isRunning());
    ASSERT_TRUE(panel.output().has_value());
    EXPECT_EQ(panel.output()->exitCode, 1);
    EXPECT_EQ(panel.output()->stderr,
              "`wp db cli` is interactive and can't run in this panel. Use a terminal: docker compose -p qvrn-blog "
              "exec wordpress wp db cli --allow-root");
    EXPECT_EQ(panel.lastCommand(), "db cli --database=x");
    EXPECT_TRUE(panel.history().isEmpty());
    EXPECT_TRUE(docker.commands().empty());

    panel.setCommand("plugin list\nrm -rf wp-content");  // a pasted second line
    panel.runCommand();
    EXPECT_EQ(panel.output()->exitCode, 1);
    EXPECT_TRUE(docker.commands().empty());
}

TEST_F(WPCLIHeldTest, HistoryIsNewestFirstWithoutCopiesAndCappedAndStored) {
    WPCLIPanelController panel(*state, site);
    for (int i = 1; i <= 16; ++i) run(panel, QString("option get key%1").arg(i));
    ASSERT_EQ(panel.history().size(), 15);
    EXPECT_EQ(panel.history().front(), "option get key16");
    EXPECT_EQ(panel.history().back(), "option get key2");  // the oldest went

    run(panel, "option get key5");
    EXPECT_EQ(panel.history().front(), "option get key5");
    EXPECT_EQ(panel.history().count("option get key5"), 1);
    EXPECT_EQ(QSettings().value(WPCLIHistoryStore::key(site.id)).toStringList(), panel.history());
    EXPECT_TRUE(WPCLIHistoryStore::key(site.id).endsWith(QString::fromStdString(site.id).toUpper()));

    panel.clearHistory();
    EXPECT_TRUE(panel.history().isEmpty());
    EXPECT_FALSE(QSettings().contains(WPCLIHistoryStore::key(site.id)));
    run(panel, "user list");
    // One entry survives the settings file's way of storing a one-element list.
    WPCLIPanelController reopened(*state, site);
    EXPECT_EQ(reopened.history(), QStringList{"user list"});

    docker.prepareRun(false).failure = "the login shell is missing";
    run(panel, "theme list");
    EXPECT_EQ(panel.output()->stderr, "the login shell is missing");
    EXPECT_EQ(panel.output()->exitCode, 1);
    EXPECT_EQ(panel.history(), QStringList{"user list"});  // a call that threw is not history

    docker.prepareRun(false).result = {"", "Error: no such plugin\n", 1};
    run(panel, "plugin get nope");
    EXPECT_EQ(panel.history().front(), "plugin get nope");
}

TEST_F(WPCLIHeldTest, AResultAfterThePanelWentStillLandsAndItsCommandIsEnded) {
    auto& held = docker.prepareRun(true);
    held.result = {"done\n", "", 0};
    auto panel = std::make_unique<WPCLIPanelController>(*state, site);
    panel->setCommand("search-replace a b");
    panel->runCommand();
    ASSERT_TRUE(waitUntil([&] { return held.gate.waiting() == 1; }));
    panel.reset();  // another site selected
    EXPECT_TRUE(docker.stopRequested(0));
    held.gate.open();
    ASSERT_TRUE(waitUntil([&] { return !WPCLIHistoryStore::shared().history(site.id).isEmpty(); }));
    WPCLIPanelController next(*state, site);
    EXPECT_EQ(next.history(), QStringList{"search-replace a b"});
}

TEST_F(WPCLIHeldTest, AnOpenPanelSeesAnotherPanelsResult) {
    WPCLIPanelController first(*state, site);
    WPCLIPanelController second(*state, site);
    run(first, "cache flush");
    EXPECT_EQ(second.history(), QStringList{"cache flush"});
}

TEST_F(WPCLIHeldTest, OutputHeldInThePanelIsCapped) {
    std::string flood(3 * 1024 * 1024, 'x');
    flood.replace(flood.size() - 1024 * 1024 - 1, 2, "\xc3\xa9");  // a character across the cut
    docker.prepareRun(false).result = {flood, "warning\n", 0};
    WPCLIPanelController panel(*state, site);
    run(panel, "db export -");
    ASSERT_TRUE(panel.output().has_value());
    EXPECT_TRUE(panel.outputWasCut());
    EXPECT_LE(panel.output()->stdout.size(), WPCLIPanelController::outputLimit);
    EXPECT_EQ(panel.output()->stdout.back(), 'x');
    EXPECT_NE(static_cast<unsigned char>(panel.output()->stdout.front()) & 0xC0, 0x80);  // starts at a character
    EXPECT_EQ(panel.output()->stderr, "warning\n");

    run(panel, "option get home");
    EXPECT_FALSE(panel.outputWasCut());
}

TEST_F(WPCLIHeldTest, ThePanelShowsResultsAndLocksWhileRunning) {
    WPCLIPanelView view(new WPCLIPanelController(*state, site));
    view.controller()->setParent(&view);
    WPCLIPanelController& panel = *view.controller();
    EXPECT_TRUE(view.recentButton()->isHidden());
    EXPECT_FALSE(view.runButton()->isEnabled());  // nothing typed
    EXPECT_TRUE(view.outputBlock()->isHidden());

    auto& held = docker.prepareRun(true);
    held.result = {"", "", 0};
    view.quickButtons().front()->click();
    EXPECT_EQ(view.commandField()->text(), "plugin list");
    EXPECT_TRUE(panel.isRunning());
    for (QPushButton* button : view.quickButtons()) EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(view.commandField()->isEnabled());
    EXPECT_FALSE(view.runButton()->isEnabled());
    held.gate.open();
    ASSERT_TRUE(waitUntil([&] { return !panel.isRunning(); }));
    EXPECT_FALSE(view.outputBlock()->isHidden());
    EXPECT_FALSE(view.findChild<QLabel*>("noOutput")->isHidden());
    EXPECT_TRUE(view.exitLabel()->isHidden());

    docker.prepareRun(false).result = {"\n\n", "<b>Error:</b> & more\n", 3};
    view.commandField()->setText("plugin & theme");
    panel.setCommand(view.commandField()->text());
    panel.runCommand();
    ASSERT_TRUE(waitUntil([&] { return !panel.isRunning(); }));
    EXPECT_FALSE(view.exitLabel()->isHidden());
    EXPECT_EQ(view.exitLabel()->text(), "exit 3");
    EXPECT_TRUE(view.findChild<QLabel*>("noOutput")->isHidden());  // standard output held only line breaks
    EXPECT_EQ(view.stderrLabel()->text(), "<b>Error:</b> & more");
    EXPECT_EQ(view.stderrLabel()->textFormat(), Qt::PlainText);

    panel.copyOutput();  // standard output is not empty: it is what is copied
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "\n\n");

    EXPECT_FALSE(view.recentButton()->isHidden());
    const auto actions = view.recentButton()->menu()->actions();
    ASSERT_GE(actions.size(), 3);
    EXPECT_EQ(actions.front()->text(), "plugin && theme");
    actions[1]->trigger();  // a recent entry only fills the field
    EXPECT_EQ(view.commandField()->text(), "plugin list");
    EXPECT_FALSE(panel.isRunning());

    state->setSiteStatus(site.id, SiteStatus::stopped);
    EXPECT_FALSE(view.findChild<QLabel*>("notRunning")->isHidden());
}

}  // namespace
}  // namespace qvrn
