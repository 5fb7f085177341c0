/*
 * Drives the content browser's controller and widgets against a test world made of a fake remote
 * server, a local site database reached through `world.sql`, recorded docker calls and shared app
 * state. A test usually builds a `ContentBrowserController`, or a `ContentBrowser` that owns one,
 * starts loading with `appear()` or by showing the browser, and calls `settle` before asserting.
 * Faults injected into the server delay or fail chosen endpoints, so tests can check how stale
 * answers, errors and overlapping transfers end. The fixture marks the site running unless a test
 * changes it, and the production subclass reruns it against a production remote.
 */
#include "ContentTestWorld.h"
#include "kit/CapsuleLabel.h"
#include "kit/ElidedLabel.h"
#include "panels/content/ContentBrowser.h"
#include "panels/content/ContentBrowserController.h"
#include "panels/content/ContentRowView.h"
#include "panels/sync/ProductionGuardSheet.h"
#include "sync/SyncHistoryStore.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace qvrn {
namespace {

using test::waitUntil;
using State = ContentRow::SyncState;

// The row the browser shows for the item `id`, or null.
ContentRowView* rowView(ContentBrowser& browser, std::int64_t id) {
    // Scans the browser's row views in order and returns the first whose row has the id; null when
    // the id is not listed for the selected type.
    for (auto* view : browser.rowViews()) {
        if (view->row().id == id) return view;
    }
    return nullptr;
}

// The fixture's post 1 ("hello-world") was last changed at this GMT time.
constexpr const char* kHelloModified = "2024-01-12 09:00:00";

// The world is built for the given remote environment, staging by default, so one fixture body
// serves both environments.
class ContentBrowserTest : public ::testing::Test {
protected:
    explicit ContentBrowserTest(RemoteEnvironment environment = RemoteEnvironment::staging) : world(environment) {
        // A stopped site shows only a hint and does not load (see the stopped-site test below), so
        // tests start from a running site.
        world.state.setSiteStatus(world.site.id, SiteStatus::running);
    }

    // Replaces the server's whole listing with these items as one JSON array; only loads started
    // afterwards see them.
    void setRemote(std::vector<nlohmann::json> items) { world.server.setContentItems(nlohmann::json(items)); }

    // Starts an operation and waits until no load runs any more.
    void settle(ContentBrowserController& controller) {
        // Also waits for any push or pull to end, since `busyItemID` stays set while one runs. A
        // fatal assertion here returns from `settle` only, not from the test, so the test goes on
        // after a timeout and fails on its next check.
        ASSERT_TRUE(waitUntil([&] { return !controller.isLoading() && !controller.busyItemID(); }));
    }

    // Reads the shared history store for this site only; every entry a test expects must have been
    // written by that test's own transfers.
    std::vector<SyncHistoryEntry> history() { return SyncHistoryStore::shared().entries(world.site); }

    test::ContentTestWorld world;
};

// The fixture's post 1 is compared with remote listings that differ in one respect each, and its
// state must follow.
TEST_F(ContentBrowserTest, RowsCompareTheLocalDatabaseWithTheRemoteListing) {
    ContentBrowserController controller(world.state, world.site);
    struct Case {
        const char* name;
        std::vector<nlohmann::json> remote;
        State helloState;
    };
    using W = test::ContentTestWorld;
    // Times sit one second either side of `kHelloModified`; "slug case" keeps the time equal, so
    // only the slug's letter case can make it a mismatch; "absent" lists only id 50, leaving post
    // 1 with no remote side.
    const std::vector<Case> cases{
        {"same", {W::remoteItem(1, "post", "Hello", "hello-world", kHelloModified)}, State::inSync},
        {"older", {W::remoteItem(1, "post", "Hello", "hello-world", "2024-01-12 08:59:59")}, State::localNewer},
        {"newer", {W::remoteItem(1, "post", "Hello", "hello-world", "2024-01-12 09:00:01")}, State::remoteNewer},
        {"slug case", {W::remoteItem(1, "post", "Hello", "Hello-World", kHelloModified)}, State::mismatch},
        {"absent", {W::remoteItem(50, "post", "Remote post", "remote-post", "2023-01-01 00:00:00")}, State::localOnly},
    };
    // Once the browser has appeared, `loadItems` only reloads the selected type's items and not
    // the types.
    controller.appear();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setRemote(c.remote);
        controller.loadItems();
        settle(controller);
        ASSERT_FALSE(controller.errorMessage()) << *controller.errorMessage();
        // The first type, "page", is what a load starts on, and the loop ends each pass by
        // selecting it again, so every pass starts from "page".
        EXPECT_EQ(controller.selectedType(), "page");
        // Changing the type starts a listing of its own, which `settle` then waits for.
        controller.setSelectedType("post");
        settle(controller);
        const auto hello = controller.row(1);
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->syncState(), c.helloState);
        // The local title is the fixture's, not the remote's "Hello", so the row shows the local
        // side.
        EXPECT_EQ(hello->local->title, "Hello http://localhost:8080");
        // The draft without a GMT time and the trashed and auto-draft posts.
        ASSERT_TRUE(controller.row(2));
        EXPECT_EQ(controller.row(2)->local->modified_gmt, 0);
        EXPECT_FALSE(controller.row(3));
        EXPECT_FALSE(controller.row(7));
        controller.setSelectedType("page");
        settle(controller);
    }
    // The last case left only item 50 on the remote, which now has no local side.
    controller.setSelectedType("post");
    settle(controller);
    ASSERT_TRUE(controller.row(50));
    EXPECT_EQ(controller.row(50)->syncState(), State::remoteOnly);
    // Types of both sites: the fixture's page, post and book with the remote's labels.
    std::vector<std::string> names;
    // Local and remote type lists are merged, so "book" shows beside the two types both sites
    // hold.
    for (const auto& type : controller.types()) names.push_back(type.name);
    EXPECT_EQ(names, (std::vector<std::string>{"page", "post", "book"}));
}

// Every query of the site's database is a `docker compose exec` of its own on a real site.
TEST_F(ContentBrowserTest, ATypesListingIsOneQueryAndARefreshLooksTheTablesUpAgain) {
    // Counts the docker calls whose argv contains "exec", leaving out any that ends in "--help",
    // so only the site's database queries are counted.
    const auto queries = [&] {
        const auto calls = world.env.dockerCalls();
        return std::count_if(calls.begin(), calls.end(), [](const test::FakeDockerCall& call) {
            return std::find(call.argv.begin(), call.argv.end(), "exec") != call.argv.end() &&
                   call.argv.back() != "--help";
        });
    };
    ContentBrowserController controller(world.state, world.site);
    // Counts are taken relative to this baseline, so calls made while the world was set up do not
    // count.
    const auto before = queries();
    controller.appear();
    settle(controller);
    EXPECT_EQ(queries() - before, 3) << "the table prefix, the types and the first type's items";
    controller.setSelectedType("post");
    settle(controller);
    controller.setSelectedType("page");
    settle(controller);
    // Each type change adds just its one items query (3 + 1 + 1 = 5); the table prefix and the
    // types are not asked for again.
    EXPECT_EQ(queries() - before, 5);
    // A Refresh asks for the tables again: the database may have been replaced meanwhile.
    controller.load();
    settle(controller);
    // A Refresh adds three: the table prefix, the types and the selected type's items, 5 + 3 = 8.
    EXPECT_EQ(queries() - before, 8);
    ASSERT_TRUE(controller.row(5));

    // Tables changed from outside: a type's listing finds them again on its own.
    world.sql("RENAME TABLE wp_posts TO blog_posts;");
    controller.setSelectedType("post");
    settle(controller);
    // The first listing fails, yet no error remains, because the controller looks the prefix up
    // again and retries on its own.
    EXPECT_EQ(controller.errorMessage(), std::nullopt);
    EXPECT_FALSE(controller.localItems().empty());
    EXPECT_EQ(queries() - before, 11) << "the failed listing, the table prefix, the listing";
}

TEST_F(ContentBrowserTest, ATypeChangeDuringASlowLoadShowsOnlyTheNewType) {
    // One item of each type, so which type's rows are on show tells which listing the browser
    // kept.
    setRemote({test::ContentTestWorld::remoteItem(60, "page", "Slow page", "slow", "2024-05-01 00:00:00"),
               test::ContentTestWorld::remoteItem(61, "post", "Quick post", "quick", "2024-05-01 00:00:00")});
    ContentBrowserController controller(world.state, world.site);
    controller.appear();  // the first load: types, then the items of "page"
    settle(controller);
    // The first load selects "page", so only the page item is listed.
    ASSERT_TRUE(controller.row(60));

    // The stale listing answers after the new one on a quiet machine; on a loaded one it may
    // not, and the end state must be the same either way.
    auto slow = test::fault::delay(std::chrono::milliseconds(4000));
    // The delay applies only to listings whose query asks for type "page", so the "post" listing
    // that follows answers at once.
    slow["query"] = {{"type", "page"}};
    world.server.injectFault("/content", slow);
    controller.load();  // lists "page" again, slowly
    // Waiting for the second /content request makes sure the slow "page" listing is already in
    // flight when the type changes.
    ASSERT_TRUE(waitUntil([&] { return world.server.requestsTo("/content").size() >= 2; }));
    controller.setSelectedType("post");
    // The post row shows up before the stale "page" answer, which can arrive up to four seconds
    // later.
    ASSERT_TRUE(waitUntil([&] { return controller.row(61).has_value(); }));
    settle(controller);
    EXPECT_EQ(controller.selectedType(), "post");
    EXPECT_TRUE(controller.row(61));
    // Once everything has settled, the stale page answer must not have replaced or joined the post
    // rows.
    EXPECT_FALSE(controller.row(60));
    for (const auto& item : controller.localItems()) EXPECT_EQ(item.type, "post");
}

TEST_F(ContentBrowserTest, APullOfTheDatabaseReloadsTheRows) {
    ContentBrowserController controller(world.state, world.site);
    controller.appear();
    settle(controller);
    controller.setSelectedType("post");
    settle(controller);
    ASSERT_TRUE(controller.row(1));
    // The change goes straight to the local database, so only a reload can show it.
    world.sql("UPDATE wp_posts SET post_title = 'Pulled title' WHERE ID = 1;");
    // A replacement announced for another site id must not reload this browser.
    emit world.state.siteDatabaseReplaced(QString::fromStdString(world.site.id + "-other"));
    emit world.state.siteDatabaseReplaced(QString::fromStdString(world.site.id));
    // The reload runs in the background, so the test polls until the new title appears.
    ASSERT_TRUE(waitUntil([&] { return controller.row(1) && controller.row(1)->local->title == "Pulled title"; }));
    EXPECT_EQ(controller.selectedType(), "post");
    // Two type requests in all: the first load and the one reload, so the other site's signal
    // started none.
    EXPECT_EQ(world.server.requestsTo("/content/types").size(), 2u);  // one reload, for this site only
}

TEST_F(ContentBrowserTest, AFailedListingEmptiesTheRowsAndShowsTheError) {
    setRemote({test::ContentTestWorld::remoteItem(5, "page", "About", "about", "2024-03-01 07:00:00")});
    ContentBrowserController controller(world.state, world.site);
    controller.appear();
    settle(controller);
    ASSERT_FALSE(controller.rows().empty());
    // Every later /content request now answers with status 500 and body "boom".
    world.server.injectFault("/content", test::fault::status(500, "boom"));
    controller.loadItems();
    settle(controller);
    // The message carries the status and the server's body text.
    EXPECT_EQ(controller.errorMessage(), "Server error (500): boom");
    EXPECT_TRUE(controller.rows().empty());
    // Only the items are dropped; the types loaded earlier stay, so the type picker keeps working.
    EXPECT_FALSE(controller.types().empty());
}

// A local database without a posts table: the remote's items stay on show beside the local
// error, and no text claims that neither site holds any.
TEST_F(ContentBrowserTest, AFailedLocalListingShowsTheRemoteItemsAndClaimsNothingOfTheLocalSite) {
    std::vector<nlohmann::json> remote;
    for (int id = 101; id <= 105; ++id) {
        remote.push_back(test::ContentTestWorld::remoteItem(id, "post", "Remote " + std::to_string(id),
                                                            "remote-" + std::to_string(id), "2024-04-01 00:00:00"));
    }
    setRemote(remote);
    // After this rename no posts table can be found under the site's prefix, while the remote
    // still lists five posts.
    world.sql("RENAME TABLE wp_posts TO wp_entries;");
    ContentBrowser browser(world.state, world.site);
    browser.show();
    // The controller belongs to the browser, so the test drives it through the browser and watches
    // the browser's widgets.
    ContentBrowserController& controller = *browser.controller();
    controller.appear();
    settle(controller);
    controller.setSelectedType("post");
    settle(controller);

    const std::string missing = "Could not locate the posts table in the local database.";
    auto* empty = browser.findChild<QLabel*>("emptyLabel");
    auto* error = browser.findChild<QWidget*>("errorLine");
    ASSERT_TRUE(controller.errorMessage());
    EXPECT_NE(controller.errorMessage()->find(missing), std::string::npos) << *controller.errorMessage();
    EXPECT_TRUE(error->isVisible());
    // One row view for each remote post, all remote-only, since the local side could not be read.
    EXPECT_EQ(browser.rowViews().size(), 5u);
    for (const auto& row : controller.rows()) EXPECT_EQ(row.syncState(), State::remoteOnly);
    // With rows on show, the empty label stays hidden even though the local listing failed.
    EXPECT_FALSE(empty->isVisible());

    // The remote answered with none: only the remote is said to hold none.
    setRemote({});
    controller.loadItems();
    settle(controller);
    EXPECT_TRUE(controller.rows().empty());
    ASSERT_TRUE(empty->isVisible());
    // The text names the selected type's label in lower case; a label "Posts" would give "No posts
    // found on the remote site.", and it speaks only of the remote site, whose listing did
    // succeed.
    EXPECT_EQ(empty->text().toStdString(),
              "No " + QString::fromStdString(controller.selectedTypeLabel()).toLower().toStdString() +
                  " found on the remote site.");
    EXPECT_TRUE(error->isVisible());

    // Neither site answered: the local error is told, nothing about either site's items.
    world.server.injectFault("/content", test::fault::status(500, "boom"));
    controller.loadItems();
    settle(controller);
    ASSERT_TRUE(controller.errorMessage());
    EXPECT_NE(controller.errorMessage()->find(missing), std::string::npos) << *controller.errorMessage();
    // Neither listing succeeded, so the empty label stays hidden rather than claiming that either
    // site has no items.
    EXPECT_FALSE(empty->isVisible());
}

TEST_F(ContentBrowserTest, PullThroughItsDialogWritesTheItemAndTheHistory) {
    // Text from data that looks like markup is shown as it stands.
    setRemote({test::ContentTestWorld::remoteItem(50, "page", "Q&A: 1 < 2 &amp; more", "remote-page",
                                                  "2023-06-01 10:00:00", "draft")});
    ContentBrowser browser(world.state, world.site);
    browser.resize(900, 600);
    browser.show();
    auto* controller = browser.controller();
    settle(*controller);
    ContentRowView* remoteRow = rowView(browser, 50);
    ASSERT_TRUE(remoteRow);
    // A remote-only row has nothing local to push, so its push button is disabled.
    EXPECT_FALSE(remoteRow->pushButton()->isEnabled());
    EXPECT_EQ(remoteRow->pullButton()->toolTip(), "Pull: create locally from remote");
    // The slug beside the row's free space shows whole where there is room.
    auto* slug = remoteRow->findChild<ElidedLabel*>("rowSlug");
    ASSERT_TRUE(slug);
    // The slug's width is set only after layout, so the test polls; a timeout here fails the check
    // but lets the test go on.
    EXPECT_TRUE(waitUntil([&] {
        return slug->isVisible() && slug->text() == "remote-page" &&
               slug->width() >= slug->fontMetrics().horizontalAdvance("remote-page");
    })) << slug->text().toStdString()
        << " in " << slug->width();
    // Outlined, not filled: inside the ring the symbol is open between the ring and the arrow.
    for (QToolButton* button : {remoteRow->pullButton(), remoteRow->pushButton()}) {
        // The icon is drawn at 18 by 18 pixels; pixel (1, 9) lies on the ring and must show, pixel
        // (3, 9) lies inside the ring and must be clear.
        const QImage symbol = button->icon().pixmap(18, 18).toImage();
        EXPECT_GT(symbol.pixelColor(1, 9).alpha(), 0) << button->objectName().toStdString();
        EXPECT_EQ(symbol.pixelColor(3, 9).alpha(), 0) << button->objectName().toStdString();
    }

    remoteRow->pullButton()->click();
    QMessageBox* box = nullptr;
    // The confirmation box is a child of the browser and shows up a little after the click, so the
    // test polls for it.
    ASSERT_TRUE(waitUntil([&] { return (box = browser.findChild<QMessageBox*>()) != nullptr; }));
    EXPECT_EQ(remoteRow->findChild<QLabel*>("rowTitle")->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), "Pull \"Q&A: 1 < 2 &amp; more\" from remote?");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->findChild<QLabel*>("qt_msgbox_informativelabel")->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->informativeText(), "This will create the item on your local site.");
    // Cancel is the default button, so pressing Enter alone does not start a pull.
    EXPECT_EQ(box->defaultButton()->objectName(), "cancelButton");
    box->findChild<QPushButton*>("confirmPullButton")->click();
    settle(*controller);

    EXPECT_EQ(controller->statusMessage(), "Pulled \"Q&A: 1 < 2 &amp; more\" from remote");
    // `world.sql` returns the query's output with a trailing newline; the title is stored exactly
    // as the remote sent it, and the status comes across too.
    EXPECT_EQ(world.sql("SELECT CONCAT(post_title, '|', post_status) FROM wp_posts WHERE ID = 50"),
              "Q&A: 1 < 2 &amp; more|draft\n");
    ASSERT_TRUE(controller->row(50));
    // After the pull both sides hold the same item, so the row shows as in sync.
    EXPECT_EQ(controller->row(50)->syncState(), State::inSync);
    const auto entries = history();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, SyncOperationKind::contentPull);
    EXPECT_EQ(entries[0].summary, "Pulled page \"Q&A: 1 < 2 &amp; more\" (ID 50) from remote");
    EXPECT_TRUE(entries[0].success);
}

TEST_F(ContentBrowserTest, ASecondTransferIsRefusedWhileOneRuns) {
    ContentBrowserController controller(world.state, world.site);
    controller.appear();
    controller.setSelectedType("post");
    settle(controller);
    // Delays only the first POST to /content/item by 1.5 s, so the push is still running during
    // the next calls.
    world.server.injectFault("/content/item", test::fault::delay(std::chrono::milliseconds(1500)), 1, "POST");
    const ContentRow hello = *controller.row(1);
    EXPECT_TRUE(controller.startPush(hello));
    EXPECT_EQ(controller.busyItemID(), 1);
    // While item 1 is busy, another pull or push is refused at once and sends nothing.
    EXPECT_FALSE(controller.startPull(hello));
    EXPECT_FALSE(controller.startPush(hello));
    settle(controller);
    // Only the first push reached the server and wrote history.
    EXPECT_EQ(world.server.requestsTo("/content/item").size(), 1u);
    EXPECT_EQ(history().size(), 1u);
    EXPECT_EQ(controller.statusMessage(), "Pushed \"Hello http://localhost:8080\" to remote");
}

TEST_F(ContentBrowserTest, APaneBuiltAnewWhileATransferRunsShowsItAndStartsNoSecond) {
    auto first = std::make_unique<ContentBrowserController>(world.state, world.site);
    first->appear();
    first->setSelectedType("post");
    settle(*first);
    world.server.injectFault("/content/item", test::fault::delay(std::chrono::milliseconds(1500)), 1, "POST");
    const ContentRow hello = *first->row(1);
    ASSERT_TRUE(first->startPush(hello));
    // Destroying the controller while its push runs stands for the pane being rebuilt.
    first.reset();  // the pane is rebuilt

    ContentBrowserController second(world.state, world.site);
    // The new controller sees the running transfer at once, before `appear()`, so the busy item is
    // not held by the destroyed controller alone.
    EXPECT_EQ(second.busyItemID(), 1);
    EXPECT_FALSE(second.startPull(hello));
    EXPECT_FALSE(second.startPush(hello));
    second.appear();
    second.setSelectedType("post");
    // `settle` waits until the busy id clears, which happens only when the first pane's push ends.
    settle(second);  // the first pane's push ends without it
    EXPECT_EQ(world.server.requestsTo("/content/item").size(), 1u);
    EXPECT_EQ(history().size(), 1u);
    // Once that push is over, a new transfer is accepted again.
    EXPECT_TRUE(second.startPull(*second.row(1)));
    settle(second);
}

TEST_F(ContentBrowserTest, LongTitlesAndSlugsAreCutAndEveryButtonStaysInReach) {
    // A slug of 120 letters is far wider than any row at this window size.
    const std::string slug(120, 's');
    const std::string title =
        "A title of a remote page that goes on far longer than any row of the browser has room for";
    setRemote({test::ContentTestWorld::remoteItem(70, "page", title, slug, "2023-06-01 10:00:00", "draft")});
    ContentBrowser browser(world.state, world.site);
    // 520 pixels is the smallest window width the layout is checked against.
    browser.resize(520, 400);  // the card in a detail pane at the smallest window
    browser.show();
    settle(*browser.controller());
    ContentRowView* row = rowView(browser, 70);
    ASSERT_TRUE(row);
    auto* shownSlug = row->findChild<ElidedLabel*>("rowSlug");
    ASSERT_TRUE(waitUntil([&] { return shownSlug->isVisible() && shownSlug->width() > 0; }));
    EXPECT_LE(browser.width(), 520);
    for (QToolButton* button : {row->pullButton(), row->pushButton()}) {
        // Each button's left edge in browser coordinates plus its width must lie inside the
        // browser, so no button is pushed past the right edge.
        const QPoint left = button->mapTo(&browser, QPoint(0, 0));
        EXPECT_LE(left.x() + button->width(), browser.width()) << button->objectName().toStdString();
    }
    // U+2026 is the horizontal ellipsis that marks cut text.
    EXPECT_TRUE(shownSlug->text().contains(QChar(0x2026))) << shownSlug->text().toStdString();
    // The tooltip holds the whole slug, so a cut slug can still be read in full.
    EXPECT_EQ(test::shownToolTip(shownSlug->toolTip()).toStdString(), slug);
    auto* shownTitle = row->findChild<ElidedLabel*>("rowTitle");
    EXPECT_TRUE(shownTitle->text().endsWith(QChar(0x2026))) << shownTitle->text().toStdString();
    EXPECT_EQ(test::shownToolTip(shownTitle->toolTip()).toStdString(), title);
}

// At the smallest window a row gives its title the room the other columns do not draw on,
// and a draft's slug is drawn beside its capsule.
TEST_F(ContentBrowserTest, AtTheSmallestWindowTitlesAndDraftSlugsAreReadable) {
    const std::string title = "Spring workshop season: booking, travel and what to bring along";
    const std::string slug = "spring-workshop-season-booking-travel";
    setRemote({test::ContentTestWorld::remoteItem(70, "page", title, slug, "2023-06-01 10:00:00", "draft")});
    ContentBrowser browser(world.state, world.site);
    browser.resize(520, 400);
    browser.show();
    settle(*browser.controller());
    ContentRowView* row = rowView(browser, 70);
    ASSERT_TRUE(row);
    auto* shownTitle = row->findChild<ElidedLabel*>("rowTitle");
    auto* shownSlug = row->findChild<ElidedLabel*>("rowSlug");
    auto* capsule = row->findChild<CapsuleLabel*>();
    ASSERT_TRUE(waitUntil([&] { return shownSlug->isVisible() && capsule->isVisible(); }));
    // Lets pending layout events run, so the geometries read below are final.
    QCoreApplication::processEvents();
    // Letters of the title and the slug as drawn, the ellipsis aside.
    const auto letters = [](const QString& shown) { return QString(shown).remove(QChar(0x2026)).trimmed().size(); };
    // At least 20 of the title's letters and 4 of the slug's must stay visible; the ellipsis and
    // surrounding blanks are not counted.
    EXPECT_GE(letters(shownTitle->text()), 20) << shownTitle->text().toStdString();
    EXPECT_GE(letters(shownSlug->text()), 4) << shownSlug->text().toStdString();
    EXPECT_LE(shownSlug->fontMetrics().horizontalAdvance(shownSlug->text()), shownSlug->width());
    // The slug ends at or before the capsule's left edge, so the two never overlap.
    EXPECT_LE(shownSlug->geometry().right(), capsule->geometry().left());
    EXPECT_EQ(capsule->text(), "draft");
    // The badge column is no wider than its widest word needs.
    auto* badge = row->findChild<QLabel*>("rowBadge");
    // Four pixels of slack over "Remote newer", which the test treats as the widest badge word.
    EXPECT_LE(badge->width(), badge->fontMetrics().horizontalAdvance("Remote newer") + 4);
}

TEST_F(ContentBrowserTest, AFailedPushKeepsTheRowsAndRecordsTheMessage) {
    ContentBrowserController controller(world.state, world.site);
    controller.appear();
    controller.setSelectedType("post");
    settle(controller);
    // A copy of the rows, so the comparison after the failure catches any change at all.
    const auto rowsBefore = controller.rows();
    world.server.injectFault("/content/item", test::fault::status(500, "disk full"), 1, "POST");
    ASSERT_TRUE(controller.startPush(*controller.row(1)));
    settle(controller);
    // The server's message is kept, with "Push failed: " in front; no success status is set.
    EXPECT_EQ(controller.errorMessage(), "Push failed: Server error (500): disk full");
    EXPECT_FALSE(controller.statusMessage());
    EXPECT_EQ(controller.rows(), rowsBefore);
    const auto entries = history();
    ASSERT_EQ(entries.size(), 1u);
    // The failed push is still recorded: the summary names the item and says it failed, and the
    // server's message is kept on its own.
    EXPECT_EQ(entries[0].summary, "Push of post \"Hello http://localhost:8080\" (ID 1) failed");
    EXPECT_EQ(entries[0].errorMessage, "Server error (500): disk full");
    EXPECT_FALSE(entries[0].success);
}

TEST_F(ContentBrowserTest, AStoppedSiteShowsOnlyTheHintAndLoadsOnceItRuns) {
    // Overrides the fixture's running state before the browser is built.
    world.state.setSiteStatus(world.site.id, SiteStatus::stopped);
    ContentBrowser browser(world.state, world.site);
    browser.show();
    auto* hint = browser.findChild<QLabel*>("stoppedHint");
    EXPECT_TRUE(hint->isVisible());
    EXPECT_FALSE(browser.findChild<QToolButton*>("refreshButton")->isVisible());
    // A stopped site starts no load, not even the first, automatic one.
    EXPECT_FALSE(browser.controller()->hasLoaded());

    world.state.setSiteStatus(world.site.id, SiteStatus::running);
    // Marking the site running starts the load right away, so `hasLoaded` is true before any
    // waiting.
    EXPECT_TRUE(browser.controller()->hasLoaded());
    settle(*browser.controller());
    EXPECT_FALSE(hint->isVisible());
    EXPECT_TRUE(browser.findChild<QToolButton*>("refreshButton")->isVisible());
    auto* empty = browser.findChild<QLabel*>("emptyLabel");
    EXPECT_FALSE(empty->isVisible());  // the fixture's page and its autosave are listed
    // One types request: the load began only once the site was running.
    EXPECT_EQ(world.server.requestsTo("/content/types").size(), 1u);
}

// A change of the running state cancels only the automatic first load, not a listing the
// user asked for.
TEST_F(ContentBrowserTest, ARunningStateChangeDropsOnlyTheAutomaticLoad) {
    setRemote({test::ContentTestWorld::remoteItem(70, "page", "Early page", "early", "2024-05-01 00:00:00")});
    world.state.setSiteStatus(world.site.id, SiteStatus::stopped);
    ContentBrowserController controller(world.state, world.site);
    controller.appear();
    // Delays just the first /content/types request, so the automatic load is still in flight when
    // the state changes again.
    world.server.injectFault("/content/types", test::fault::delay(std::chrono::milliseconds(1500)), 1);
    world.state.setSiteStatus(world.site.id, SiteStatus::running);  // the automatic load starts
    // The state changes only after the request has reached the server, so the load is really under
    // way when it is dropped.
    ASSERT_TRUE(waitUntil([&] { return world.server.requestsTo("/content/types").size() == 1; }));
    // Leaving the running state drops the automatic load: no types and no rows come from it.
    world.state.setSiteStatus(world.site.id, SiteStatus::stopping);
    settle(controller);
    EXPECT_TRUE(controller.types().empty());
    EXPECT_FALSE(controller.row(70));

    world.state.setSiteStatus(world.site.id, SiteStatus::running);
    controller.load();  // Refresh
    settle(controller);
    ASSERT_TRUE(controller.row(70));

    setRemote({test::ContentTestWorld::remoteItem(70, "page", "Early page", "early", "2024-05-01 00:00:00"),
               test::ContentTestWorld::remoteItem(71, "page", "Later page", "later", "2024-05-02 00:00:00")});
    // One slow "page" listing, so the Refresh below is still running when the site starts
    // stopping.
    auto slow = test::fault::delay(std::chrono::milliseconds(1500));
    slow["query"] = {{"type", "page"}};
    world.server.injectFault("/content", slow, 1);
    // Counting from the current total means the wait below ends only on the Refresh's own request.
    const std::size_t asked = world.server.requestsTo("/content").size();
    controller.load();  // Refresh, slowly
    ASSERT_TRUE(waitUntil([&] { return world.server.requestsTo("/content").size() > asked; }));
    world.state.setSiteStatus(world.site.id, SiteStatus::stopping);
    settle(controller);
    // The listing the user asked for is kept and brings in item 71 even though the site began
    // stopping meanwhile.
    EXPECT_TRUE(controller.row(71));
}

class ProductionContentBrowserTest : public ContentBrowserTest {
protected:
    // The same fixture against a production remote, where pushes go through the guard sheet.
    ProductionContentBrowserTest() : ContentBrowserTest(RemoteEnvironment::production) {}
};

TEST_F(ProductionContentBrowserTest, APushAsksTheGuardAndRecordsTheBackup) {
    // The remote item is older and has another title, so the push overwrites different content.
    setRemote({test::ContentTestWorld::remoteItem(1, "post", "Remote hello", "hello-world", "2020-01-01 00:00:00")});
    ContentBrowser browser(world.state, world.site);
    browser.resize(900, 600);
    browser.show();
    auto* controller = browser.controller();
    settle(*controller);
    controller->setSelectedType("post");
    settle(*controller);
    ContentRowView* hello = rowView(browser, 1);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->pushButton()->toolTip(), "Push: overwrite remote with local version (backup created)");

    // In production the push opens the guard sheet instead of a message box.
    hello->pushButton()->click();
    auto* guard = browser.findChild<ProductionGuardSheet*>();
    ASSERT_TRUE(guard);
    EXPECT_FALSE(browser.findChild<QMessageBox*>());
    ASSERT_TRUE(controller->guardedPushRow());
    EXPECT_EQ(controller->guardedPushRow()->id, 1);
    EXPECT_EQ(controller->guardedPushRow()->pushConfirmMessage(),
              "This will overwrite \"Remote hello\" (hello-world) on the remote site with your local version. A "
              "backup of the remote item will be created first.");
    // What the guard runs once the host is typed; it closes itself first.
    const ContentRow row = *controller->guardedPushRow();
    guard->close();
    EXPECT_FALSE(controller->guardedPushRow());
    // Calls what the guard runs once the host is typed, without typing it.
    ASSERT_TRUE(controller->startPush(row));
    settle(*controller);

    // The server keys its items by the id as a string.
    const auto pushed = world.server.contentItems()["1"];
    // The pushed guid points at the remote site's URL, not the local one.
    EXPECT_EQ(pushed["post"]["guid"], world.server.remoteUrl() + "/?p=1");
    const auto entries = history();
    ASSERT_EQ(entries.size(), 1u);
    // A production push records the id of the backup it made, and the status message quotes it.
    ASSERT_TRUE(entries[0].backupID);
    EXPECT_EQ(controller->statusMessage(),
              "Pushed \"Hello http://localhost:8080\" to remote (backup: " + *entries[0].backupID + ")");
    EXPECT_EQ(entries[0].summary, "Pushed post \"Hello http://localhost:8080\" (ID 1) to remote");
    EXPECT_EQ(entries[0].kind, SyncOperationKind::contentPush);
}

}  // namespace
}  // namespace qvrn
