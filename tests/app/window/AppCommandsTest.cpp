/*
 * Tests the application's menus through an AppCommands built over the fixture's shared state and a
 * bare menu bar. The Site menu is rebuilt from the selected site and its status. Its actions
 * start, stop, refresh and open the site through the scripted lifecycle and the fixture's recorded
 * list of opened addresses. The Help menu reads its two addresses from QSettings. siteMenu
 * flattens the menu into strings so that a whole menu state can be compared in one expectation.
 */
#include "ShellFixture.h"
#include "runtime/NotificationBridge.h"
#include "window/AppCommands.h"

#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>

namespace qvrn {
namespace {

using test::waitUntil;

class AppCommandsTest : public test::ShellFixture {
protected:
    // bar is declared before commands, so it is already constructed when commands takes its
    // address; swapping the two fields would pass a menu bar that does not exist yet.
    AppCommandsTest() : commands(state, &bar) {}

    // The Site menu as "text[shortcut]" entries, "-" for separators and "!" before disabled ones.
    QStringList siteMenu() {
        // The rebuild comes first so the entries follow the current state. find does not rebuild,
        // so tests that only trigger actions see the menu as it was last built.
        commands.rebuildSiteMenu();
        QStringList entries;
        for (QAction* action : commands.siteMenu()->actions()) {
            if (action->isSeparator()) {
                entries << "-";
                continue;
            }
            // For example, a disabled action "Open in Browser" with Ctrl+O becomes "!Open in
            // Browser[Ctrl+O]"; an enabled one without a shortcut is its bare text.
            QString entry = (action->isEnabled() ? "" : "!") + action->text();
            if (!action->shortcut().isEmpty()) entry += "[" + action->shortcut().toString() + "]";
            entries << entry;
        }
        return entries;
    }

    // Matches the exact text, so the dots in "New Site..." are needed. Returns nullptr when no
    // action has that text, which tests use to see that an action has gone.
    QAction* find(const QString& text) {
        for (QAction* action : commands.siteMenu()->actions()) {
            if (action->text() == text) return action;
        }
        return nullptr;
    }

    QMenuBar bar;
    AppCommands commands;
};

TEST_F(AppCommandsTest, SiteMenuFollowsTheSelectedSitesStatus) {
    const QStringList top{"New Site...[Ctrl+N]", "Import Package...[Ctrl+Shift+I]", "-"};
    EXPECT_EQ(siteMenu(), top);  // nothing selected

    const Site site = addSite("Blog", 8080);
    state.setSelectedSiteID(site.id);
    const QStringList tail{
        "-", "Open in Browser[Ctrl+O]",     "Open WP Admin[Ctrl+Shift+O]", "Open Site Folder[Ctrl+Shift+F]",
        "-", "Refresh Status[Ctrl+Shift+R]"};
    // Entries 1 and 2 are the browser and admin links, which need a running site; "Open Site
    // Folder" stays enabled in every status.
    QStringList disabledOpen = tail;
    disabledOpen[1] = "!" + disabledOpen[1];
    disabledOpen[2] = "!" + disabledOpen[2];

    struct Case {
        std::optional<SiteStatus> status;
        QStringList expected;
    };
    // The nullopt case must come first: no status is set in that round only because none has been
    // set yet, since setSiteStatus is skipped for nullopt. Starting, stopping and error offer
    // neither Start nor Stop.
    const std::vector<Case> cases{
        {std::nullopt, top + QStringList{"Start Site[Ctrl+R]"} + disabledOpen},
        {SiteStatus::stopped, top + QStringList{"Start Site[Ctrl+R]"} + disabledOpen},
        {SiteStatus::running, top + QStringList{"Stop Site[Ctrl+.]"} + tail},
        {SiteStatus::starting, top + disabledOpen},
        {SiteStatus::stopping, top + disabledOpen},
        {SiteStatus::error, top + disabledOpen},
    };
    for (const Case& c : cases) {
        if (c.status) state.setSiteStatus(site.id, *c.status);
        EXPECT_EQ(siteMenu(), c.expected) << (c.status ? toString(*c.status) : "no status");
    }
}

TEST_F(AppCommandsTest, StartChangesTheMenuAtOnceAndAgainWhenItEnds) {
    const Site site = addSite("Blog", 8080);
    state.setSelectedSiteID(site.id);
    siteMenu();
    // The gate holds the lifecycle's start until it is opened, so the in-between "starting" menu
    // can be observed.
    test::Gate gate;
    lifecycle->gate = &gate;
    find("Start Site")->trigger();
    ASSERT_TRUE(waitUntil([&] { return find("Start Site") == nullptr; }));
    EXPECT_EQ(find("Stop Site"), nullptr);  // starting: neither
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return find("Stop Site") != nullptr; }));
    EXPECT_TRUE(find("Open in Browser")->isEnabled());
    EXPECT_EQ(lifecycle->calls(), std::vector<std::string>{"start Blog"});

    find("Open in Browser")->trigger();
    find("Open WP Admin")->trigger();
    find("Open Site Folder")->trigger();
    // Each of the three triggers records one address. The admin link is https on port 8081, while
    // the site itself is http on 8080.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], "http://localhost:8080");
    EXPECT_EQ(opened[1], "https://localhost:8081/wp-admin/");
    EXPECT_EQ(opened[2], QUrl::fromLocalFile(QString::fromStdString(site.path().string())).toString());

    find("Refresh Status")->trigger();
    // Refresh adds a second lifecycle call after "start Blog", so the size reaches 2.
    ASSERT_TRUE(waitUntil([&] { return lifecycle->calls().size() == 2; }));
    EXPECT_EQ(lifecycle->calls().back(), "status Blog");
}

TEST_F(AppCommandsTest, NewSiteAndImportPostTheirNotifications) {
    QSignalSpy create(&state.notifications(), &NotificationBridge::createSiteRequested);
    QSignalSpy import(&state.notifications(), &NotificationBridge::importSiteRequested);
    find("New Site...")->trigger();
    ASSERT_TRUE(waitUntil([&] { return create.count() == 1; }));
    find("Import Package...")->trigger();
    ASSERT_TRUE(waitUntil([&] { return import.count() == 1; }));
    // Still one after the import, so Import Package did not also post a create request.
    EXPECT_EQ(create.count(), 1);
}

TEST_F(AppCommandsTest, AnOpenSiteMenuKeepsItsItemsUntilItCloses) {
    const Site site = addSite("Blog", 8080);
    state.setSelectedSiteID(site.id);
    siteMenu();
    // An open popup with an active action stands for a user who is in the menu when the status
    // loop updates.
    commands.siteMenu()->popup(QPoint(10, 10));
    ASSERT_TRUE(waitUntil([&] { return commands.siteMenu()->isVisible(); }));
    QAction* start = find("Start Site");
    ASSERT_NE(start, nullptr);
    commands.siteMenu()->setActiveAction(start);

    state.setSiteStatus(site.id, SiteStatus::running);  // a pass of the status loop
    // Two passes of the event loop give any queued rebuild its chance to run; the same action
    // pointer and active action show the menu was not rebuilt while open.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(find("Start Site"), start);
    EXPECT_EQ(commands.siteMenu()->activeAction(), start);

    commands.siteMenu()->hide();
    // Hiding lets the held-back rebuild happen, and Stop Site appears.
    ASSERT_TRUE(waitUntil([&] { return find("Stop Site") != nullptr; }));
}

TEST_F(AppCommandsTest, HelpLinksUseTheirSettingsAndIgnoreAddressesThatDoNotParse) {
    QSettings settings;
    // Removing both keys makes the actions use their built-in addresses: the plugin link ends in
    // .zip and the website link is https.
    settings.remove("pluginDownloadURL");
    settings.remove("makerWebsiteURL");
    const QList<QAction*> help = commands.helpMenu()->actions();
    ASSERT_EQ(help.size(), 2);
    EXPECT_EQ(help[0]->text(), "Download WordPress Plugin...");
    EXPECT_EQ(help[1]->text(), "Tallowmere Website");
    EXPECT_TRUE(help[0]->shortcut().isEmpty());

    help[0]->trigger();
    help[1]->trigger();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened[0].endsWith(".zip"));
    EXPECT_TRUE(opened[1].startsWith("https://"));

    settings.setValue("pluginDownloadURL", "https://plugins.example.test/sync.zip");
    // An address with a space and a bad percent escape does not parse, so triggering it opens
    // nothing; that is why the count is 3 and not 4.
    settings.setValue("makerWebsiteURL", "http://exa mple.com/%zz");
    help[0]->trigger();
    help[1]->trigger();
    EXPECT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened.back(), "https://plugins.example.test/sync.zip");
    // Removed again so that later tests see the built-in addresses.
    settings.remove("pluginDownloadURL");
    settings.remove("makerWebsiteURL");
}

}  // namespace
}  // namespace qvrn
