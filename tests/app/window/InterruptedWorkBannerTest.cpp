/*
 * Tests the banner that reports what a killed run left behind. A finding is either a site folder
 * holding an import marker, or a half-made site folder holding the creation marker.
 * AppState::findInterruptedWork scans once, every banner over the same state shows the same
 * findings, and dismissing one in any banner removes it from all of them. Removing an unfinished
 * site goes through a confirmation box and then through the real SiteLifecycle against the fake
 * docker. Layout tests check that the banner keeps to about a third of a column and scrolls
 * instead.
 */
#include "AppTestSupport.h"
#include "kit/Banner.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "runtime/AppState.h"
#include "support/TestEnvironment.h"
#include "support/TestFolder.h"
#include "window/InterruptedWorkBanner.h"
#include "window/MainWindow.h"
#include "window/QuillhavenApp.h"
#include "window/QuitController.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace qvrn {
namespace {

namespace fs = std::filesystem;

// The findings of one scan at start-up, shown in every window until dismissed in one.
class InterruptedWorkBannerTest : public ::testing::Test {
protected:
    // For the test's lifetime Paths points into the test folder, so sitesRoot and site paths land
    // there. The destructor restores the environment's paths so later tests do not inherit them.
    InterruptedWorkBannerTest() { Paths::setCurrent(Paths(folder / "home", folder / "data")); }
    ~InterruptedWorkBannerTest() override { Paths::setCurrent(Paths::fromEnvironment()); }

    // A folder as a creation that a kill ended leaves it.
    static fs::path halfMade(const std::string& slug) {
        // Reads Paths::current(), so it must only be called after the constructor has set it. The
        // marker holds the slug and a newline.
        const fs::path folder = Paths::current().sitesRoot() / slug;
        fs::create_directories(folder);
        writeFileAtomically(folder / SiteLifecycle::creationMarkerName, slug + "\n");
        return folder;
    }

    // The banner above a site list, as the sidebar holds them, in a shown window.
    struct Column {
        // Zero margins let the banner and list heights be compared directly with the window
        // height. The banner gets stretch 0 and the list stretch 1, as in the sidebar. Both
        // widgets are parented to window and are freed with it.
        Column(AppState& state, int height) {
            window.resize(260, height);
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            banner = new InterruptedWorkBanner(state, &window);
            sites = new QListWidget(&window);
            layout->addWidget(banner);
            layout->addWidget(sites, 1);
            window.show();
        }
        QWidget window;
        InterruptedWorkBanner* banner = nullptr;
        QListWidget* sites = nullptr;
    };

    test::TestFolder folder{"banner"};
    std::shared_ptr<test::ScriptedDocker> docker = std::make_shared<test::ScriptedDocker>();
    std::shared_ptr<SiteStore> store = std::make_shared<SiteStore>(folder / "data");
    AppState state{store, std::make_shared<test::ScriptedLifecycle>(*docker), docker};
};

TEST_F(InterruptedWorkBannerTest, TellsWhatAKilledRunLeftUntilDismissed) {
    const Site blog = Site::make("Blog", PHPVersion::php83, WebServer::apache, 8080, 8443, 33060);
    store->add(blog);
    // A marker of "swap" with a path makes a swapped-import finding that names that .sql file.
    const fs::path marker = blog.path() / InterruptedWork::markerName;
    fs::create_directories(blog.path());
    writeFileAtomically(marker, "swap\n/b.sql\n");
    InterruptedWork import{InterruptedWork::Kind::swappedImport, "Blog", blog.path(), "/b.sql"};
    // halfMade runs here, before the scan at the next line, so the scan sees the folder. These two
    // values are the expected findings, and their messages are compared in this order: the import
    // first, then the half-made site.
    InterruptedWork site{InterruptedWork::Kind::unfinishedSite, "", halfMade("half-made"), ""};
    state.findInterruptedWork();
    QWidget window;
    QWidget second;
    // Two banners over one state, so that dismissing in one can be checked in the other.
    auto* banner = new InterruptedWorkBanner(state, &window);
    auto* other = new InterruptedWorkBanner(state, &second);

    EXPECT_TRUE(banner->isVisibleTo(&window));
    const auto messages = window.findChildren<QLabel*>("interruptedWorkMessage");
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0]->text(), QString::fromStdString(import.message()));
    EXPECT_EQ(messages[1]->text(), QString::fromStdString(site.message()));
    // Plain text, so a site name or path that looks like markup is shown as it stands.
    for (const QLabel* message : messages) EXPECT_EQ(message->textFormat(), Qt::PlainText);
    // Only the half-made site has something to remove.
    EXPECT_EQ(banner->entries()[0]->findChild<QPushButton*>("interruptedWorkRemove"), nullptr);
    EXPECT_NE(banner->entries()[1]->findChild<QPushButton*>("interruptedWorkRemove"), nullptr);

    banner->entries()[0]->findChild<QPushButton*>("interruptedWorkDismiss")->click();
    // Dismissing an import finding deletes its marker file.
    EXPECT_FALSE(fs::exists(marker));
    ASSERT_EQ(banner->entries().size(), 1u);
    ASSERT_EQ(other->entries().size(), 1u);
    banner->entries()[0]->findChild<QPushButton*>("interruptedWorkDismiss")->click();
    EXPECT_FALSE(banner->isVisibleTo(&window));
    EXPECT_FALSE(other->isVisibleTo(&second));
    // Dismissing a half-made site leaves its folder in place; only Remove, after asking, deletes
    // it.
    EXPECT_TRUE(fs::is_directory(site.folder));  // never removed without asking

    // Dismissed for good: the next start says nothing of either.
    state.findInterruptedWork();
    // The second scan finds neither finding, although the half-made folder still exists, so
    // dismissing must leave nothing that the scan would report again.
    EXPECT_TRUE(state.interruptedWork().empty());
}

// What "Delete (keep files)" leaves is the user's folder, not a creation that died.
TEST_F(InterruptedWorkBannerTest, AFolderKeptByDeletingItsSiteIsNoFinding) {
    // A folder with only a compose file and no creation marker, as Delete with kept files leaves
    // it.
    fs::create_directories(Paths::current().sitesRoot() / "kept");
    writeFileAtomically(Paths::current().sitesRoot() / "kept" / "docker-compose.yml", "services: {}\n");
    state.findInterruptedWork();
    QWidget window;
    auto* banner = new InterruptedWorkBanner(state, &window);
    EXPECT_FALSE(banner->isVisibleTo(&window));
}

// Many findings in a short window: each one whole, the list scrolls, the sites keep room.
TEST_F(InterruptedWorkBannerTest, ManyFindingsScrollAndEachStaysWhole) {
    // Eight half-made folders plus the import marker below make the nine findings expected after
    // the scan.
    for (int i = 0; i < 8; ++i) halfMade("half-made-site-number-" + std::to_string(i));
    const Site blog = Site::make("Blog", PHPVersion::php83, WebServer::apache, 8080, 8443, 33060);
    store->add(blog);
    fs::create_directories(blog.path());
    const std::string backup = (blog.path() / "qvrn-database-backup-20261215-103000.sql").string();
    // The "over" kind names a database backup file, whose full path must show in the text and in
    // the tooltip.
    writeFileAtomically(blog.path() / InterruptedWork::markerName, "over\n" + backup + "\n");
    state.findInterruptedWork();
    ASSERT_EQ(state.interruptedWork().size(), 9u);

    Column column(state, 500);
    QWidget& window = column.window;
    InterruptedWorkBanner* banner = column.banner;
    QListWidget* sites = column.sites;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // A scroll bar maximum above zero means the findings are taller than the visible area, so the
    // list scrolls instead of pushing the sites down.
    EXPECT_TRUE(test::waitUntil([&] { return banner->scrollArea()->verticalScrollBar()->maximum() > 0; }));
    // The +1 allows for rounding. At 500 high the banner may take up to 167 (500 / 3 + 1), and the
    // sites need at least 250.
    EXPECT_LE(banner->height(), window.height() / 3 + 1);
    EXPECT_GE(sites->height(), window.height() / 2);
    const QLabel* importText = banner->entries().front()->textLabel();
    EXPECT_TRUE(importText->text().contains(QString::fromStdString(backup)));
    EXPECT_TRUE(importText->toolTip().contains(QString::fromStdString(backup)));
    for (Banner* entry : banner->entries()) {
        const QLabel* text = entry->textLabel();
        // No label is shorter than its text needs at its width, and no entry's right edge passes
        // the viewport, so each entry shows whole.
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
        EXPECT_LE(entry->mapTo(banner->scrollArea()->widget(), QPoint(entry->width(), 0)).x(),
                  banner->scrollArea()->viewport()->width());
    }
}

// The column's share of the window follows the window down when it is made smaller.
TEST_F(InterruptedWorkBannerTest, TheColumnShrinksWithTheWindow) {
    for (int i = 0; i < 8; ++i) halfMade("half-made-site-number-" + std::to_string(i));
    state.findInterruptedWork();
    Column column(state, 900);
    QWidget& window = column.window;
    InterruptedWorkBanner* banner = column.banner;
    QListWidget* sites = column.sites;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // At 900 high the banner first grows past 151, the cap that a 450 window would impose, so the
    // shrink below is a real change.
    ASSERT_TRUE(test::waitUntil([&] { return banner->height() > 450 / 3 + 1; }));

    window.resize(260, 450);
    EXPECT_TRUE(test::waitUntil([&] { return banner->height() <= window.height() / 3 + 1; })) << banner->height();
    EXPECT_GE(sites->height(), window.height() / 2);
    window.resize(260, 900);
    EXPECT_TRUE(test::waitUntil([&] { return banner->height() > 450 / 3 + 1; })) << banner->height();
}

// Through the real lifecycle and the fake docker, over a folder that a killed creation left.
class InterruptedWorkRemovalTest : public ::testing::Test {
protected:
    // Uses the real lifecycle with the fake docker binary. The folder "blog" holds the creation
    // marker with the site name "Blog", as a killed creation leaves it.
    InterruptedWorkRemovalTest() {
        Paths::setCurrent(env.paths());
        state = std::make_unique<AppState>(std::make_shared<SiteStore>(env.dataFolder()),
                                           std::make_shared<SiteLifecycle>(*docker, env.paths()), docker);
        fs::create_directories(folder);
        writeFileAtomically(folder / SiteLifecycle::creationMarkerName, "Blog\n");
    }
    ~InterruptedWorkRemovalTest() override {
        // Draining the work pool first keeps work queued by a test from running after the
        // fixture's environment is gone.
        test::drainWorkPool();
        Paths::setCurrent(Paths::fromEnvironment());
    }

    test::TestEnvironment env;
    std::shared_ptr<DockerCLI> docker = std::make_shared<DockerCLI>(ShellRunner::shared(), env.dockerPath(), "");
    std::unique_ptr<AppState> state;
    const fs::path folder = env.sitesRoot() / "blog";
};

// Asked first, then containers, database volume and folder go, and the finding with them.
TEST_F(InterruptedWorkRemovalTest, AnUnfinishedSiteIsRemovedAfterAskingAndOnlyThen) {
    // The compose project is running, so a real removal has to bring it down.
    env.startProject("qvrn-blog");
    state->findInterruptedWork();
    QWidget window;
    auto* banner = new InterruptedWorkBanner(*state, &window);
    window.show();

    // Two ways of declining: the Cancel button and the Escape key. After each, the box must close
    // with nothing removed.
    for (const char* answer : {"cancelRemoveUnfinishedSite", "escape"}) {
        SCOPED_TRACE(answer);
        banner->entries().front()->findChild<QPushButton*>("interruptedWorkRemove")->click();
        QMessageBox* box = banner->removalConfirmation();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        // Cancel is the default button, so pressing Enter also declines.
        EXPECT_EQ(box->defaultButton(), box->findChild<QPushButton*>("cancelRemoveUnfinishedSite"));
        EXPECT_TRUE(box->informativeText().contains(QString::fromStdString(folder.string())));
        if (std::string(answer) == "escape") {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            box->findChild<QPushButton*>(answer)->click();
        }
        // Each round waits until the box is gone, so the next click opens a fresh one.
        ASSERT_TRUE(test::waitUntil([&] { return banner->removalConfirmation() == nullptr; }));
    }
    EXPECT_TRUE(fs::exists(folder));
    EXPECT_TRUE(env.isProjectRunning("qvrn-blog"));
    EXPECT_EQ(banner->entries().size(), 1u);

    banner->entries().front()->findChild<QPushButton*>("interruptedWorkRemove")->click();
    banner->removalConfirmation()->findChild<QPushButton*>("confirmRemoveUnfinishedSite")->click();
    ASSERT_TRUE(test::waitUntil([&] { return state->interruptedWork().empty(); }));
    EXPECT_FALSE(banner->isVisibleTo(&window));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(env.isProjectRunning("qvrn-blog"));
    // The last docker call is compose down with -v, which also removes the project's volumes (and
    // so its database).
    EXPECT_EQ(env.dockerCalls().back().argv,
              (std::vector<std::string>{"compose", "-p", "qvrn-blog", "down", "-v", "--remove-orphans"}));
}

// A folder that lost its marker since the start (dismissed in another run, or by hand) is
// not removed; the window says why and the finding goes with its "Remove…".
TEST_F(InterruptedWorkRemovalTest, AFolderNoLongerMarkedIsLeftAndItsFindingGoes) {
    // The user's own file, which must survive.
    writeFileAtomically(folder / "notes.txt", "mine now\n");
    state->findInterruptedWork();
    // The marker goes after the scan, so the finding exists but the folder no longer qualifies by
    // the time of removal.
    fs::remove(folder / SiteLifecycle::creationMarkerName);
    QWidget window;
    auto* banner = new InterruptedWorkBanner(*state, &window);
    QStringList notices;
    QObject::connect(state.get(), &AppState::noticePosted, &window, [&](const QString& notice) { notices << notice; });
    window.show();
    // Calls made so far are cleared so that the empty check at the end shows the removal ran no
    // docker command.
    env.clearDockerCalls();

    banner->entries().front()->findChild<QPushButton*>("interruptedWorkRemove")->click();
    banner->removalConfirmation()->findChild<QPushButton*>("confirmRemoveUnfinishedSite")->click();
    ASSERT_TRUE(test::waitUntil([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(notices, QStringList{QString("The folder %1 is no longer marked as an unfinished creation and was left "
                                           "as it is.")
                                       .arg(QString::fromStdString(folder.string()))});
    EXPECT_TRUE(state->interruptedWork().empty());
    EXPECT_FALSE(banner->isVisibleTo(&window));
    EXPECT_EQ(readFile(folder / "notes.txt"), "mine now\n");
    EXPECT_TRUE(env.dockerCalls().empty());
}

TEST_F(InterruptedWorkBannerTest, TheApplicationLooksOnceAsItStarts) {
    halfMade("half-made");
    QuillhavenApp app(state);
    std::vector<int> exits;
    // The exit handler only records the status, so quitting does not end the test process.
    app.quitController().setExitHandler([&](int status) { exits.push_back(status); });
    app.start();
    // Starting the application made the scan by itself; the test does not call
    // findInterruptedWork.
    ASSERT_EQ(state.interruptedWork().size(), 1u);
    EXPECT_EQ(state.interruptedWork().front().folder, Paths::current().sitesRoot() / "half-made");
    ASSERT_EQ(app.mainWindows().size(), 1);
    app.mainWindows().front()->close();
}

TEST_F(InterruptedWorkBannerTest, HiddenWhenNothingWasLeft) {
    QWidget window;
    auto* banner = new InterruptedWorkBanner(state, &window);
    // No scan was made, so there are no findings and the banner stays hidden.
    EXPECT_FALSE(banner->isVisibleTo(&window));
}

// Work that starts in this run is never taken for a killed run's: the scan is made once.
TEST_F(InterruptedWorkBannerTest, AWindowOpenedDuringAnImportDoesNotReportIt) {
    // The scan comes before the import's marker exists, so the banner shows nothing and the marker
    // is not touched.
    state.findInterruptedWork();
    const Site blog = Site::make("Blog", PHPVersion::php83, WebServer::apache, 8080, 8443, 33060);
    store->add(blog);
    fs::create_directories(blog.path());
    writeFileAtomically(blog.path() / InterruptedWork::markerName, "swap\n/b.sql\n");
    QWidget window;
    auto* banner = new InterruptedWorkBanner(state, &window);
    EXPECT_FALSE(banner->isVisibleTo(&window));
    EXPECT_TRUE(fs::exists(blog.path() / InterruptedWork::markerName));
}

}  // namespace
}  // namespace qvrn
