/*
 * Tests the site detail pane: SiteDetailView with its SiteDetailController, action bar, info grid,
 * container list, logs, WP-CLI console, push/pull panel and banners, all driven by an AppState.
 * The fixture's HeldDocker fake can hold reads and WP-CLI runs behind gates, and its
 * ScriptedCreation lifecycle records calls and fails on demand, so the tests can look between
 * steps. The tests cover overlapping reads; start, stop and delete with their busy and error
 * states; which panels each status shows; state kept across same-site updates but not across a new
 * selection; reads that outlive their owners; URL opening; and the layout of long error text. The
 * tests at the end run the real DockerCLI against a TestEnvironment's fake docker program.
 */
#include "SiteTestSupport.h"
#include "kit/ActionButton.h"
#include "kit/Banner.h"
#include "kit/StatusBadge.h"
#include "panels/content/ContentBrowser.h"
#include "panels/site/ContainerHealthView.h"
#include "panels/site/ContainerRow.h"
#include "panels/site/SiteActionsBar.h"
#include "panels/site/SiteDetailController.h"
#include "panels/site/SiteHeaderView.h"
#include "panels/site/SiteInfoGrid.h"
#include "panels/site/SiteLogsController.h"
#include "panels/site/SiteLogsView.h"
#include "panels/site/WPCLIPanelController.h"
#include "panels/site/WPCLIPanelView.h"
#include "panels/sync/PushPullPanel.h"
#include "panels/sync/SyncHistoryList.h"
#include "runtime/AppState.h"
#include "support/TestEnvironment.h"
#include "support/TestFolder.h"
#include "window/MainWindow.h"
#include "window/QuitController.h"
#include "window/SiteDetailView.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <gtest/gtest.h>

namespace qvrn {
namespace {

using test::waitUntil;

class SiteDetailTest : public ::testing::Test {
protected:
    SiteDetailTest()
        : store(std::make_shared<SiteStore>(folder.path())),
          lifecycle(std::make_shared<test::ScriptedCreation>(docker)),
          state(store, lifecycle, sharedDocker) {
        // Opened URLs are recorded instead of handed to the desktop, and each open reports
        // success.
        state.setUrlOpener([this](const QUrl& url) {
            opened.push_back(url.toString());
            return true;
        });
        // The info tests below expect 8080 in the site's http address and 4430 in its https one.
        site = Site::make("Blog", PHPVersion::php82, WebServer::nginx, 8080, 4430, 33060);
        store->add(site);
    }

    test::TestFolder folder{"sitedetail"};
    std::shared_ptr<test::HeldDocker> sharedDocker = std::make_shared<test::HeldDocker>();
    test::HeldDocker& docker = *sharedDocker;
    std::shared_ptr<SiteStore> store;
    std::shared_ptr<test::ScriptedCreation> lifecycle;
    AppState state;
    Site site;
    std::vector<QString> opened;
};

TEST_F(SiteDetailTest, OverlappingContainerReadsShowOnlyTheNewest) {
    SiteDetailController controller(state, site);
    // prepareRead(true) prepares a read held behind its own gate; the first load takes this slow
    // read and the second the fast one.
    auto& slow = docker.prepareRead(true);
    slow.containers = {test::container("mysql", "running", "Up 5 minutes")};
    auto& fast = docker.prepareRead(true);
    fast.containers = {test::container("nginx", "running", "Up 1 second")};

    controller.loadContainers();
    ASSERT_TRUE(waitUntil([&] { return slow.gate.waiting() == 1; }));
    controller.loadContainers();
    ASSERT_TRUE(waitUntil([&] { return fast.gate.waiting() == 1; }));
    // The pane counts as loading while either read still runs.
    EXPECT_TRUE(controller.isLoadingContainers());
    fast.gate.open();
    ASSERT_TRUE(waitUntil([&] { return controller.containers().size() == 1; }));
    EXPECT_EQ(controller.containers().front().Service, "nginx");
    EXPECT_TRUE(controller.isLoadingContainers());  // the older read still runs

    slow.gate.open();
    ASSERT_TRUE(waitUntil([&] { return !controller.isLoadingContainers(); }));
    EXPECT_EQ(controller.containers().front().Service, "nginx");  // the older answer is dropped
}

TEST_F(SiteDetailTest, AFailedReadShowsItsErrorAndTheNextReadClearsIt) {
    state.setSiteStatus(site.id, SiteStatus::running);
    SiteDetailView view(state, site);
    // prepareRead(false) answers at once, here with a failure carrying this text.
    docker.prepareRead(false).failure = "permission denied while trying to connect";
    view.controller()->loadContainers();
    ASSERT_TRUE(waitUntil([&] { return view.controller()->containerError().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return !view.controller()->isLoadingContainers(); }));
    // The error appears in the container card's empty-list text.
    EXPECT_TRUE(view.containerView()->emptyText().contains("permission denied while trying to connect"))
        << view.containerView()->emptyText().toStdString();

    docker.prepareRead(false).containers = {test::container("php", "running", "Up 2 hours", "healthy")};
    view.controller()->loadContainers();
    ASSERT_TRUE(waitUntil([&] { return view.containerView()->rows().size() == 1; }));
    // A successful read clears the stored error.
    EXPECT_FALSE(view.controller()->containerError());
}

// Every status the site passes through, with what the bar offered at that moment.
struct BarSnapshot {
    SiteStatus status;
    QString title;
    bool enabled;
    bool loading;
};

TEST_F(SiteDetailTest, StartAndStopFromTheActionBar) {
    SiteDetailView view(state, site);
    std::vector<BarSnapshot> seen;
    // A snapshot at each status change catches passing states that a later check would miss; the
    // view as context ends the connection with it.
    QObject::connect(&state, &AppState::siteStatusesChanged, &view, [&] {
        ActionButton* button = view.actionsBar()->startStopButton();
        seen.push_back({state.status(site.id), button->text(), button->isEnabled(), button->isLoading()});
    });
    test::Gate gate;
    // The gate holds the lifecycle's start and stop calls until it opens.
    lifecycle->gate = &gate;

    ActionButton* startStop = view.actionsBar()->startStopButton();
    ASSERT_EQ(startStop->text(), "Start");
    ASSERT_TRUE(startStop->isEnabled());
    // Open Site stays disabled while the site is not running.
    EXPECT_FALSE(view.actionsBar()->openSiteButton()->isEnabled());
    const int readsBefore = docker.readCount();
    startStop->click();
    // The click makes the pane busy at once, before the lifecycle runs.
    EXPECT_TRUE(view.controller()->isLoading());
    EXPECT_TRUE(startStop->isLoading());
    EXPECT_FALSE(startStop->isEnabled());
    startStop->click();  // a disabled button starts nothing more
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return !view.controller()->isLoading(); }));
    EXPECT_GE(docker.readCount(), readsBefore + 1);  // the busy state ended after a new read
    EXPECT_EQ(startStop->text(), "Stop");
    EXPECT_TRUE(startStop->isEnabled());
    // A start brings a new certificate state even though the pane was never shown.
    ASSERT_TRUE(waitUntil([&] { return view.controller()->certStatus().has_value(); }));
    EXPECT_TRUE(view.actionsBar()->openSiteButton()->isEnabled());

    startStop->click();
    ASSERT_TRUE(waitUntil([&] { return state.status(site.id) == SiteStatus::stopped; }));
    ASSERT_TRUE(waitUntil([&] { return !view.controller()->isLoading(); }));
    // Each enabled press made exactly one lifecycle call.
    EXPECT_EQ(lifecycle->calls(), (std::vector<std::string>{"start Blog", "stop Blog"}));

    // Four changes in order: starting, running, stopping, stopped.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].status, SiteStatus::starting);
    EXPECT_TRUE(seen[0].loading);
    EXPECT_EQ(seen[1].status, SiteStatus::running);
    EXPECT_EQ(seen[2].status, SiteStatus::stopping);
    // While stopping, the button already reads Start but stays disabled.
    EXPECT_EQ(seen[2].title, "Start");
    EXPECT_FALSE(seen[2].enabled);  // no start while the site goes down
    EXPECT_EQ(seen[3].status, SiteStatus::stopped);
    EXPECT_TRUE(seen[3].enabled);
}

TEST_F(SiteDetailTest, AFailedStartShowsTheBannerUntilDismissedOrTheNextAction) {
    SiteDetailView view(state, site);
    // The next start fails with this text, which the banner shows as a Docker command failure.
    lifecycle->failNext("start", "port is already allocated");
    view.actionsBar()->startStopButton()->click();
    ASSERT_TRUE(waitUntil([&] { return view.controller()->error().has_value(); }));
    EXPECT_FALSE(view.controller()->isLoading());
    // A failed start leaves the site in the error status.
    EXPECT_EQ(state.status(site.id), SiteStatus::error);
    auto* text = view.errorBanner()->findChild<QLabel*>("errorText");
    // Plain text keeps Docker's output from being read as markup.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text().toStdString(), "Docker command failed: port is already allocated");
    EXPECT_FALSE(view.errorBanner()->isHidden());

    view.errorBanner()->findChild<QPushButton*>("dismissError")->click();
    EXPECT_TRUE(view.errorBanner()->isHidden());

    lifecycle->failNext("start", "again");
    view.actionsBar()->startStopButton()->click();
    ASSERT_TRUE(waitUntil([&] { return view.controller()->error().has_value(); }));
    view.actionsBar()->startStopButton()->click();  // pressing start clears the banner at once
    EXPECT_FALSE(view.controller()->error().has_value());
    ASSERT_TRUE(waitUntil([&] { return !view.controller()->isLoading(); }));

    // A start from elsewhere (the Site menu, the tray) is the next action too.
    lifecycle->failNext("stop", "no such container");
    view.actionsBar()->startStopButton()->click();
    ASSERT_TRUE(waitUntil([&] { return view.controller()->error().has_value(); }));
    // A start made through the state, not the pane, clears the pane's error too.
    state.startSite(site);
    EXPECT_FALSE(view.controller()->error().has_value());
    // Waiting for the start to end keeps it from running on while the fixture is torn down.
    ASSERT_TRUE(waitUntil([&] { return !state.isSiteBusy(site.id); }));
}

TEST_F(SiteDetailTest, AFailedStartScrollsItsBannerIntoViewAndAStatusPassKeepsIt) {
    Site connected = site;
    // A remote connection adds the sync panels, which makes the page tall enough that the banner
    // starts out of view.
    connected.remoteSyncConfig = RemoteSyncConfig{"https://example.org", "https://example.org", {}};
    store->update(connected);
    SiteDetailView view(state, connected);
    view.resize(560, 420);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* scroll = view.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    ASSERT_GT(scroll->widget()->height(), scroll->viewport()->height() * 2) << "the banner must start out of view";

    lifecycle->failNext("start", "port is already allocated");
    view.actionsBar()->startStopButton()->click();
    const auto bannerInView = [&] {
        const QRect banner(view.errorBanner()->mapTo(scroll->viewport(), QPoint(0, 0)), view.errorBanner()->size());
        return view.errorBanner()->isVisible() && scroll->viewport()->rect().contains(banner);
    };
    // After the failure the pane scrolls until the whole banner lies inside the viewport.
    ASSERT_TRUE(waitUntil(bannerInView));

    // A refresh that reads stopped replaces the error status, yet the banner stays until
    // dismissed.
    lifecycle->setStatus(site.id, SiteStatus::stopped);
    view.refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return state.status(site.id) == SiteStatus::stopped; }));
    EXPECT_TRUE(view.errorBanner()->isVisible());
}

// Docker's answer to a name in use holds a 64-character container id: one word wider than
// the banner, which must break within it instead of widening the page.
TEST_F(SiteDetailTest, AnErrorWithALongWordLeavesTheWholePageInTheWindow) {
    const std::string id(64, 'f');
    const std::string conflict =
        "Error response from daemon: Conflict. The container name \"/qvrn-blog-wordpress-1\" is "
        "already in use by container \"" +
        id +
        "\". You have to remove (or rename) that "
        "container to be able to reuse that name.";
    state.setSelectedSiteID(site.id);
    MainWindow window(state);
    window.resize(800, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The pane may appear only once the event loop runs, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return window.detail() != nullptr; }));
    SiteDetailView* view = window.detail();
    auto* scroll = view->findChild<QScrollArea*>();

    lifecycle->failNext("start", conflict);
    view->actionsBar()->startStopButton()->click();
    ASSERT_TRUE(waitUntil([&] { return view->errorBanner()->isVisible(); }));
    auto* text = view->errorBanner()->findChild<QLabel*>("errorText");
    ASSERT_TRUE(text->text().contains(QString::fromStdString(id)));

    // A widget counts as in the window when it is visible and both of its horizontal edges lie
    // within the window's width.
    const auto inWindowWidth = [&](QWidget* widget) {
        const int left = widget->mapTo(&window, QPoint(0, 0)).x();
        return widget->isVisible() && left >= 0 && left + widget->width() <= window.width();
    };
    // The scroll content must be no wider than its viewport, or the whole page would scroll
    // sideways.
    EXPECT_TRUE(waitUntil([&] { return scroll->widget()->width() <= scroll->viewport()->width(); }))
        << scroll->widget()->width() << " > " << scroll->viewport()->width();
    EXPECT_EQ(scroll->horizontalScrollBar()->value(), 0);
    for (QWidget* widget :
         {static_cast<QWidget*>(view->header()->badge()), static_cast<QWidget*>(view->header()->capsuleLabel()),
          static_cast<QWidget*>(view->infoGrid()->folderButton()), view->errorBanner(), static_cast<QWidget*>(text)}) {
        EXPECT_TRUE(inWindowWidth(widget)) << widget->metaObject()->className();
    }
    // Every line of the message is there to read: the label is as tall as its wrapped text.
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    // More than two lines tall shows the message wrapped instead of running on in one line.
    EXPECT_GT(text->heightForWidth(text->width()), 2 * text->fontMetrics().height());
}

TEST_F(SiteDetailTest, DeleteConfirmationDefaultsToCancelAndOffersBothChoices) {
    struct Case {
        QString button;
        std::vector<std::string> calls;
    };
    // Escape and Cancel call nothing; the two delete buttons call delete with or without removing
    // files.
    const std::vector<Case> cases{
        {"escape", {}},
        {"cancelDelete", {}},
        {"deleteKeepFiles", {"delete Blog"}},
        {"deleteEverything", {"delete+files Blog"}},
    };
    for (const Case& c : cases) {
        // Each case gets its own lifecycle and AppState so its calls are counted apart; the store
        // is shared, so a site deleted in one case is added back in the next.
        auto test = std::make_shared<test::ScriptedCreation>(docker);
        AppState local(store, test, sharedDocker);
        if (!store->site(site.id)) store->add(site);
        SiteDetailView view(local, site);
        view.deleteButton()->click();
        QMessageBox* box = view.deleteConfirmation();
        ASSERT_NE(box, nullptr);
        // Cancel is both the default and the escape button, so Return or Escape never deletes.
        EXPECT_EQ(box->defaultButton()->objectName(), "cancelDelete");
        EXPECT_EQ(box->escapeButton()->objectName(), "cancelDelete");
        EXPECT_EQ(box->text(), "Delete Blog?");
        EXPECT_TRUE(box->informativeText().contains("database")) << "both choices remove the database";
        if (c.button == "escape") {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            box->findChild<QAbstractButton*>(c.button)->click();
        }
        ASSERT_TRUE(waitUntil([&] { return view.deleteConfirmation() == nullptr; }));
        ASSERT_TRUE(waitUntil([&] { return !local.isSiteBusy(site.id); }));
        EXPECT_EQ(test->calls(), c.calls) << c.button.toStdString();
        // The site record remains exactly when no delete was called.
        EXPECT_EQ(store->site(site.id).has_value(), c.calls.empty());
    }
}

TEST_F(SiteDetailTest, AFolderThatCannotBeRemovedStillTakesTheRecordAndIsNamed) {
    state.setSelectedSiteID(site.id);
    // removalFails makes removing the folder fail after the record is gone.
    lifecycle->removalFails = true;
    SiteDetailView view(state, site);
    view.controller()->deleteSite(true);
    ASSERT_TRUE(waitUntil([&] { return !store->site(site.id); }));
    EXPECT_EQ(state.selectedSiteID(), std::nullopt);
    ASSERT_TRUE(view.controller()->error().has_value());
    // The error names the folder left behind, as the scripted lifecycle reports it.
    EXPECT_TRUE(view.controller()->error()->contains("/gone/blog")) << view.controller()->error()->toStdString();
}

TEST_F(SiteDetailTest, SectionsFollowTheStatusAndTheRemoteConnection) {
    SiteDetailView view(state, site);
    // No entry counts as stopped: no containers, logs or WP-CLI.
    EXPECT_TRUE(view.containerView()->isHidden());
    // A null view means the panel was never built, not merely hidden.
    EXPECT_EQ(view.logsView(), nullptr);
    EXPECT_EQ(view.wpcliView(), nullptr);
    EXPECT_EQ(view.header()->capsuleLabel()->text(), "Stopped");
    EXPECT_EQ(view.pushPullPanel(), nullptr);

    state.setSiteStatus(site.id, SiteStatus::running);
    EXPECT_FALSE(view.containerView()->isHidden());  // running with an empty list still shows the card
    ASSERT_NE(view.logsView(), nullptr);
    ASSERT_NE(view.wpcliView(), nullptr);
    // Going running starts a container read; waiting for it lets the read prepared below serve the
    // read that the stop triggers.
    ASSERT_TRUE(waitUntil([&] { return !view.controller()->isLoadingContainers(); }));

    docker.prepareRead(false).containers = {test::container("php", "running", "Up 3 days")};
    state.setSiteStatus(site.id, SiteStatus::stopped);
    // A change to stopped also reads the containers, and the card stays visible because the list
    // is not empty.
    ASSERT_TRUE(waitUntil([&] { return !view.controller()->containers().empty(); }));
    EXPECT_FALSE(view.containerView()->isHidden());  // not running, but containers listed
    EXPECT_EQ(view.logsView(), nullptr);
    EXPECT_EQ(view.wpcliView(), nullptr);
}

TEST_F(SiteDetailTest, ATransientStatusKeepsTheRunningPanelsAndACommandGoesOnThroughAChangeOfSite) {
    state.setSiteStatus(site.id, SiteStatus::running);
    state.setSelectedSiteID(site.id);
    auto view = std::make_unique<SiteDetailView>(state, site);
    SiteLogsView* logs = view->logsView();
    WPCLIPanelView* wpcli = view->wpcliView();
    ASSERT_TRUE(logs && wpcli);

    // One pass of the status loop that reads a passing state leaves the panels as they are.
    for (SiteStatus passing : {SiteStatus::starting, SiteStatus::error, SiteStatus::running}) {
        state.setSiteStatus(site.id, passing);
        EXPECT_EQ(view->logsView(), logs);
        EXPECT_EQ(view->wpcliView(), wpcli);
    }

    // prepareRun(true) holds the next WP-CLI run behind a gate; once released it returns "done\n"
    // with exit code 0.
    auto& held = docker.prepareRun(true);
    held.result = {"done\n", "", 0};
    WPCLIPanelController* console = wpcli->controller();
    console->setCommand("search-replace a b");
    console->runCommand();
    ASSERT_TRUE(waitUntil([&] { return held.gate.waiting() == 1; }));

    // A stop takes the panels down but not the command; a start shows the same console.
    state.setSiteStatus(site.id, SiteStatus::stopped);
    EXPECT_EQ(view->wpcliView(), nullptr);
    // The held run, the first, has had no stop requested, although its panel is gone.
    EXPECT_FALSE(docker.stopRequested(0));
    state.setSiteStatus(site.id, SiteStatus::running);
    ASSERT_NE(view->wpcliView(), nullptr);
    // The rebuilt panel shows the same controller, so the console is kept apart from its view.
    EXPECT_EQ(view->wpcliView()->controller(), console);
    EXPECT_TRUE(console->isRunning());
    EXPECT_FALSE(view->wpcliView()->runButton()->isEnabled());

    // Another site selected: the command goes on, and quitting asks first.
    view.reset();
    const Site other = Site::make("Shop", PHPVersion::php83, WebServer::apache, 8180, 4431, 33061);
    store->add(other);
    state.setSiteStatus(other.id, SiteStatus::running);
    state.setSelectedSiteID(other.id);
    auto elsewhere = std::make_unique<SiteDetailView>(state, other);
    // The other site's console has nothing running.
    EXPECT_FALSE(elsewhere->wpcliView()->controller()->isRunning());
    QuitController quit(state);
    std::vector<int> exits;
    quit.setExitHandler([&](int status) { exits.push_back(status); });
    quit.requestQuit();
    EXPECT_EQ(quit.phase(), QuitController::Phase::confirming);
    // The quit controller lists the running command and waits for confirmation; dismiss backs out
    // without exiting.
    EXPECT_EQ(quit.runningDescriptions().size(), 1);
    EXPECT_TRUE(quit.runningDescriptions().value(0).contains("wp search-replace a b"));
    quit.dismiss();
    EXPECT_TRUE(exits.empty());

    // Back at the site: the command shows running, then its end.
    elsewhere.reset();
    state.setSelectedSiteID(site.id);
    SiteDetailView back(state, site);
    WPCLIPanelView* shown = back.wpcliView();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->controller()->isRunning());
    EXPECT_EQ(shown->commandField()->text(), "search-replace a b");
    EXPECT_FALSE(shown->runButton()->isEnabled());
    // No output is shown while the command still runs.
    EXPECT_TRUE(shown->outputBlock()->isHidden());
    held.gate.open();
    ASSERT_TRUE(waitUntil([&] { return !shown->controller()->isRunning() && shown->isOutputFilled(); }));
    EXPECT_FALSE(docker.stopRequested(0));
    EXPECT_FALSE(shown->outputBlock()->isHidden());
    // The output is shown without its trailing newline.
    EXPECT_EQ(shown->outputText()->toPlainText(), "done");
    EXPECT_EQ(shown->controller()->history(), QStringList{"search-replace a b"});
    // The run's entry in the state's operations goes once it ends.
    EXPECT_TRUE(waitUntil([&] { return state.operations().isEmpty(); }));
}

TEST_F(SiteDetailTest, ASameSiteUpdateReachesEveryPanelAndKeepsTheirState) {
    state.setSiteStatus(site.id, SiteStatus::running);
    SiteDetailView view(state, site);
    SiteLogsController* logs = view.logsView()->controller();
    WPCLIPanelController* wpcli = view.wpcliView()->controller();
    // State set here must survive a setSite with the same site.
    logs->appendLines({"kept line"});
    wpcli->setCommand("option get home");

    Site connected = site;
    connected.remoteSyncConfig = RemoteSyncConfig{"https://example.org", "key-ref", RemoteEnvironment::staging};
    view.setSite(connected);
    ASSERT_NE(view.pushPullPanel(), nullptr);
    ASSERT_NE(view.historyList(), nullptr);
    // The logs panel keeps its controller and lines, and the console its command.
    EXPECT_EQ(view.logsView()->controller(), logs);
    EXPECT_EQ(logs->logs(), QStringList{"kept line"});
    EXPECT_EQ(wpcli->command(), "option get home");

    // A change of the remote's environment reaches the push panel at once.
    connected.remoteSyncConfig->environment = RemoteEnvironment::production;
    PushPullPanel* push = view.pushPullPanel();
    view.setSite(connected);
    // The panel is updated in place, not rebuilt.
    EXPECT_EQ(view.pushPullPanel(), push);
    EXPECT_EQ(push->site().remoteSyncConfig->environment, RemoteEnvironment::production);
    EXPECT_EQ(view.contentBrowser()->site().remoteSyncConfig->environment, RemoteEnvironment::production);
    EXPECT_EQ(view.site().remoteSyncConfig, connected.remoteSyncConfig);

    // Dropping the connection removes the push panel.
    view.setSite(site);  // disconnected
    EXPECT_EQ(view.pushPullPanel(), nullptr);
    EXPECT_TRUE(view.site().remoteSyncConfig == std::nullopt);
}

TEST_F(SiteDetailTest, ANewSelectionStartsFromScratch) {
    state.setSiteStatus(site.id, SiteStatus::running);
    const Site other = Site::make("Shop", PHPVersion::php83, WebServer::apache, 8180, 4431, 33061);
    store->add(other);
    state.setSiteStatus(other.id, SiteStatus::running);

    auto first = std::make_unique<SiteDetailView>(state, site);
    first->logsView()->controller()->appendLines({"blog line"});
    first->wpcliView()->controller()->setCommand("user list");
    // A read held open while the first pane goes away.
    auto& late = docker.prepareRead(true);
    late.containers = {test::container("php", "running", "Up 5 minutes")};
    first->controller()->loadContainers();  // still running when the pane goes
    ASSERT_TRUE(waitUntil([&] { return late.gate.waiting() == 1; }));
    first.reset();

    SiteDetailView second(state, other);
    late.gate.open();  // the old pane's answer goes nowhere
    // No waiter left means the old read went on and ended.
    ASSERT_TRUE(waitUntil([&] { return late.gate.waiting() == 0; }));
    // Gives any queued delivery time to arrive before the checks.
    QTest::qWait(50);
    EXPECT_TRUE(second.logsView()->controller()->logs().isEmpty());
    EXPECT_TRUE(second.wpcliView()->controller()->command().isEmpty());
    EXPECT_TRUE(second.controller()->containers().empty());
    EXPECT_FALSE(second.controller()->certStatus().has_value());
    // The new pane shows the checking text until a certificate read answers.
    EXPECT_EQ(second.infoGrid()->certText()->text(), QString::fromUtf8("Checking…"));
    EXPECT_FALSE(second.controller()->error().has_value());
}

// The view and the application state may go while a read of theirs still runs: the read
// holds the Docker layer it uses until it ends.
TEST(SiteDetailOwnership, AReadWhoseOwnersAreGoneKeepsItsDockerLayerUntilItEnds) {
    test::TestFolder folder("detail-owner");
    auto store = std::make_shared<SiteStore>(folder.path());
    const Site site = Site::make("Blog", PHPVersion::php83, WebServer::apache, 8080, 4430, 33060);
    store->add(site);
    auto docker = std::make_shared<test::HeldDocker>();
    // The weak pointer watches the Docker layer without keeping it alive.
    const std::weak_ptr<test::HeldDocker> held = docker;
    test::Gate& gate = docker->prepareRead(true).gate;
    bool reading = false;
    {
        // The state and controller are destroyed at the end of this block while the read still
        // waits at the gate.
        AppState state(store, std::make_shared<test::ScriptedLifecycle>(*docker), docker);
        SiteDetailController controller(state, site);
        controller.loadContainers();
        reading = waitUntil([&] { return gate.waiting() == 1; });
    }
    // Drops the test's own reference, so only the running read can still hold the fake.
    docker.reset();
    EXPECT_TRUE(reading);
    ASSERT_FALSE(held.expired());  // the gate lives in the Docker layer
    gate.open();
    // Once the read ends it lets go of the Docker layer, and nothing else holds it.
    EXPECT_TRUE(waitUntil([&] { return held.expired(); }));
}

TEST_F(SiteDetailTest, RefreshRereadsOnlyTheStatus) {
    // The scripted lifecycle and the state agree on stopped, so the refresh finds no change.
    lifecycle->setStatus(site.id, SiteStatus::stopped);
    state.setSiteStatus(site.id, SiteStatus::stopped);
    SiteDetailView view(state, site);
    const int reads = docker.readCount();
    view.refreshButton()->click();
    // The refresh makes a single lifecycle call, the status read.
    ASSERT_TRUE(waitUntil([&] { return lifecycle->calls().size() == 1; }));
    QTest::qWait(50);  // nothing else is queued behind the status answer
    EXPECT_EQ(docker.readCount(), reads);
    // No certificate read was made either.
    EXPECT_FALSE(view.controller()->certStatus().has_value());

    lifecycle->setStatus(site.id, SiteStatus::running);
    view.refreshButton()->click();  // a changed status rereads the containers
    // Exactly one more container read.
    ASSERT_TRUE(waitUntil([&] { return docker.readCount() == reads + 1; }));
}

TEST_F(SiteDetailTest, StartupReadsStatusContainersAndCertificate) {
    SiteDetailView view(state, site);
    // refresh reads the status, the containers and the certificate.
    view.controller()->refresh();
    ASSERT_TRUE(waitUntil([&] { return view.controller()->certStatus().has_value(); }));
    // No certificate files in the (missing) folder.
    EXPECT_EQ(view.controller()->certStatus()->kind, SSLCertStatus::Kind::notInstalled);
    EXPECT_EQ(view.infoGrid()->certText()->text(), QString::fromUtf8("Not installed — HTTP only"));
    // The startup made a single container read.
    EXPECT_EQ(docker.readCount(), 1);
}

TEST_F(SiteDetailTest, OpenButtonsAndFolderReachTheirTargets) {
    state.setSiteStatus(site.id, SiteStatus::running);
    SiteDetailView view(state, site);
    view.actionsBar()->openSiteButton()->click();
    view.actionsBar()->wpAdminButton()->click();
    view.infoGrid()->folderButton()->click();
    ASSERT_EQ(opened.size(), 3u);
    // Open Site uses http on 8080; WP Admin uses https on 4430 with the /wp-admin/ path and
    // trailing slash.
    EXPECT_EQ(opened[0], "http://localhost:8080");
    EXPECT_EQ(opened[1], "https://localhost:4430/wp-admin/");
    EXPECT_TRUE(opened[2].startsWith("file:///")) << opened[2].toStdString();
    // The folder URL is a file URL ending in the site's slug under Quillhaven/sites.
    EXPECT_TRUE(opened[2].endsWith("/Quillhaven/sites/blog"));

    state.setSiteStatus(site.id, SiteStatus::stopped);
    view.actionsBar()->openSiteButton()->click();  // disabled: nothing opens
    EXPECT_EQ(opened.size(), 3u);
}

TEST_F(SiteDetailTest, AnAddressNoApplicationTakesIsToldInTheWindow) {
    // The opener reports failure for every URL, so each press should raise the window's notice.
    state.setUrlOpener([](const QUrl&) { return false; });
    state.setSiteStatus(site.id, SiteStatus::running);
    state.setSelectedSiteID(site.id);
    MainWindow window(state);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.detail() != nullptr; }));
    Banner* notice = window.noticeBanner();
    EXPECT_TRUE(notice->isHidden());

    struct Case {
        std::function<void()> press;
        QString mentions;
    };
    const std::vector<Case> cases{
        {[&] { window.detail()->actionsBar()->openSiteButton()->click(); }, "http://localhost:8080"},
        {[&] { window.detail()->actionsBar()->wpAdminButton()->click(); }, "https://localhost:4430/wp-admin/"},
        {[&] { window.detail()->infoGrid()->folderButton()->click(); }, "/Quillhaven/sites/blog"},
    };
    for (const Case& c : cases) {
        // Dismissing first makes each press show the banner afresh.
        notice->findChild<QPushButton*>("dismissNotice")->click();
        ASSERT_TRUE(notice->isHidden());
        c.press();
        EXPECT_TRUE(notice->isVisible()) << c.mentions.toStdString();
        EXPECT_TRUE(notice->text().contains(c.mentions)) << notice->text().toStdString();
    }
    // The last press was the folder button, so the notice speaks of a file manager.
    EXPECT_TRUE(notice->text().startsWith("No file manager")) << notice->text().toStdString();
}

TEST_F(SiteDetailTest, DeleteWaitsWhileTheSiteStartsAndARefusalIsShown) {
    SiteDetailView view(state, site);
    // Delete is enabled while the site is idle.
    EXPECT_TRUE(view.deleteButton()->isEnabled());
    view.deleteButton()->click();
    ASSERT_NE(view.deleteConfirmation(), nullptr);

    test::Gate gate;
    lifecycle->gate = &gate;
    view.actionsBar()->startStopButton()->click();
    // A start in progress disables Delete.
    EXPECT_FALSE(view.deleteButton()->isEnabled());
    // The confirmation was already open when the start began: its answer is refused aloud.
    view.deleteConfirmation()->findChild<QAbstractButton*>("deleteKeepFiles")->click();
    ASSERT_TRUE(view.controller()->error().has_value());
    // The answer from a confirmation opened before the start is refused with a busy message, and
    // the site is kept.
    EXPECT_TRUE(view.controller()->error()->contains("busy")) << view.controller()->error()->toStdString();
    EXPECT_TRUE(store->site(site.id).has_value());

    gate.open();
    ASSERT_TRUE(waitUntil([&] { return !view.controller()->isLoading(); }));
    EXPECT_TRUE(view.deleteButton()->isEnabled());
    // Only the start reached the lifecycle.
    EXPECT_EQ(lifecycle->calls(), std::vector<std::string>{"start Blog"});
}

TEST_F(SiteDetailTest, FilesLeftByADeleteAreToldInTheWindowThatLostThePane) {
    state.setSelectedSiteID(site.id);
    lifecycle->removalFails = true;
    MainWindow window(state);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.detail() != nullptr; }));
    window.detail()->controller()->deleteSite(true);
    ASSERT_TRUE(waitUntil([&] { return !store->site(site.id); }));
    // The deleted site was selected, so the window drops the pane and names the leftover folder in
    // its own notice banner.
    ASSERT_TRUE(waitUntil([&] { return window.detail() == nullptr; }));
    EXPECT_TRUE(window.noticeBanner()->isVisible());
    EXPECT_TRUE(window.noticeBanner()->text().contains("/gone/blog")) << window.noticeBanner()->text().toStdString();
}

TEST(SiteContainersTest, ScriptedPsOutputAndAFailedRead) {
    test::TestEnvironment env;
    Paths::setCurrent(env.paths());
    auto docker = std::make_shared<DockerCLI>(ShellRunner::shared(), env.dockerPath(), "");
    auto store = std::make_shared<SiteStore>(env.dataFolder());
    AppState state(store, std::make_shared<test::ScriptedLifecycle>(*docker), docker);
    const Site site = Site::make("Blog", PHPVersion::php83, WebServer::apache, 8080, 4430, 33060);
    store->add(site);
    std::filesystem::create_directories(site.path());
    // Two JSON lines with a line of other text between them; the rows below show the stray line is
    // skipped.
    env.setContainerStatusOutput(
        site.composeProjectName(),
        R"({"Name":"qvrn-blog-wordpress-1","Service":"wordpress","State":"running","Status":"Up 5 minutes","Health":""})"
        "\nnot json\n"
        R"({"Name":"qvrn-blog-mysql-1","Service":"mysql","State":"exited","Status":"Exited (1) 2 minutes ago","Health":"unhealthy"})"
        "\n");
    SiteDetailView view(state, site);
    view.controller()->loadContainers();
    ASSERT_TRUE(test::waitUntil([&] { return view.containerView()->rows().size() == 2; }));
    // Docker's "Up 5 minutes" is shortened to "Up 5m" with more text after it; an exited status is
    // shown as given.
    EXPECT_TRUE(view.containerView()->rows()[0]->detailText().startsWith("Up 5m "));
    EXPECT_EQ(view.containerView()->rows()[1]->detailText(), "Exited (1) 2 minutes ago");

    // The fake docker's ps now fails with this message.
    env.failDocker("ps", 1, "Cannot connect to the Docker daemon", 1);
    view.controller()->loadContainers();
    ASSERT_TRUE(test::waitUntil([&] { return view.controller()->containerError().has_value(); }));
    EXPECT_EQ(view.controller()->containerError()->toStdString(),
              "Docker command failed: Cannot connect to the Docker daemon");
    // A failed read also clears the rows.
    EXPECT_TRUE(view.containerView()->rows().empty());
}

// Through the real lifecycle and the fake docker.
TEST(SiteDeleteTest, ASiteWhoseFolderIsGoneCanStillBeDeleted) {
    test::TestEnvironment env;
    Paths::setCurrent(env.paths());
    auto docker = std::make_shared<DockerCLI>(ShellRunner::shared(), env.dockerPath(), "");
    auto store = std::make_shared<SiteStore>(env.dataFolder());
    auto lifecycle = std::make_shared<SiteLifecycle>(*docker, env.paths());
    AppState state(store, lifecycle, docker);
    const Site site = Site::make("Gone", PHPVersion::php83, WebServer::apache, 8080, 4430, 33060);
    store->add(site);
    // The project runs with containers, but the site folder is never created.
    env.startProject(site.composeProjectName(), {"wordpress"});  // containers left, folder gone
    ASSERT_FALSE(std::filesystem::exists(site.path()));

    SiteDetailView view(state, site);
    view.controller()->deleteSite(true);
    ASSERT_TRUE(test::waitUntil([&] { return !store->site(site.id); }));
    EXPECT_FALSE(view.controller()->error().has_value());
    EXPECT_FALSE(env.isProjectRunning(site.composeProjectName()));
    const auto calls = env.dockerCalls();
    ASSERT_FALSE(calls.empty());
    // The last docker call takes the project down by name, with its volumes and orphans, which
    // needs no site folder.
    EXPECT_EQ(calls.back().argv,
              (std::vector<std::string>{"compose", "-p", "qvrn-gone", "down", "-v", "--remove-orphans"}));
}

// One failed `ps` says nothing of the containers: the status, and the panels it shows, stay
// as last read, with a quiet note by the status until a read works again.
TEST(SiteStatusReadTest, AFailedReadKeepsTheLastStatusAndSaysSo) {
    test::TestEnvironment env;
    Paths::setCurrent(env.paths());
    auto docker = std::make_shared<DockerCLI>(ShellRunner::shared(), env.dockerPath(), "");
    auto store = std::make_shared<SiteStore>(env.dataFolder());
    AppState state(store, std::make_shared<SiteLifecycle>(*docker, env.paths()), docker);
    const Site site = Site::make("Blog", PHPVersion::php83, WebServer::apache, 8080, 4430, 33060);
    store->add(site);
    std::filesystem::create_directories(site.path());
    env.startProject(site.composeProjectName());
    SiteDetailView view(state, site);
    view.resize(800, 500);
    view.show();
    // A running project shows the logs panel.
    ASSERT_TRUE(test::waitUntil([&] { return view.logsView() && view.logsView()->isVisible(); }));
    // The pane's own reads are over: the failure below is the status read's.
    ASSERT_TRUE(test::waitUntil(
        [&] { return !view.controller()->isLoadingContainers() && !view.controller()->containers().empty(); }));
    SiteLogsView* logs = view.logsView();
    QLabel* note = view.header()->readNoteLabel();
    EXPECT_FALSE(note->isVisible());

    const auto refreshed = [&] {
        bool done = false;
        // refreshStatus calls back once its read has ended.
        state.refreshStatus(site, [&] { done = true; });
        return test::waitUntil([&] { return done; });
    };
    env.failDocker("ps", 1, "Cannot connect to the Docker daemon at unix:///var/run/docker.sock.\n", 1);
    ASSERT_TRUE(refreshed());
    // The failed ps leaves the status at running.
    EXPECT_EQ(state.status(site.id), SiteStatus::running);
    EXPECT_EQ(view.header()->capsuleLabel()->text(), "Running");
    EXPECT_EQ(view.logsView(), logs);  // the same stream, its lines kept
    EXPECT_TRUE(logs->isVisible());
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->toolTip().contains("Cannot connect to the Docker daemon")) << note->toolTip().toStdString();
    // The capsule and the note carry the same tooltip.
    EXPECT_EQ(view.header()->capsuleLabel()->toolTip(), note->toolTip());

    // The next read works again, which hides the note and clears the capsule's tooltip.
    ASSERT_TRUE(refreshed());
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(view.header()->capsuleLabel()->toolTip().isEmpty());
    // Paths is set back from the environment so later tests do not use this environment's folders.
    Paths::setCurrent(Paths::fromEnvironment());
}

}  // namespace
}  // namespace qvrn
