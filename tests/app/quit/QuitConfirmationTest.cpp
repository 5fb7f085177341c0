// Quitting while work runs asks first, stops the work through its own paths, shows that it
// is stopping, and leaves once the work has undone itself (or the hard cap ran out).
#include "app/shell/ShellFixture.h"
#include "panels/site/NewSiteController.h"
#include "runtime/RunningOperations.h"
#include "runtime/TerminationSignals.h"
#include "support/TestEnvironment.h"
#include "window/MainWindow.h"
#include "window/QuillhavenApp.h"
#include "window/QuitConfirmation.h"
#include "window/QuitController.h"
#include "window/StoppingView.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QSignalSpy>

#include <csignal>
#include <thread>

namespace qvrn {
namespace {

using Kind = RunningOperations::Kind;
using Phase = QuitController::Phase;
using test::waitUntil;

// Builds an operation with no owner; the second field, the one ownerOf looks up, becomes "id-"
// plus the site name (so "Blog" gives "id-Blog"), and an empty cancel stands for work that is
// cancelled some other way.
RunningOperations::Operation operation(Kind kind, const std::string& site, std::function<void()> cancel = {}) {
    return {kind, "id-" + site, site, std::move(cancel), {}};
}

// Checks that a ticket is shared: the entry lasts while any copy lives and ends when the last copy
// is released, here on another thread. The two announcements counted are the one for begin and the
// one for the end.
TEST(RunningOperations, AnEntryEndsWithTheLastCopyOfItsTicketOnWhateverThread) {
    RunningOperations operations;
    QSignalSpy changed(&operations, &RunningOperations::changed);
    auto ticket = operations.begin(operation(Kind::pull, "Blog"));
    auto kept = ticket;
    ticket.reset();
    EXPECT_FALSE(operations.isEmpty()) << "one copy still holds it";

    // The last copy is moved into the thread so that the release, and with it the end of the
    // entry, happens there; join makes isEmpty true by the next line.
    std::thread([held = std::move(kept)]() mutable { held.reset(); }).join();
    EXPECT_TRUE(operations.isEmpty());
    // Announced on this thread once its events run.
    ASSERT_TRUE(waitUntil([&] { return changed.count() == 2; }));
}

// cancelAll runs each entry's cancel hook once, and any entry begun afterwards is cancelled inside
// begin itself. An entry without a hook is skipped but stays listed.
TEST(RunningOperations, CancellingReachesEveryEntryAndEveryLaterOneAtOnce) {
    RunningOperations operations;
    std::vector<std::string> cancelled;
    // Each hook appends its site name, so the contents and order of cancelled show which hooks ran
    // and when.
    const auto hook = [&](std::string name) { return [&cancelled, name] { cancelled.push_back(name); }; };
    auto first = operations.begin(operation(Kind::creation, "Blog", hook("Blog")));
    auto quiet = operations.begin(operation(Kind::push, "Shop"));  // cancelled through its client
    operations.cancelAll();
    EXPECT_EQ(cancelled, std::vector<std::string>{"Blog"});
    // Begun after cancelAll, so "News" is cancelled before begin returns, with no further call
    // needed.
    auto later = operations.begin(operation(Kind::import, "News", hook("News")));
    EXPECT_EQ(cancelled, (std::vector<std::string>{"Blog", "News"}));
    // Three, not one: cancelling removes nothing, and each entry stays until its ticket is
    // released.
    EXPECT_EQ(operations.operations().size(), 3u) << "cancelled work counts until it has returned";
}

// ownerOf needs both the site's id and an owner of the requested dynamic type. Entry a has a plain
// QObject owner and is passed over, so only b's Owner matches, and once b's ticket goes nothing of
// that type remains for "blog".
TEST(RunningOperations, TheOwnerOfASitesOperationIsFoundByItsType) {
    struct Owner : QObject {};
    RunningOperations operations;
    auto owner = std::make_shared<Owner>();
    auto other = std::make_shared<QObject>();
    auto a = operations.begin({Kind::pull, "blog", "Blog", {}, other});
    auto b = operations.begin({Kind::push, "blog", "Blog", {}, owner});
    EXPECT_EQ(operations.ownerOf<Owner>("blog"), owner);
    EXPECT_EQ(operations.ownerOf<Owner>("shop"), nullptr);
    b.reset();
    EXPECT_EQ(operations.ownerOf<Owner>("blog"), nullptr);
}

// Replaces the app's process exit with a recorder, so each test reads the exit statuses from exits
// and the test binary keeps running.
class QuitConfirmationTest : public test::ShellFixture {
protected:
    QuitConfirmationTest() {
        app.quitController().setExitHandler([this](int status) { exits.push_back(status); });
    }

    // Returns the visible top-level widget named "quitConfirmation", or null when there is none;
    // tests wait on it both to appear and to go.
    static QuitConfirmation* confirmation() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "quitConfirmation" && widget->isVisible())
                return qobject_cast<QuitConfirmation*>(widget);
        }
        return nullptr;
    }

    // A creation for "Blog" whose cancel hook counts into cancels; it counts as running until the
    // test resets the returned ticket.
    RunningOperations::Ticket beginCreation() {
        return state.operations().begin(operation(Kind::creation, "Blog", [this] { ++cancels; }));
    }

    QuillhavenApp app{state};
    std::vector<int> exits;
    int cancels = 0;
};

// With nothing running, the exit is recorded before requestQuit returns, so no wait is needed.
TEST_F(QuitConfirmationTest, WithNothingRunningQuitLeavesAtOnceWithoutAsking) {
    app.quitController().requestQuit();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(confirmation(), nullptr);
}

TEST_F(QuitConfirmationTest, TheQuestionNamesWhatRunsAndCancelIsTheDefaultThatKeepsItRunning) {
    auto creation = beginCreation();
    auto pull = state.operations().begin(operation(Kind::pull, "Shop"));
    MainWindow* window = app.newMainWindow();
    window->show();

    app.quitController().requestQuit();
    ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
    QuitConfirmation* box = confirmation();
    EXPECT_TRUE(box->informativeText().contains("Creating \"Blog\"")) << box->informativeText().toStdString();
    EXPECT_TRUE(box->informativeText().contains("Pulling into \"Shop\"")) << box->informativeText().toStdString();
    // The quit button must not be the default, and Escape must pick the same default, so a stray
    // Enter or Escape keeps the work running.
    EXPECT_NE(box->defaultButton(), box->quitButton());
    EXPECT_EQ(box->escapeButton(), box->defaultButton());
    const auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);  // site names are the user's own text
    // A second quit while asking opens no second question.
    app.quitController().requestQuit();

    // The default answer must leave the phase at running, cancel nothing and leave the window
    // enabled. confirmation() going null also shows that the second requestQuit above left no
    // other box visible.
    box->defaultButton()->click();
    ASSERT_TRUE(waitUntil([&] { return confirmation() == nullptr; }));
    EXPECT_EQ(app.quitController().phase(), Phase::running);
    EXPECT_EQ(cancels, 0);
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(window->isEnabled());
    window->close();
}

// After the quit button is clicked, the cancel hook runs exactly once and the phase turns to
// stopping. Exit status 0 comes only after the cancelled creation has released its ticket.
TEST_F(QuitConfirmationTest, AConfirmedQuitStopsTheWorkShowsStoppingAndLeavesWhenItEnded) {
    auto creation = beginCreation();
    MainWindow* window = app.newMainWindow();
    window->show();
    app.quitController().requestQuit();
    ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
    confirmation()->quitButton()->click();

    ASSERT_TRUE(waitUntil([&] { return app.stoppingView() && app.stoppingView()->isVisible(); }));
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(app.quitController().phase(), Phase::stopping);
    EXPECT_TRUE(test::visibleTexts(app.stoppingView()).contains(QStringLiteral("Stopping\u2026")));
    EXPECT_FALSE(window->isEnabled()) << "no new work starts while stopping";
    EXPECT_FALSE(state.startSite(addSite("Later", 9080))) << "site actions are refused while stopping";
    EXPECT_TRUE(exits.empty()) << "the creation has not undone itself yet";

    // Releasing the only ticket empties the operation list, and that is what lets the stopping
    // controller exit.
    creation.reset();
    ASSERT_TRUE(waitUntil([&] { return !exits.empty(); }));
    EXPECT_EQ(exits, std::vector<int>{0});
    app.stoppingView()->close();
    window->close();
}

// stopNow skips the question. With a 50 ms cap and the creation never ending, the controller exits
// with status 1. A later release of the ticket must not record a second exit.
TEST_F(QuitConfirmationTest, TheHardCapEndsAStopThatNeverFinishes) {
    auto creation = beginCreation();
    app.quitController().setHardCap(std::chrono::milliseconds(50));
    app.quitController().stopNow();
    ASSERT_TRUE(waitUntil([&] { return !exits.empty(); }));
    EXPECT_EQ(exits, std::vector<int>{1});
    creation.reset();
    // A condition that never holds turns waitUntil into a plain 50 ms wait, giving any late exit
    // time to arrive.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(exits.size(), 1u) << "leaves once";
    if (app.stoppingView()) app.stoppingView()->close();
}

TEST_F(QuitConfirmationTest, ASignalWhileAskingStopsWithoutWaitingForTheAnswer) {
    auto creation = beginCreation();
    app.quitController().requestQuit();
    ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
    // stopNow during the question closes the box and proceeds exactly as a confirmed quit would,
    // cancelling once.
    app.quitController().stopNow();
    ASSERT_TRUE(waitUntil([&] { return confirmation() == nullptr; }));
    EXPECT_EQ(app.quitController().phase(), Phase::stopping);
    EXPECT_EQ(cancels, 1);
    creation.reset();
    ASSERT_TRUE(waitUntil([&] { return exits == std::vector<int>{0}; }));
    app.stoppingView()->close();
}

// With no tray, closing a window that is not the last does nothing to the app. Closing the last
// window while work runs asks first, and the default answer keeps that window open. Once nothing
// runs, closing it exits with status 0 before close returns.
TEST_F(QuitConfirmationTest, WithoutATrayClosingTheLastWindowIsAQuit) {
    app.start();  // offscreen there is no tray
    ASSERT_FALSE(app.hasTrayIcon());
    MainWindow* first = app.mainWindows().front();
    MainWindow* second = app.newMainWindow();
    second->show();
    second->close();  // not the last one
    ASSERT_TRUE(waitUntil([&] { return app.mainWindows().size() == 1; }));
    EXPECT_TRUE(exits.empty());

    auto creation = beginCreation();
    first->close();
    ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
    EXPECT_TRUE(first->isVisible()) << "the window stays while the quit asks";
    confirmation()->defaultButton()->click();
    ASSERT_TRUE(waitUntil([&] { return confirmation() == nullptr; }));
    EXPECT_TRUE(first->isVisible());

    creation.reset();
    // Waits for the list to empty, so the close below finds nothing running and quits without
    // asking.
    ASSERT_TRUE(waitUntil([&] { return state.operations().isEmpty(); }));
    first->close();
    EXPECT_EQ(exits, std::vector<int>{0});
    delete first;
}

// Each raised signal (SIGTERM, SIGINT, SIGHUP) must reach received in the order it was raised.
// Once the object is destroyed at the end of the block, SIGTERM's handler must be back to the
// default.
TEST(TerminationSignals, EachOfTheThreeArrivesOnTheEventLoopAndTheDefaultComesBack) {
    std::vector<int> received;
    {
        TerminationSignals signals_;
        QObject::connect(&signals_, &TerminationSignals::received, [&](int number) { received.push_back(number); });
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) ASSERT_EQ(std::raise(number), 0);
        ASSERT_TRUE(waitUntil([&] { return received.size() == 3; }));
    }
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
    // A null new action makes sigaction only read the current handler, leaving it unchanged.
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

// A creation stopped by quitting is undone as a failed one is, so the next start can create
// a site of the same name.
TEST(QuitDuringCreation, TheCreationIsUndoneAndTheSameNameCanBeCreatedAgain) {
    test::TestEnvironment env;
    Paths::setCurrent(env.paths());
    auto sharedDocker = std::make_shared<DockerCLI>(ShellRunner::shared(), env.dockerPath(), "");
    DockerCLI& docker = *sharedDocker;
    auto store = std::make_shared<SiteStore>(env.dataFolder());
    auto lifecycle = std::make_shared<SiteLifecycle>(docker, env.paths());
    lifecycle->setPortProbe([](std::int64_t) { return true; });
    // Holds docker's "up" so the creation is still under way when it is cancelled.
    env.holdDocker("up");
    {
        AppState state(store, lifecycle, sharedDocker);
        auto* creation = new NewSiteController(state);
        creation->setSiteName("Fresh");
        creation->createSite();
        // One held docker process shows the creation has reached "up". The 10 s limit leaves room
        // for a real process to start.
        ASSERT_TRUE(waitUntil([&] { return env.heldDockerPids().size() == 1; }, 10'000));
        EXPECT_FALSE(state.operations().isEmpty());

        // Cancels as a quit does. The undo is checked in the store, in the site folder and in the
        // running project.
        state.cancelOperations();
        ASSERT_TRUE(waitUntil([&] { return state.operations().isEmpty(); }, 10'000));
        EXPECT_FALSE(creation->isCreating());
        EXPECT_TRUE(store->sites().empty());
        EXPECT_FALSE(std::filesystem::exists(env.sitesRoot() / "fresh"));
        EXPECT_FALSE(env.isProjectRunning("qvrn-fresh"));
    }
    // Removing the hold file stops the second creation's "up" from being held.
    std::filesystem::remove(env.dockerStateFolder() / "hold" / "up");
    // A new AppState over the same store and lifecycle stands in for the next start of the app.
    AppState restarted(store, lifecycle, sharedDocker);
    auto* again = new NewSiteController(restarted);
    again->setSiteName("Fresh");
    again->createSite();
    ASSERT_TRUE(waitUntil([&] { return !store->sites().empty() || again->error(); }, 10'000));
    EXPECT_EQ(again->error(), std::nullopt);
    ASSERT_EQ(store->sites().size(), 1u);
    EXPECT_EQ(store->sites().front().name, "Fresh");
    // Paths::setCurrent is process-wide, so it is reset for the tests that follow.
    Paths::setCurrent(Paths::fromEnvironment());
}

}  // namespace
}  // namespace qvrn
