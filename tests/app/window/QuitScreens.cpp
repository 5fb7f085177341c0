// Pictures of the quit question and the stopping view, for people to look at. Disabled in
// normal runs; scripts/lib/screens-views.sh runs them with QVRN_SCREENSHOT_DIR set.
#include "ShellFixture.h"
#include "panels/content/ImportSheet.h"
#include "runtime/RunningOperations.h"
#include "support/TestFolder.h"
#include "window/MainWindow.h"
#include "window/QuillhavenApp.h"
#include "window/QuitConfirmation.h"
#include "window/QuitController.h"
#include "window/SingleInstance.h"
#include "window/StoppingView.h"
#include "window/WaitingForQuitNotice.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace qvrn {
namespace {

using Kind = RunningOperations::Kind;
using test::waitUntil;

// Fixture that builds one application on the shared state, for tests that take pictures of the
// quit flow.
class QuitScreens : public test::ShellFixture {
protected:
    QuitScreens() {
        // The exit handler does nothing, so a completed quit leaves the test process running for
        // the rest of the test.
        app.quitController().setExitHandler([](int) {});
    }
    // Returns the first visible top-level widget named "quitConfirmation", or nullptr while none
    // is shown, so callers can poll it with waitUntil.
    static QuitConfirmation* confirmation() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "quitConfirmation" && widget->isVisible())
                return qobject_cast<QuitConfirmation*>(widget);
        }
        return nullptr;
    }
    static void save(QWidget& widget, const QString& name) {
        // Events run for 120 ms first, so the widget is painted before it is grabbed.
        QTest::qWait(120);
        // A failed save ends only this helper, through gtest's fatal assertion; the calling test
        // goes on.
        ASSERT_TRUE(widget.grab().save(qEnvironmentVariable("QVRN_SCREENSHOT_DIR") + "/" + name));
    }

    // Built after the base fixture, so the state it is given already exists.
    QuillhavenApp app{state};
};

TEST_F(QuitScreens, DISABLED_QuestionOverASheetAndStopping) {
    MainWindow* window = app.newMainWindow();
    window->show();
    auto* sheet = new ImportSheet(state, window);
    sheet->open();
    save(*sheet, "quit-sheet-menu.png");
    auto progress = std::make_shared<SyncProgress>();
    progress->setPhase(SyncProgress::Phase::importingDatabase);
    RunningOperations::Operation pull{Kind::pull, "blog", "Blog", {}, {}};
    pull.database = true;
    pull.files = true;
    pull.progress = progress;
    // Each handle keeps its operation running until it is reset, so the quit question and the
    // stopping view have all three to list.
    auto pulling = state.operations().begin(pull);
    RunningOperations::Operation command{Kind::command, "shop", "Shop", {}, {}};
    command.command = "search-replace http://shop.test https://shop.example.com";
    auto running = state.operations().begin(command);
    auto importing = state.operations().begin({Kind::importCreation, {}, "shop.example.com", {}, {}});

    app.quitController().requestQuit();
    ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
    save(*confirmation(), "quit-question.png");
    confirmation()->quitButton()->click();
    ASSERT_TRUE(waitUntil([&] { return app.stoppingView() && app.stoppingView()->isVisible(); }));
    // The creation ends first, and the next wait holds until the list no longer says "Creating",
    // so the picture shows only the pull and the command.
    importing.reset();
    ASSERT_TRUE(waitUntil(
        [&] { return !app.stoppingView()->findChild<QLabel*>("stoppingList")->text().contains("Creating"); }));
    save(*app.stoppingView(), "quit-stopping.png");
    pulling.reset();
    running.reset();
    // With the last two operations reset, nothing is left to wait for and the quit can complete.
    ASSERT_TRUE(waitUntil([&] { return app.quitController().hasLeft(); }));
    app.stoppingView()->close();
    delete window;
}

TEST_F(QuitScreens, DISABLED_QuestionOnceTheWorkEndedAndAStartThatWaits) {
    MainWindow* window = app.newMainWindow();
    window->show();
    auto stopping = state.operations().begin({Kind::stop, "shop", "Shop", {}, {}});
    app.quitController().requestQuit();
    ASSERT_TRUE(waitUntil([&] { return confirmation() != nullptr; }));
    // The stop ends while the question is shown, and the next wait holds until the question's text
    // has changed to match.
    stopping.reset();
    ASSERT_TRUE(waitUntil([&] { return confirmation()->text() == "Quit Quillhaven?"; }));
    save(*confirmation(), "quit-question-ended.png");
    confirmation()->defaultButton()->click();

    test::TestFolder runtime("screens-instance");
    const QString path = QString::fromStdString(runtime.path().string());
    SingleInstance first(path);
    // A second instance on the same path as the first, so the notice has a running instance to
    // wait on.
    SingleInstance late(path);
    auto* notice = new WaitingForQuitNotice(late, std::chrono::milliseconds(60'000));
    notice->show();
    ASSERT_TRUE(waitUntil([&] { return notice->isVisible(); }));
    save(*notice, "quit-start-waits.png");
    notice->close();
    delete window;
}

}  // namespace
}  // namespace qvrn
