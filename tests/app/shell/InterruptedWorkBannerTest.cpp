/*
 * Tests the banner that reports work a killed earlier run left behind: an import marker in a site
 * folder, or a half-made folder under the sites root. AppState::findInterruptedWork scans once and
 * keeps its findings. Every InterruptedWorkBanner built on that state shows them, and a dismiss in
 * any one hides all of them and removes the import marker. The fixture points Paths at a temporary
 * folder, so the scan sees only what each test creates there.
 */
#include "AppTestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "runtime/AppState.h"
#include "support/TestFolder.h"
#include "window/InterruptedWorkBanner.h"
#include "window/MainWindow.h"
#include "window/QuillhavenApp.h"
#include "window/QuitController.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

namespace qvrn {
namespace {

namespace fs = std::filesystem;

// The findings of one scan at start-up, shown in every window until dismissed in one.
class InterruptedWorkBannerTest : public ::testing::Test {
protected:
    // Paths is switched for the test body and set back from the environment afterwards, so no
    // later test scans this folder.
    InterruptedWorkBannerTest() { Paths::setCurrent(Paths(folder / "home", folder / "data")); }
    ~InterruptedWorkBannerTest() override { Paths::setCurrent(Paths::fromEnvironment()); }

    test::TestFolder folder{"banner"};
    std::shared_ptr<test::ScriptedDocker> docker = std::make_shared<test::ScriptedDocker>();
    std::shared_ptr<SiteStore> store = std::make_shared<SiteStore>(folder / "data");
    AppState state{store, std::make_shared<test::ScriptedLifecycle>(*docker), docker};
};

TEST_F(InterruptedWorkBannerTest, TellsWhatAKilledRunLeftUntilDismissed) {
    const Site blog = Site::make("Blog", PHPVersion::php83, WebServer::apache, 8080, 8443, 33060);
    store->add(blog);
    const fs::path marker = blog.path() / InterruptedWork::markerName;
    fs::create_directories(blog.path());
    // A marker whose lines match the swappedImport finding built below, with the dump at /b.sql.
    writeFileAtomically(marker, "swap\n/b.sql\n");
    InterruptedWork import{InterruptedWork::Kind::swappedImport, "Blog", blog.path(), "/b.sql"};
    // The unfinished site has no name and no dump; the scan finds it only by its folder under the
    // sites root.
    InterruptedWork site{InterruptedWork::Kind::unfinishedSite, "", Paths::current().sitesRoot() / "half-made", ""};
    fs::create_directories(site.folder);
    state.findInterruptedWork();
    QWidget window;
    QWidget second;
    auto* banner = new InterruptedWorkBanner(state, &window);
    auto* other = new InterruptedWorkBanner(state, &second);

    EXPECT_TRUE(banner->isVisibleTo(&window));
    const auto* message = window.findChild<QLabel*>("interruptedWorkMessage");
    // The findings are joined one per line, the import before the half-made folder, and shown as
    // plain text so names are never read as markup.
    EXPECT_EQ(message->text(), QString::fromStdString(import.message() + "\n" + site.message()));
    EXPECT_EQ(message->textFormat(), Qt::PlainText);

    window.findChild<QPushButton*>("interruptedWorkDismiss")->click();
    EXPECT_FALSE(banner->isVisibleTo(&window));
    // The banner in the second window hides too, because both read the findings kept in the shared
    // AppState.
    EXPECT_FALSE(other->isVisibleTo(&second));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(fs::is_directory(site.folder));  // never removed without asking
}

TEST_F(InterruptedWorkBannerTest, TheApplicationLooksOnceAsItStarts) {
    fs::create_directories(Paths::current().sitesRoot() / "half-made");
    // start() makes the scan; the exit handler records exit codes so a quit cannot end the test
    // process.
    QuillhavenApp app(state);
    std::vector<int> exits;
    app.quitController().setExitHandler([&](int status) { exits.push_back(status); });
    app.start();
    ASSERT_EQ(state.interruptedWork().size(), 1u);
    EXPECT_EQ(state.interruptedWork().front().folder, Paths::current().sitesRoot() / "half-made");
    ASSERT_EQ(app.mainWindows().size(), 1);
    app.mainWindows().front()->close();
}

TEST_F(InterruptedWorkBannerTest, HiddenWhenNothingWasLeft) {
    QWidget window;
    auto* banner = new InterruptedWorkBanner(state, &window);
    // No scan has been made, so the state holds no findings and the banner stays hidden.
    EXPECT_FALSE(banner->isVisibleTo(&window));
}

// Work that starts in this run is never taken for a killed run's: the scan is made once.
TEST_F(InterruptedWorkBannerTest, AWindowOpenedDuringAnImportDoesNotReportIt) {
    // The scan runs before the marker exists, so the marker written below counts as this run's
    // work: it is neither reported nor removed.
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
