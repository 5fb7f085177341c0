// Quitting while work runs asks first, stops the work through its own paths, shows that it
// is stopping, and leaves once the work has undone itself (or the hard cap ran out).
#include "ShellFixture.h"
#include "app/site/SiteTestSupport.h"
#include "kit/Confirmation.h"
#include "panels/content/ImportSheet.h"
#include "panels/site/NewSiteController.h"
#include "panels/site/NewSiteSheet.h"
#include "panels/site/WPCLIPanelController.h"
#include "runtime/RunningOperations.h"
#include "runtime/TerminationSignals.h"
#include "support/TestEnvironment.h"
#include "window/MainWindow.h"
#include "window/PreferencesView.h"
#include "window/QuillhavenApp.h"
#include "window/QuitConfirmation.h"
#include "window/QuitController.h"
#include "window/StoppingView.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace qvrn {
namespace {

using Kind = RunningOperations::Kind;
using Phase = QuitController::Phase;
using test::waitUntil;

// Builds an operation whose id is "id-" plus the site name, with the given cancel hook and no
// owner. The aggregate's leading fields are, in order, kind, id, site name, cancel and owner.
RunningOperations::Operation operation(Kind kind, const std::string& site, std::function<void()> cancel = {}) {
    return {kind, "id-" + site, site, std::move(cancel), {}};
}

TEST(RunningOperations, AnEntryEndsWithTheLastCopyOfItsTicketOnWhateverThread) {
    RunningOperations operations;
    QSignalSpy changed(&operations, &RunningOperations::changed);
    // begin returns a ticket, and the entry stays listed as long as any copy of the ticket exists.
    auto ticket = operations.begin(operation(Kind::pull, "Blog"));
    auto kept = ticket;
    ticket.reset();
    EXPECT_FALSE(operations.isEmpty()) << "one copy still holds it";

    // The last copy is dropped on another thread. The entry is gone at once, as the next line
    // checks.
    std::thread([held = std::move(kept)]() mutable { held.reset(); }).join();
    EXPECT_TRUE(operations.isEmpty());
    // Announced on this thread once its events run.
    ASSERT_TRUE(waitUntil([&] { return changed.count() == 2; }));
}

TEST(RunningOperations, CancellingReachesEveryEntryAndEveryLaterOneAtOnce) {
    RunningOperations operations;
    std::vector<std::string> cancelled;
    // hook(name) makes a cancel callback that records name. The inner lambda copies name and
    // refers to cancelled.
    const auto hook = [&](std::string name) { return [&cancelled, name] { cancelled.push_back(name); }; };
    auto first = operations.begin(operation(Kind::creation, "Blog", hook("Blog")));
    auto quiet = operations.begin(operation(Kind::push, "Shop"));  // cancelled through its client
    // cancelAll runs the cancel hook of each entry that has one. Shop's entry has none, so only
    // Blog is recorded.
    operations.cancelAll();
    EXPECT_EQ(cancelled, std::vector<std::string>{"Blog"});
    // After cancelAll, an entry is cancelled as it begins, so work started during a quit cannot
    // outlive it.
    auto later = operations.begin(operation(Kind::import, "News", hook("News")));
    EXPECT_EQ(cancelled, (std::vector<std::string>{"Blog", "News"}));
    EXPECT_EQ(operations.operations().size(), 3u) << "cancelled work counts until it has returned";
}

TEST(RunningOperations, TheOwnerOfASitesOperationIsFoundByItsType) {
    // A QObject subtype of its own, so ownerOf can tell it apart from a plain QObject owner.
    struct Owner : QObject {};
    RunningOperations operations;
    auto owner = std::make_shared<Owner>();
    auto other = std::make_shared<QObject>();
    // Both entries belong to site id "blog". Only the second one's owner is an Owner.
    auto a = operations.begin({Kind::pull, "blog", "Blog", {}, other});
    auto b = operations.begin({Kind::push, "blog", "Blog", {}, owner});
    // ownerOf looks among the site's entries for an owner of the requested type and returns
    // nullptr when none matches, as for "shop".
    EXPECT_EQ(operations.ownerOf<Owner>("blog"), owner);
    EXPECT_EQ(operations.ownerOf<Owner>("shop"), nullptr);
    // Ending b's entry takes its owner out of the search, although a's entry for the same site
    // remains.
    b.reset();
    EXPECT_EQ(operations.ownerOf<Owner>("blog"), nullptr);
}

// What quitting does to a transfer depends on what it moves and how far it got.
TEST(RunningOperations, TheWordsFollowTheTransfersScopeAndStage) {
    using P = SyncProgress::Phase;
    struct Case {
        Kind kind;
        bool database;
        bool files;
        P phase;
        std::string expected;
    };
    // Each case pairs a transfer's kind, scope and phase with the sentence the question shows. A
    // pull still exporting is simply cancelled, one importing is stopped with the local database
    // kept, and one past its database step keeps the database and cancels only the files.
    const std::vector<Case> cases{
        {Kind::pull, true, false, P::exportingDatabase,
         "Pulling into \"Blog\": the pull is cancelled; the local database stays as it was."},
        {Kind::pull, true, false, P::importingDatabase,
         "Pulling into \"Blog\": the database import is stopped; the local database stays as it was."},
        {Kind::pull, true, true, P::rewritingURLs,
         "Pulling into \"Blog\": the database import is stopped; the local database stays as it was."},
        {Kind::pull, true, true, P::syncingFiles,
         "Pulling into \"Blog\": the database is pulled; the file pull is cancelled and files already pulled stay."},
        {Kind::pull, false, true, P::syncingFiles,
         "Pulling files into \"Blog\": the pull is cancelled; files already pulled stay."},
        {Kind::push, true, false, P::rewritingURLs,
         "Pushing \"Blog\": the push is cancelled before the database reaches the remote."},
        {Kind::push, true, true, P::importingDatabase,
         "Pushing \"Blog\": the database upload is cancelled; the remote keeps the backup it made first."},
        {Kind::push, true, true, P::verifyingFiles,
         "Pushing \"Blog\": the database is pushed; the file push is cancelled and files already sent stay on the "
         "remote."},
        {Kind::push, false, true, P::connecting,
         "Pushing files of \"Blog\": the push is cancelled; files already sent stay on the remote."},
    };
    for (const Case& c : cases) {
        // A fresh progress per case, so no phase carries over into the next case.
        auto progress = std::make_shared<SyncProgress>();
        progress->setPhase(c.phase);
        RunningOperations::Operation entry = operation(c.kind, "Blog");
        entry.database = c.database;
        entry.files = c.files;
        entry.progress = progress;
        EXPECT_EQ(RunningOperations::describe(entry).toStdString(), c.expected);
    }
    // Once the swap of the imported tables is sent, the import is let finish, not stopped.
    for (const auto& [kind, expected] : std::vector<std::pair<Kind, std::string>>{
             {Kind::pull,
              "Pulling into \"Blog\": the pulled database is being put in place; the import is let finish."},
             {Kind::import,
              "Importing a package into \"Blog\": its database is being put in place; the import is let finish."}}) {
        auto progress = std::make_shared<SyncProgress>();
        progress->setPhase(P::importingDatabase);
        RunningOperations::Operation entry = operation(kind, "Blog");
        entry.database = true;
        entry.progress = progress;
        // Before markDatabaseSwapped, the import phase reads as something the quit stops. After
        // it, the same phase reads as let finish, because the tables are already being swapped in.
        EXPECT_NE(RunningOperations::describe(entry).toStdString(), expected);
        progress->markDatabaseSwapped();
        EXPECT_EQ(RunningOperations::describe(entry).toStdString(), expected);
    }
    // The "%1" and "%2" check that describe takes names and commands literally and does not fill
    // them in like QString::arg placeholders: both appear unchanged in the sentence.
    RunningOperations::Operation command = operation(Kind::command, "%2 Blog");
    command.command = "search-replace %1 b";
    EXPECT_EQ(RunningOperations::describe(command).toStdString(),
              "Running \"wp search-replace %1 b\" in \"%2 Blog\": the command is let finish for up to 20 seconds, "
              "then stopped.");
}

// A full app over the fixture's state whose exit handler records statuses instead of ending the
// process. cancels counts calls to the creation's cancel hook.
class QuitConfirmationTest : public test::ShellFixture {
protected:
    QuitConfirmationTest() {
        app.quitController().setExitHandler([this](int status) { exits.push_back(status); });
    }

    // Finds the quit question among the visible top-level widgets by its object name, or nullptr
    // while none is shown.
    static QuitConfirmation* confirmation() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "quitConfirmation" && widget->isVisible())
                return qobject_cast<QuitConfirmation*>(widget);
        }
        return nullptr;
    }

    // A command of a sheet or window as its shortcut runs it; the shortcuts themselves are the desktop's
    // (offscreen has no Quit key).
    static void trigger(QWidget* window, const QString& text) {
        for (QAction* action : window->actions()) {
            // Only the first action with that text is triggered.
            if (action->text() == text) return action->trigger();
        }
        // In a void helper, FAIL records a fatal failure and returns from the helper only; the
        // calling test carries on.
        FAIL() << "the window has no " << text.toStdString();
    }

    // A window's own menu bar, a menu an entry: "File: Close Window, Quit".
    static QStringList menus(const QWidget& window, const QString& barName) {
        QStringList shown;
        // Searched by object name; a window without that bar yields an empty list.
        const auto* bar = window.findChild<QMenuBar*>(barName);
        if (!bar) return shown;
        for (QAction* menu : bar->actions()) {
            QStringList commands;
            for (QAction* command : menu->menu()->actions()) commands << command->text();
            shown << menu->text() + ": " + commands.join(", ");
        }
        return shown;
    }

    // A pull of the database into "Blog", at the stage its progress tells.
    RunningOperations::Ticket beginDatabasePull(const std::shared_ptr<SyncProgress>& progress) {
        // The pull's sentence follows the progress object, which the test moves from phase to
        // phase.
        RunningOperations::Operation pull = operation(Kind::pull, "Blog");
        pull.database = true;
        pull.progress = progress;
        return state.operations().begin(pull);
    }

    RunningOperations::Ticket beginCreation() {
        // The hook counts cancels. The ticket keeps the creation listed until the test resets it,
        // which stands for the creation having undone itself.
        return state.operations().begin(operation(Kind::creation, "Blog", [this] { ++cancels; }));
    }

    QuillhavenApp app{state};
    std::vector<int> exits;
    int cancels = 0;
};

TEST_F(QuitConfirmationTest, WithNothingRunningQuitLeavesAtOnceWithoutAsking) {
    // With no entries, requestQuit calls the exit handler right away, so the check needs no wait.
    app.quitController().requestQuit();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(confirmation(), nullptr);
}

TEST_F(QuitConfirmationTest, TheQuestionNamesWhatRunsAndCancelIsTheDefaultThatKeepsItRunning) {
    auto creation = beginCreation();
    RunningOperations::Operation databasePull = operation(Kind::pull, "Shop");
    databasePull.database = true;
    auto pull = state.operations().begin(databasePull);
    MainWindow* window = app.newMainWindow();
    window->show();

    app.quitController().requestQuit();
    // The question opens through the event loop, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
    QuitConfirmation* box = confirmation();
    EXPECT_TRUE(box->informativeText().contains("Creating \"Blog\"")) << box->informativeText().toStdString();
    EXPECT_TRUE(box->informativeText().contains("Pulling into \"Shop\"")) << box->informativeText().toStdString();
    // Cancel is the default and Escape maps to it, so neither Return nor Escape quits.
    EXPECT_NE(box->defaultButton(), box->quitButton());
    EXPECT_EQ(box->escapeButton(), box->defaultButton());
    const auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);  // site names are the user's own text
    // A second quit while asking opens no second question.
    app.quitController().requestQuit();

    // Cancel returns the controller to running without cancelling any work or disabling the
    // window.
    box->defaultButton()->click();
    ASSERT_TRUE(waitUntil([&] { return confirmation() == nullptr; }));
    EXPECT_EQ(app.quitController().phase(), Phase::running);
    EXPECT_EQ(cancels, 0);
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(window->isEnabled());
    window->close();
}

TEST_F(QuitConfirmationTest, AConfirmedQuitStopsTheWorkShowsStoppingAndLeavesWhenItEnded) {
    auto creation = beginCreation();
    MainWindow* window = app.newMainWindow();
    window->show();
    app.quitController().requestQuit();
    ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
    confirmation()->quitButton()->click();

    ASSERT_TRUE(waitUntil([&] { return app.stoppingView() && app.stoppingView()->isVisible(); }));
    // Confirming ran the creation's cancel hook exactly once.
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(app.quitController().phase(), Phase::stopping);
    EXPECT_TRUE(test::visibleTexts(app.stoppingView()).contains(QStringLiteral("Stopping\u2026")));
    // While stopping, windows are disabled and startSite returns false, so no new work can join
    // the wait.
    EXPECT_FALSE(window->isEnabled()) << "no new work starts while stopping";
    EXPECT_FALSE(state.startSite(addSite("Later", 9080))) << "site actions are refused while stopping";
    EXPECT_TRUE(exits.empty()) << "the creation has not undone itself yet";

    // With the last entry gone, the quit exits with status 0.
    creation.reset();
    ASSERT_TRUE(waitUntil([&] { return !exits.empty(); }));
    EXPECT_EQ(exits, std::vector<int>{0});
    app.stoppingView()->close();
    window->close();
}

TEST_F(QuitConfirmationTest, TheHardCapEndsAStopThatNeverFinishes) {
    auto creation = beginCreation();
    // A 50 ms cap. The creation stays listed, so only the cap can end this quit.
    app.quitController().setHardCap(std::chrono::milliseconds(50));
    // stopNow skips the question, as a termination signal does.
    app.quitController().stopNow();
    ASSERT_TRUE(waitUntil([&] { return !exits.empty(); }));
    // Status 1 marks a quit ended by the cap rather than by the work finishing.
    EXPECT_EQ(exits, std::vector<int>{1});
    creation.reset();
    // A wait that never succeeds, giving the event loop 50 ms to run anything the late reset might
    // cause.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(exits.size(), 1u) << "leaves once";
    // The view exists only if stopNow made one; closing it keeps it from outliving the test.
    if (app.stoppingView()) app.stoppingView()->close();
}

TEST_F(QuitConfirmationTest, ASignalWhileAskingStopsWithoutWaitingForTheAnswer) {
    auto creation = beginCreation();
    app.quitController().requestQuit();
    ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
    // A stop arriving while the question is open closes the question and moves straight to
    // stopping, cancelling the work.
    app.quitController().stopNow();
    ASSERT_TRUE(waitUntil([&] { return confirmation() == nullptr; }));
    EXPECT_EQ(app.quitController().phase(), Phase::stopping);
    EXPECT_EQ(cancels, 1);
    creation.reset();
    ASSERT_TRUE(waitUntil([&] { return exits == std::vector<int>{0}; }));
    app.stoppingView()->close();
}

TEST_F(QuitConfirmationTest, WithoutATrayClosingTheLastWindowIsAQuit) {
    app.start();  // offscreen there is no tray
    ASSERT_FALSE(app.hasTrayIcon());
    MainWindow* first = app.mainWindows().front();
    MainWindow* second = app.newMainWindow();
    second->show();
    // Closing a window that is not the last only removes it from the app's list.
    second->close();  // not the last one
    ASSERT_TRUE(waitUntil([&] { return app.mainWindows().size() == 1; }));
    EXPECT_TRUE(exits.empty());

    auto creation = beginCreation();
    // With work running, closing the last window asks first, and the window stays while the
    // question is open.
    first->close();
    ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
    EXPECT_TRUE(first->isVisible()) << "the window stays while the quit asks";
    // Cancel leaves the window open and the work running.
    confirmation()->defaultButton()->click();
    ASSERT_TRUE(waitUntil([&] { return confirmation() == nullptr; }));
    EXPECT_TRUE(first->isVisible());

    creation.reset();
    ASSERT_TRUE(waitUntil([&] { return state.operations().isEmpty(); }));
    // With the work ended, the same close quits at once.
    first->close();
    EXPECT_EQ(exits, std::vector<int>{0});
    delete first;
}

// The open question says what quitting does now: the stage the work reached, and no work
// that has ended since it opened.
TEST_F(QuitConfirmationTest, TheQuestionFollowsTheWorkWhileItIsOpen) {
    auto progress = std::make_shared<SyncProgress>();
    progress->setPhase(SyncProgress::Phase::exportingDatabase);
    auto pulling = beginDatabasePull(progress);
    // A stop of another site, so that its sentence can be seen leaving the text when it ends.
    auto stopping = state.operations().begin(operation(Kind::stop, "Shop"));
    app.quitController().requestQuit();
    ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
    QuitConfirmation* box = confirmation();
    EXPECT_EQ(box->text(), "Quit while work is running?");
    EXPECT_TRUE(box->informativeText().contains("the local database stays as it was"));
    EXPECT_TRUE(box->informativeText().contains("Stopping \"Shop\""));

    stopping.reset();
    // The open question rewrites itself as work changes, so an ended entry drops out of it.
    ASSERT_TRUE(waitUntil([&] { return !box->informativeText().contains("Shop"); }));
    progress->setPhase(SyncProgress::Phase::importingDatabase);
    // A change of the pull's phase alone rewrites its sentence.
    ASSERT_TRUE(waitUntil([&] { return box->informativeText().contains("the database import is stopped"); }));
    pulling.reset();
    // With no entries left the question stays open, says so, and its headline no longer mentions
    // running work.
    ASSERT_TRUE(waitUntil([&] { return box->informativeText() == "The work that ran has ended."; }));
    EXPECT_EQ(box->text(), "Quit Quillhaven?") << "the headline says no more that work runs";
    // A new entry brings the running headline back.
    auto later = state.operations().begin(operation(Kind::stop, "News"));
    ASSERT_TRUE(waitUntil([&] { return box->text() == "Quit while work is running?"; }));
    box->defaultButton()->click();
}

// The question keeps its width while its text follows the work, and neither gets shorter
// nor grows as an entry moves on through its stages (an import into a new site is created,
// waited for, then imported), so that its buttons stay under the pointer; the width leaves
// room for its whole title beside a window manager's buttons.
TEST_F(QuitConfirmationTest, TheQuestionHoldsStillWhileItsTextFollowsTheWork) {
    auto progress = std::make_shared<SyncProgress>();
    progress->setPhase(SyncProgress::Phase::exportingDatabase);
    auto pulling = beginDatabasePull(progress);
    auto stopping = state.operations().begin(operation(Kind::stop, "Shop"));
    auto importProgress = std::make_shared<SyncProgress>();
    // Each stage of the import is a new entry sharing one progress. Assigning its ticket to
    // importing ends the stage before it.
    const auto importStage = [&](Kind kind) {
        RunningOperations::Operation stage = operation(kind, "Imported Blog");
        stage.progress = importProgress;
        return state.operations().begin(stage);
    };
    auto importing = importStage(Kind::importCreation);
    MainWindow* window = app.newMainWindow();
    window->show();
    app.quitController().requestQuit();
    ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
    QuitConfirmation* box = confirmation();
    // Processes pending events so the layout after a text change is done, then gives the Quit
    // button's position in the question's own coordinates.
    const auto quitAt = [&] {
        QApplication::processEvents();
        return box->quitButton()->mapTo(box, QPoint(0, 0));
    };
    // Metrics of the font Qt uses for sub-window title bars, standing in for a window manager's
    // title font.
    const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
    // Twice the title's width leaves room for the whole title beside the title bar's own buttons.
    EXPECT_GE(box->width(), 2 * title.horizontalAdvance(box->windowTitle()));
    const int width = box->width();
    QPoint at = quitAt();

    struct Change {
        std::string name;
        std::function<void()> make;
        bool grows;
    };
    // Only the first change adds lines (the long name wraps), so it alone may push the buttons
    // down; every other change must leave them where they were.
    const std::vector<Change> changes{
        {"an entry of many lines begins",
         [&] {
             // Assigning over stopping ends the Shop stop as the deletion begins.
             stopping = state.operations().begin(operation(
                 Kind::deletion, "A site whose name is long enough to wrap over more than one line of the question"));
         },
         true},
        {"the new site is waited for", [&] { importing = importStage(Kind::importWait); }, false},
        {"the package is imported", [&] { importing = importStage(Kind::import); }, false},
        {"the package's database is in place", [&] { importProgress->markDatabaseSwapped(); }, false},
        {"the import ends", [&] { importing.reset(); }, false},
        {"the pull reaches its import", [&] { progress->setPhase(SyncProgress::Phase::importingDatabase); }, false},
        {"the long entry ends", [&] { stopping.reset(); }, false},
        {"all work ended", [&] { pulling.reset(); }, false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const QString before = box->informativeText();
        change.make();
        // Each change must rewrite the text before the layout is checked.
        ASSERT_TRUE(waitUntil([&] { return box->informativeText() != before; }));
        EXPECT_EQ(box->width(), width);
        const QPoint now = quitAt();
        EXPECT_EQ(now.x(), at.x());
        if (change.grows) {
            EXPECT_GT(now.y(), at.y());
        } else {
            EXPECT_EQ(now.y(), at.y());
        }
        // Each change is compared with the position the previous one left.
        at = now;
    }
    EXPECT_EQ(box->informativeText(), "The work that ran has ended.");
    box->defaultButton()->click();
    window->close();
}

// The preferences window closes and quits as every window does: by its File menu and keys.
TEST_F(QuitConfirmationTest, ThePreferencesWindowClosesAndQuitsByMenuAndKeys) {
    MainWindow* window = app.newMainWindow();
    window->show();
    app.showPreferences();
    QPointer<PreferencesView> preferences = app.preferencesView();
    ASSERT_NE(preferences, nullptr);
    ASSERT_TRUE(waitUntil([&] { return preferences->isActiveWindow(); }));
    // The preferences window carries its own File menu with both commands.
    EXPECT_EQ(menus(*preferences, "preferencesMenuBar"), QStringList{"File: Close Window, Quit"});

    auto creation = beginCreation();
    // Ctrl+Q sent to the preferences window reaches its own Quit command.
    QTest::keyClick(preferences->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
    EXPECT_EQ(confirmation()->parentWidget(), preferences.data()) << "asked where the key was pressed";
    confirmation()->defaultButton()->click();
    ASSERT_TRUE(waitUntil([&] { return app.quitController().phase() == Phase::running; }));

    preferences->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return preferences->isActiveWindow(); }));
    // Ctrl+W closes only this window. The window is deleted on close, so the QPointer turns null.
    QTest::keyClick(preferences->windowHandle(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return preferences.isNull(); }));
    EXPECT_TRUE(window->isVisible()) << "only the preferences window closed";
    EXPECT_TRUE(exits.empty());

    creation.reset();
    ASSERT_TRUE(waitUntil([&] { return state.operations().isEmpty(); }));
    app.showPreferences();
    preferences = app.preferencesView();
    ASSERT_TRUE(waitUntil([&] { return preferences->isActiveWindow(); }));
    // Through the menu's Quit, with nothing running, the quit leaves at once.
    trigger(preferences, "Quit");
    ASSERT_TRUE(waitUntil([&] { return !exits.empty(); }));
    EXPECT_EQ(exits, std::vector<int>{0}) << "with nothing running it quits at once";
    preferences->close();
    window->close();
}

// A sheet blocks its window's menus; Quit and Close Window still reach the application from it,
// and the question names the work the sheet started.
TEST_F(QuitConfirmationTest, QuitAndCloseWorkWhileASheetIsOpen) {
    MainWindow* window = app.newMainWindow();
    window->show();
    // open() shows the sheet modal to its window, so the window's own menus and keys are blocked.
    auto* sheet = new ImportSheet(state, window);
    sheet->open();
    sheet->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return sheet->isActiveWindow(); }));

    // An import-creation entry, whose sentence speaks of creating a site for an import.
    auto importing = state.operations().begin(operation(Kind::importCreation, "Shop"));
    trigger(sheet, "Quit");
    ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
    EXPECT_TRUE(confirmation()->informativeText().contains("Creating \"Shop\" for an import"));
    EXPECT_EQ(confirmation()->parentWidget(), sheet) << "asked over the sheet, which blocks its window";
    confirmation()->defaultButton()->click();
    ASSERT_TRUE(waitUntil([&] { return confirmation() == nullptr; }));
    EXPECT_EQ(app.quitController().phase(), Phase::running);

    importing.reset();
    ASSERT_TRUE(waitUntil([&] { return state.operations().isEmpty(); }));
    sheet->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return sheet->isActiveWindow(); }));
    QPointer<MainWindow> closing = window;
    // Close Window on the sheet closes the window behind it, with the sheet.
    trigger(sheet, "Close Window");
    ASSERT_TRUE(waitUntil([&] { return closing.isNull(); }));
    EXPECT_TRUE(exits.empty());

    MainWindow* next = app.newMainWindow();
    next->show();
    auto* other = new ImportSheet(state, next);
    other->open();
    other->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return other->isActiveWindow(); }));
    // Quit from a new window's sheet, with nothing running, exits at once.
    trigger(other, "Quit");
    ASSERT_TRUE(waitUntil([&] { return !exits.empty(); }));
    EXPECT_EQ(exits, std::vector<int>{0}) << "with nothing running it quits at once";
    delete next;
}

// A sheet blocks its window, menu bar and keys included: Close Window and Quit stay in reach
// in the sheet's own File menu, and keys pressed with the blocked window in front reach them.
TEST_F(QuitConfirmationTest, CloseWindowAndQuitStayInReachByMenuAndKeysWhileASheetIsOpen) {
    MainWindow* window = app.newMainWindow();
    window->show();
    // A pane deep in the window opens its dialogs over itself: they carry the commands too.
    QPointer<QMessageBox> question =
        Confirmation{"deepQuestion", "Delete?", "Really?", {{"Delete", "deleteButton"}}}.open(
            window->centralWidget(), [](std::optional<std::size_t>) {});
    // A Confirmation opened over a pane inside the window blocks that window too.
    ASSERT_TRUE(waitUntil([&] { return question->isVisible(); }));
    QStringList lent;
    for (QAction* action : question->actions()) lent << action->text();
    EXPECT_EQ(lent, (QStringList{"Close Window", "Quit"})) << "the question takes the keys along";
    EXPECT_EQ(question->findChild<QMenuBar*>(), nullptr) << "but no menu";
    question->close();
    ASSERT_TRUE(waitUntil([&] { return question.isNull(); }));

    // Parented to the central widget rather than the window, the sheet still blocks the whole
    // window.
    QPointer<ImportSheet> sheet = new ImportSheet(state, window->centralWidget());
    sheet->open();
    // The sheet's File menu lives in a bar with its own object name.
    EXPECT_EQ(menus(*sheet, "sheetMenuBar"), QStringList{"File: Close Window, Quit"});

    window->activateWindow();
    // Activating the blocked window hands the focus to the sheet.
    ASSERT_TRUE(waitUntil([&] { return sheet->isActiveWindow(); })) << "the sheet takes the focus of its window";
    auto importing = state.operations().begin(operation(Kind::import, "Shop"));
    // Ctrl+Q goes to the window's handle while the sheet has the focus, and it must still reach
    // Quit.
    QTest::keyClick(window->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
    confirmation()->defaultButton()->click();
    ASSERT_TRUE(waitUntil([&] { return app.quitController().phase() == Phase::running; }));

    QPointer<MainWindow> closing = window;
    window->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return sheet && sheet->isActiveWindow(); }));
    // Ctrl+W likewise closes the window, and the sheet with it.
    QTest::keyClick(window->windowHandle(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return closing.isNull() && sheet.isNull(); }));
    EXPECT_TRUE(exits.empty());
}

// The question stands over the sheet that blocks its window. However that sheet goes (its
// work ends and it closes, or it is accepted, rejected, closed or deleted) the question is
// asked again over the window, and quitting works on.
class QuitOverASheetTest : public ::testing::Test {
protected:
    // Builds its own state over a held Docker and a scripted creation, so a creation can be parked
    // at a gate while a sheet stays open.
    QuitOverASheetTest() {
        app.quitController().setExitHandler([this](int status) { exits.push_back(status); });
        window = app.newMainWindow();
        window->show();
    }
    ~QuitOverASheetTest() override {
        // Opening the gate releases any creation still parked there before the window and the
        // state go.
        creationGate.open();
        delete window;
    }

    // Asks with the sheet in front, as its Quit command does.
    QuitConfirmation* askOver(QDialog* sheet) {
        // Quit asks over the active window, so the sheet must be active first; nullptr if it never
        // becomes so.
        sheet->activateWindow();
        if (!waitUntil([&] { return sheet->isActiveWindow(); })) return nullptr;
        for (QAction* action : sheet->actions()) {
            // Triggers every action titled Quit.
            if (action->text() == "Quit") action->trigger();
        }
        if (!waitUntil([&] { return shownQuestion() != nullptr; })) return nullptr;
        return shownQuestion();
    }
    static QuitConfirmation* shownQuestion() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "quitConfirmation" && widget->isVisible())
                return qobject_cast<QuitConfirmation*>(widget);
        }
        return nullptr;
    }

    test::TestFolder folder{"quit-sheet"};
    std::shared_ptr<test::HeldDocker> docker = std::make_shared<test::HeldDocker>();
    // The scripted creation runs its steps through the held Docker; the state keeps its sites in
    // the test folder.
    std::shared_ptr<test::ScriptedCreation> lifecycle = std::make_shared<test::ScriptedCreation>(*docker);
    AppState state{std::make_shared<SiteStore>(folder.path()), lifecycle, docker};
    QuillhavenApp app{state};
    QPointer<MainWindow> window;
    test::Gate creationGate;
    std::vector<int> exits;
};

TEST_F(QuitOverASheetTest, WhenTheSheetsWorkEndsAndItClosesTheQuestionIsAskedAgain) {
    // Creations now wait at the gate until the test opens it.
    lifecycle->creationGate = &creationGate;
    QPointer<NewSiteSheet> sheet = new NewSiteSheet(state, window);
    sheet->open();
    sheet->nameField()->setText("Blog");
    sheet->createButton()->click();
    // One creation waiting at the gate means its entry is running.
    ASSERT_TRUE(waitUntil([&] { return creationGate.waiting() == 1; }));

    QPointer<QuitConfirmation> first = askOver(sheet);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parentWidget(), sheet.data());
    EXPECT_EQ(first->text(), "Quit while work is running?");

    // Released, the creation finishes and closes its sheet, taking the question parented to it
    // along.
    creationGate.open();
    ASSERT_TRUE(waitUntil([&] { return sheet.isNull() && first.isNull(); })) << "the creation closed its sheet";
    ASSERT_TRUE(waitUntil([&] { return shownQuestion() != nullptr; }));
    QuitConfirmation* again = shownQuestion();
    // Asked again over the window itself, now with no menu of its own.
    EXPECT_EQ(again->parentWidget(), window.data());
    EXPECT_EQ(again->findChild<QMenuBar*>(), nullptr) << "a question over the window gets no menu of its own";
    EXPECT_EQ(again->text(), "Quit Quillhaven?");
    EXPECT_EQ(again->informativeText(), "The work that ran has ended.");
    // Still confirming: the first question going away was not taken as an answer.
    EXPECT_EQ(app.quitController().phase(), Phase::confirming);

    again->quitButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !exits.empty(); }));
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(QuitOverASheetTest, HoweverTheSheetGoesQuittingWorksAfterwards) {
    // Four ways a sheet can go; after each, the question must reopen over the window.
    const std::vector<std::pair<std::string, std::function<void(QDialog*)>>> closers{
        {"accepted", [](QDialog* sheet) { sheet->accept(); }},
        {"rejected (Escape, Cancel)", [](QDialog* sheet) { sheet->reject(); }},
        {"closed", [](QDialog* sheet) { sheet->close(); }},
        {"deleted", [](QDialog* sheet) { delete sheet; }},
    };
    for (const auto& [way, closeSheet] : closers) {
        SCOPED_TRACE(way);
        // An entry with no id and no cancel hook, named Shop.
        auto importing = state.operations().begin({Kind::importCreation, {}, "Shop", {}, {}});
        QPointer<ImportSheet> sheet = new ImportSheet(state, window);
        sheet->open();
        QPointer<QuitConfirmation> first = askOver(sheet);
        ASSERT_NE(first, nullptr);

        closeSheet(sheet);
        ASSERT_TRUE(waitUntil([&] { return sheet.isNull() && first.isNull(); }));
        ASSERT_TRUE(waitUntil([&] { return shownQuestion() != nullptr; }));
        QuitConfirmation* again = shownQuestion();
        EXPECT_TRUE(again->informativeText().contains("Creating \"Shop\" for an import"));

        // Cancel, then ask once more from the window: the quit is not stuck in its question.
        again->defaultButton()->click();
        // Cancel puts the controller back to running; a fresh request must then ask again, not
        // hang in an old question.
        ASSERT_TRUE(waitUntil([&] { return app.quitController().phase() == Phase::running; }));
        app.quitController().requestQuit();
        ASSERT_TRUE(waitUntil([&] { return shownQuestion() != nullptr; }));
        shownQuestion()->defaultButton()->click();
        ASSERT_TRUE(waitUntil([&] { return app.quitController().phase() == Phase::running; }));
        importing.reset();
        ASSERT_TRUE(waitUntil([&] { return state.operations().isEmpty(); }));
    }
    // All entries ended, so this request quits at once.
    app.quitController().requestQuit();
    EXPECT_EQ(exits, std::vector<int>{0});
}

// The stopping view is all that speaks while the windows wait disabled: it stays in front,
// a closed window or a second start brings nothing else forward.
TEST_F(QuitConfirmationTest, TheStoppingViewStaysInFrontUntilTheApplicationLeaves) {
    auto creation = beginCreation();
    MainWindow* window = app.newMainWindow();
    window->show();
    app.quitController().stopNow();
    ASSERT_TRUE(waitUntil([&] { return app.stoppingView() && app.stoppingView()->isVisible(); }));
    StoppingView* view = app.stoppingView();

    // close() returns false: the stopping view refuses to go while work is stopping.
    EXPECT_FALSE(view->close());
    EXPECT_TRUE(view->isVisible());
    window->close();
    EXPECT_TRUE(window->isVisible()) << "no window goes while stopping";
    app.showMainWindow();  // what a second start asks for
    EXPECT_EQ(app.mainWindows().size(), 1);
    // The stopping view takes the focus back, and no second main window is made.
    ASSERT_TRUE(waitUntil([&] { return view->isActiveWindow(); }));

    creation.reset();
    ASSERT_TRUE(waitUntil([&] { return exits == std::vector<int>{0}; }));
    // Once the quit has left, the view accepts closing.
    EXPECT_TRUE(view->close());
    window->close();
}

// The list of what still runs keeps its margin inside the window however many lines it
// takes, and the window shrinks again when it gets shorter.
TEST_F(QuitConfirmationTest, TheStoppingListKeepsItsMarginAsItGrowsAndShrinks) {
    auto creation = beginCreation();
    app.quitController().stopNow();
    ASSERT_TRUE(waitUntil([&] { return app.stoppingView() && app.stoppingView()->isVisible(); }));
    StoppingView* view = app.stoppingView();
    // The label that lists what still runs.
    const auto* list = view->findChild<QLabel*>("stoppingList");
    const int margin = view->layout()->contentsMargins().bottom();
    // fits holds when the label is tall enough for its wrapped text and its bottom edge keeps the
    // layout's bottom margin. For a view 200 high with a 12-pixel margin, the label's bottom row
    // may be at most 188.
    const auto fits = [&] {
        return list->height() >= list->heightForWidth(list->width()) &&
               list->geometry().bottom() < view->height() - margin + 1;
    };
    ASSERT_TRUE(waitUntil(fits));
    // The height with one entry, against which growth and shrinking are measured.
    const int oneEntry = view->height();

    std::vector<RunningOperations::Ticket> more;
    for (const char* name : {"A site with a rather long name that wraps", "Another site whose name is long too",
                             "A third site, so that the list runs over many lines"}) {
        // Three long names, each wrapping onto more lines of the list.
        more.push_back(state.operations().begin(operation(Kind::deletion, name)));
    }
    ASSERT_TRUE(waitUntil([&] { return list->text().contains("A third site"); }));
    ASSERT_TRUE(waitUntil(fits)) << list->geometry().bottom() << " in a window of " << view->height();
    EXPECT_GT(view->height(), oneEntry);

    more.clear();
    ASSERT_TRUE(waitUntil([&] { return !list->text().contains("A third site"); }));
    // Back to one entry, the view returns exactly to its earlier height.
    ASSERT_TRUE(waitUntil([&] { return fits() && view->height() == oneEntry; })) << view->height();
    creation.reset();
    ASSERT_TRUE(waitUntil([&] { return !exits.empty(); }));
    view->close();
}

// A signal with nothing running still shows the view for its moment, with a height of its own.
TEST_F(QuitConfirmationTest, TheStoppingViewWithNothingLeftToListStillHasItsHeight) {
    // With nothing running, stopNow exits at once, yet still creates the view.
    app.quitController().stopNow();
    EXPECT_EQ(exits, std::vector<int>{0});
    ASSERT_NE(app.stoppingView(), nullptr);
    EXPECT_GT(app.stoppingView()->minimumHeight(), 0);
    app.stoppingView()->close();
}

// A WP-CLI command is named and let finish: a search-replace cut midway would leave a
// database half rewritten.
TEST(QuitDuringCommand, ARunningCommandIsNamedAndWaitedFor) {
    test::TestFolder folder("quit-command");
    auto docker = std::make_shared<test::HeldDocker>();
    // A held Docker lets the command's run be parked at a gate.
    AppState state(std::make_shared<SiteStore>(folder.path()), std::make_shared<test::ScriptedLifecycle>(*docker),
                   docker);
    const Site site = Site::make("Blog", PHPVersion::php83, WebServer::apache, 8080, 4430, 33060);
    // Holds the next run until the test opens its gate.
    auto& held = docker->prepareRun(true);
    WPCLIPanelController panel(state, site);
    panel.setCommand("search-replace old new");
    panel.runCommand();
    ASSERT_TRUE(waitUntil([&] { return held.gate.waiting() == 1; }));

    QuitController quit(state);
    std::vector<int> exits;
    quit.setExitHandler([&](int status) { exits.push_back(status); });
    quit.requestQuit();
    // A running command makes requestQuit ask rather than leave.
    EXPECT_EQ(quit.phase(), Phase::confirming);
    EXPECT_EQ(quit.runningDescriptions(),
              QStringList{"Running \"wp search-replace old new\" in \"Blog\": the command is let finish for up to 20 "
                          "seconds, then stopped."});
    // Answers Quit without showing a question.
    quit.confirm();
    // The command is not stopped at once. The quit waits for it and does not exit yet.
    EXPECT_FALSE(docker->stopRequested(0));
    EXPECT_TRUE(exits.empty());
    // Once the command ends, the quit exits with 0.
    held.gate.open();
    ASSERT_TRUE(waitUntil([&] { return exits == std::vector<int>{0}; }));
}

// A command that runs on past its grace is stopped, and the quit then ends in order (status
// 0) before its hard cap runs out.
TEST(QuitDuringCommand, ACommandPastItsGraceIsStoppedAndTheQuitEndsInOrder) {
    test::TestFolder folder("quit-long-command");
    // The script appends its pid here when it runs a command.
    const std::filesystem::path pids = folder / "pids";
    const std::filesystem::path script = folder / "docker";
    {
        // Installing WP-CLI is done at once; the command itself never ends on its own.
        std::ofstream out(script);
        // For any call containing " exec ", the script records its pid and replaces itself with a
        // long sleep, so the recorded pid is the sleeping command. A call checking for wp
        // succeeds, and every other call exits 0.
        out << "#!/bin/sh\n"
            << "case \" $* \" in\n"
            << "  *\"command -v wp\"*) exit 0 ;;\n"
            << "  *\" exec \"*) echo $$ >> '" << pids.string() << "'; exec sleep 600 ;;\n"
            << "esac\n"
            << "exit 0\n";
    }
    // Owner read, write and execute, so the script can run in docker's place.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // Points the process-wide paths into the test folder; they are set back from the environment
    // at the end.
    Paths::setCurrent(Paths(folder / "home", folder / "data"));
    const Site site = Site::make("Blog", PHPVersion::php83, WebServer::apache, 8080, 4430, 33060);
    std::filesystem::create_directories(site.path());
    // The Docker client wrapper runs the script instead of a real docker.
    auto docker = std::make_shared<DockerCLI>(ShellRunner::shared(), script.string(), "");
    AppState state(std::make_shared<SiteStore>(folder / "data"), std::make_shared<test::ScriptedLifecycle>(*docker),
                   docker);
    WPCLIPanelController panel(state, site);
    panel.setCommand("search-replace old new");
    panel.runCommand();
    pid_t command = 0;
    // Waits until the file holds a pid that reads as a number.
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(std::ifstream(pids) >> command); }));

    QuitController quit(state);
    std::vector<int> exits;
    quit.setExitHandler([&](int status) { exits.push_back(status); });
    // After 200 ms of grace the command is stopped, well inside the 15-second cap, so the quit
    // ends in order.
    quit.setGrace(std::chrono::milliseconds(200));
    quit.setHardCap(std::chrono::milliseconds(15'000));
    quit.requestQuit();
    quit.confirm();
    // kill with signal 0 only tests whether the process exists; a nonzero result means it is gone.
    EXPECT_TRUE(waitUntil([&] { return ::kill(command, 0) != 0; })) << "the command was never stopped";
    ASSERT_TRUE(waitUntil([&] { return !exits.empty(); }));
    EXPECT_EQ(exits, std::vector<int>{0});
    // Restores the paths for later tests.
    Paths::setCurrent(Paths::fromEnvironment());
}

TEST(TerminationSignals, EachOfTheThreeArrivesOnTheEventLoopAndTheDefaultComesBack) {
    std::vector<int> received;
    {
        // While this object lives, the three signals are caught and passed on as received.
        TerminationSignals signals_;
        QObject::connect(&signals_, &TerminationSignals::received, [&](int number) { received.push_back(number); });
        // raise returns once the handler has run, and the numbers show up only through the event
        // loop, hence the wait.
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) ASSERT_EQ(std::raise(number), 0);
        ASSERT_TRUE(waitUntil([&] { return received.size() == 3; }));
    }
    // They arrive in the order they were raised.
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
    // After the object is destroyed, SIGTERM's default action is back.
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
    // The probe answers true for every port.
    lifecycle->setPortProbe([](std::int64_t) { return true; });
    // The fake docker's "up" step is held, so the creation stays running.
    env.holdDocker("up");
    {
        AppState state(store, lifecycle, sharedDocker);
        auto* creation = new NewSiteController(state);
        creation->setSiteName("Fresh");
        creation->createSite();
        // One held docker process means the creation reached its up step.
        ASSERT_TRUE(waitUntil([&] { return env.heldDockerPids().size() == 1; }));
        EXPECT_FALSE(state.operations().isEmpty());

        // Cancels as a confirmed quit does; the creation must then undo itself like a failed one.
        state.cancelOperations();
        ASSERT_TRUE(waitUntil([&] { return state.operations().isEmpty(); }));
        EXPECT_FALSE(creation->isCreating());
        // Nothing of the site is left: no store entry, no folder and no running project.
        EXPECT_TRUE(store->sites().empty());
        EXPECT_FALSE(std::filesystem::exists(env.sitesRoot() / "fresh"));
        EXPECT_FALSE(env.isProjectRunning("qvrn-fresh"));
    }
    // Removing the hold marker lets the next up go through.
    std::filesystem::remove(env.dockerStateFolder() / "hold" / "up");
    // A new state over the same store and lifecycle stands for the next launch.
    AppState restarted(store, lifecycle, sharedDocker);
    auto* again = new NewSiteController(restarted);
    again->setSiteName("Fresh");
    again->createSite();
    // Waits for either a site or an error, so a failed creation ends the wait early.
    ASSERT_TRUE(waitUntil([&] { return !store->sites().empty() || again->error(); }));
    EXPECT_EQ(again->error(), std::nullopt);
    ASSERT_EQ(store->sites().size(), 1u);
    EXPECT_EQ(store->sites().front().name, "Fresh");
    Paths::setCurrent(Paths::fromEnvironment());
}

}  // namespace
}  // namespace qvrn
