/*
 * Drives the tray menu of MenuBarView against the fixture's shared state. Each test adds sites and
 * sets their statuses, reads the menu back as flat strings, then triggers its actions and checks
 * what the state, the fixture's lifecycle and its list of opened URLs recorded. entries() calls
 * rebuild() before it reads, so every comparison sees the menu built for the state at that moment.
 * find() reads the menu without rebuilding, so it sees only the actions the menu shows now. The
 * last two tests build a QuillhavenApp over the same state to check how opening and closing
 * windows reach the menu bar and the quit path.
 */
#include "ShellFixture.h"
#include "window/MainWindow.h"
#include "window/MenuBarView.h"
#include "window/QuillhavenApp.h"
#include "window/QuitController.h"

#include <QMenu>
#include <QSignalSpy>

namespace qvrn {
namespace {

using test::waitUntil;

class MenuBarViewTest : public test::ShellFixture {
protected:
    // The menu as entries: "-" for separators, "!" before disabled ones.
    QStringList entries() {
        // Rebuilding first makes the list describe the current state rather than whatever the last
        // rebuild left in the menu.
        view.rebuild();
        QStringList result;
        for (QAction* action : view.menu()->actions()) {
            // A separator becomes "-", a disabled entry gets "!" in front of its text, and an
            // enabled one gets an empty prefix. The text is QAction's own, so the disabled site
            // row "Shop    :8080" reads "!Shop    :8080" and any "&" shows as stored.
            result << (action->isSeparator() ? "-" : (action->isEnabled() ? "" : "!") + action->text());
        }
        return result;
    }

    // Returns the first action whose text matches exactly, or nullptr. It does not rebuild, so it
    // shows whether the menu itself has taken up a change.
    QAction* find(const QString& text) {
        for (QAction* action : view.menu()->actions()) {
            if (action->text() == text) return action;
        }
        return nullptr;
    }

    // Built over the fixture's state, which the tests change through addSite and setSiteStatus.
    MenuBarView view{state};
};

TEST_F(MenuBarViewTest, NoSitesShowsOnlyTheMessageAndTheTwoCommands) {
    // With no sites, the disabled message row is followed by a separator and the two commands.
    EXPECT_EQ(entries(), (QStringList{"!No sites configured", "-", "Open Quillhaven", "Quit"}));
}

TEST_F(MenuBarViewTest, EachSiteShowsItsControlsByStatus) {
    // The "&" checks escaping: QAction would take "&J" as a mnemonic, so the expected texts double
    // it to "&&".
    const Site a = addSite("Tom & Jerry", 10080);
    const Site b = addSite("Shop", 8080);
    const Site c = addSite("Blog", 9080);
    // b keeps the status a newly added site has; like c in error, it is offered Start, while only
    // the running site gets Open and Stop.
    state.setSiteStatus(a.id, SiteStatus::running);
    state.setSiteStatus(c.id, SiteStatus::error);
    // One separator between rows, then the one before the commands.
    // Each control names its site: rows of several sites never read alike.
    EXPECT_EQ(entries(), (QStringList{"!Tom && Jerry    :10080", "Open Tom && Jerry in Browser", "Stop Tom && Jerry",
                                      "-", "!Shop    :8080", "Start Shop", "-", "!Blog    :9080", "Start Blog", "-",
                                      "Open Quillhaven", "Quit"}));

    // Transitional statuses replace the controls with a single disabled line, so nothing can be
    // triggered while a start or stop is under way.
    state.setSiteStatus(b.id, SiteStatus::starting);
    state.setSiteStatus(c.id, SiteStatus::stopping);
    EXPECT_EQ(entries(), (QStringList{"!Tom && Jerry    :10080", "Open Tom && Jerry in Browser", "Stop Tom && Jerry",
                                      "-", "!Shop    :8080", "!Starting...", "-", "!Blog    :9080", "!Stopping...", "-",
                                      "Open Quillhaven", "Quit"}));
}

// Names are cut by the width the 280-pixel panel leaves them, not by their count of letters:
// thirty wide letters are cut, thirty narrow ones are not.
TEST_F(MenuBarViewTest, ANameIsCutOnlyWhenItWouldWidenThePanel) {
    // Both names are 30 characters long; only their drawn width differs.
    const QString narrow(30, QChar('i'));
    const QString wide(30, QChar('W'));
    const Site a = addSite(narrow.toStdString(), 8080);
    const Site b = addSite(wide.toStdString(), 8081);
    state.setSiteStatus(a.id, SiteStatus::running);
    state.setSiteStatus(b.id, SiteStatus::running);
    const QStringList shown = entries();
    EXPECT_TRUE(shown.contains("Open " + narrow + " in Browser")) << shown.join('|').toStdString();
    // The wide name's row is disabled and so begins with "!". It is found by its first letters
    // because its end is cut.
    const auto cut =
        std::find_if(shown.begin(), shown.end(), [](const QString& text) { return text.startsWith("!WWW"); });
    ASSERT_NE(cut, shown.end());
    // U+2026 is the ellipsis the cut leaves. The port suffix after it must stay whole, so the row
    // still tells which site it is.
    EXPECT_TRUE(cut->contains(QChar(0x2026) + QStringLiteral("    :8081"))) << cut->toStdString();
    // The menu's size hint is the width it would ask for, and it must stay within the 280-pixel
    // panel.
    EXPECT_LE(view.menu()->sizeHint().width(), 280);
}

TEST_F(MenuBarViewTest, ControlsActOnTheirSiteAndTheMenuFollows) {
    const Site site = addSite("Blog", 8080);
    // Called only for its rebuild, so that find() can see the Start entry.
    entries();
    find("Start Blog")->trigger();
    // Starting runs asynchronously. The test waits for the state first, then for the menu to offer
    // Stop.
    ASSERT_TRUE(waitUntil([&] { return state.status(site.id) == SiteStatus::running; }));
    ASSERT_TRUE(waitUntil([&] { return find("Stop Blog") != nullptr; }));
    find("Open Blog in Browser")->trigger();
    EXPECT_EQ(opened, std::vector<QString>{"http://localhost:8080"});
    // Makes the lifecycle's next stop fail, which must leave the site in error.
    lifecycle->failNext("stop", "no such project");
    find("Stop Blog")->trigger();
    ASSERT_TRUE(waitUntil([&] { return state.status(site.id) == SiteStatus::error; }));
    ASSERT_TRUE(waitUntil([&] { return find("Start Blog") != nullptr; }));  // error offers Start again
    // Exactly two lifecycle calls: Open in Browser went to the fixture's opened list, not to the
    // lifecycle.
    EXPECT_EQ(lifecycle->calls(), (std::vector<std::string>{"start Blog", "stop Blog"}));
}

TEST_F(MenuBarViewTest, AnOpenMenuKeepsItsItemsUntilItCloses) {
    const Site site = addSite("Blog", 8080);
    entries();
    view.menu()->popup(QPoint(10, 10));
    ASSERT_TRUE(waitUntil([&] { return view.menu()->isVisible(); }));
    QAction* start = find("Start Blog");
    // Highlighting an item stands in for the pointer resting on it. A rebuild that replaced the
    // actions would lose both the pointer and the highlight.
    view.menu()->setActiveAction(start);

    state.setSiteStatus(site.id, SiteStatus::running);  // what the status loop does every 10 s
    // Two passes let a queued rebuild and anything it posts run. Afterwards the same action
    // pointer shows the items were not replaced.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(find("Start Blog"), start);
    EXPECT_EQ(view.menu()->activeAction(), start);

    // Once the menu closes, the held-back rebuild happens and the Stop entry appears.
    view.menu()->hide();
    ASSERT_TRUE(waitUntil([&] { return find("Stop Blog") != nullptr; }));
}

TEST_F(MenuBarViewTest, APlainClickOnTheTrayIconOpensTheMenu) {
    addSite("Blog", 8080);
    view.trayActivated(QSystemTrayIcon::Context);  // the desktop shows the menu itself
    EXPECT_FALSE(view.menu()->isVisible());
    // Only a Trigger activation pops the menu up, and the popup happens through the event loop.
    view.trayActivated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(waitUntil([&] { return view.menu()->isVisible(); }));
    view.menu()->hide();
}

TEST_F(MenuBarViewTest, OpenQuillhavenRaisesTheWindowOrMakesOneWhenAllWereClosed) {
    // A local app over the fixture's state owns the menu bar view and the main windows.
    QuillhavenApp app(state);
    QSignalSpy quit(app.menuBar(), &MenuBarView::quitRequested);
    MainWindow* first = app.newMainWindow();
    first->show();
    app.menuBar()->rebuild();
    QAction* open = nullptr;
    for (QAction* action : app.menuBar()->menu()->actions()) {
        if (action->text() == "Open Quillhaven") open = action;
    }
    ASSERT_NE(open, nullptr);
    // With a window already there, Open raises it rather than making a second one.
    open->trigger();
    EXPECT_EQ(app.mainWindows(), QList<MainWindow*>{first});

    first->close();  // deleted on close
    // Deletion is deferred, so the test waits until the app's list drops the closed window.
    ASSERT_TRUE(waitUntil([&] { return app.mainWindows().isEmpty(); }));
    // With none left, showMainWindow creates one window and shows it.
    app.showMainWindow();
    ASSERT_EQ(app.mainWindows().size(), 1);
    EXPECT_TRUE(app.mainWindows().front()->isVisible());
    app.mainWindows().front()->close();
}

TEST_F(MenuBarViewTest, WithoutATrayClosingTheLastWindowQuits) {
    QuillhavenApp app(state);
    // This test program must not actually quit.
    std::vector<int> exits;
    // The recorder replaces the process exit, so the quit that closing the last window starts
    // records status 0 instead of ending the test.
    app.quitController().setExitHandler([&](int status) { exits.push_back(status); });
    app.start();  // offscreen there is no tray
    EXPECT_FALSE(app.hasTrayIcon());
    ASSERT_EQ(app.mainWindows().size(), 1);
    MainWindow* window = app.mainWindows().front();
    window->close();
    // Status 0 with nothing running: the quit left at once without asking.
    EXPECT_EQ(exits, std::vector<int>{0});
    delete window;
}

}  // namespace
}  // namespace qvrn
