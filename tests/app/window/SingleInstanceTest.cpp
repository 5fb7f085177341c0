#include "AppTestSupport.h"
#include "support/Patience.h"
#include "support/TestFolder.h"
#include "window/SingleInstance.h"
#include "window/WaitingForQuitNotice.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace qvrn {
namespace {

using test::waitUntil;

TEST(SingleInstance, ASecondInstanceRaisesTheFirstAndAFreedLockIsTakenAgain) {
    test::TestFolder folder("instance");
    const QString path = QString::fromStdString((folder / "runtime").string());
    auto first = std::make_unique<SingleInstance>(path);
    ASSERT_TRUE(first->isPrimary());
    QSignalSpy raised(first.get(), &SingleInstance::raiseRequested);

    // The lock is per open file, so a second holder in this process is refused like another
    // process would be.
    SingleInstance second(path);
    EXPECT_FALSE(second.isPrimary());
    // The answer comes from this thread's event loop, so ask from a child process.
    const pid_t child = ::fork();
    if (child == 0) {
        SingleInstance late(path);
        ::_exit(!late.isPrimary() && late.askPrimaryToRaise() == SingleInstance::Answer::raised ? 0 : 1);
    }
    ASSERT_TRUE(waitUntil([&] { return raised.count() == 1; }));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    first.reset();
    SingleInstance third(path);
    EXPECT_TRUE(third.isPrimary());
}

// A forked child shares the parent's open lock file, and with it the lock; a later start,
// another process, has none of it.
void closeInheritedLock(const QString& folder) {
    const std::filesystem::path lock = std::filesystem::path(folder.toStdString()) / "instance.lock";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        if (std::filesystem::read_symlink(entry.path(), gone) == lock) ::close(std::stoi(entry.path().filename()));
    }
}

// A start while the first instance stops is not lost: it waits for the first to end, then
// runs in its place.
TEST(SingleInstance, AStartWhileTheFirstStopsWaitsAndThenRuns) {
    test::TestFolder folder("instance");
    const QString path = QString::fromStdString((folder / "runtime").string());
    auto first = std::make_unique<SingleInstance>(path);
    ASSERT_TRUE(first->isPrimary());
    first->setStopping(true);
    QSignalSpy raised(first.get(), &SingleInstance::raiseRequested);

    const pid_t child = ::fork();
    if (child == 0) {
        closeInheritedLock(path);
        SingleInstance late(path);
        if (late.isPrimary() || late.askPrimaryToRaise() != SingleInstance::Answer::stopping) ::_exit(2);
        // Polled as the start's waiting notice polls it; a forked child runs no event loop.
        const auto deadline = std::chrono::steady_clock::now() + test::patience;
        while (!late.tryToBecomePrimary() && std::chrono::steady_clock::now() < deadline) ::usleep(100'000);
        if (!late.isPrimary()) ::_exit(3);
        // It listens now: a third start would ask it.
        ::_exit(late.isPrimary() && QFile::exists(QDir(path).filePath("instance.sock")) ? 0 : 4);
    }
    // The first shows what it is doing (its stopping view) when asked.
    ASSERT_TRUE(waitUntil([&] { return raised.count() == 1; }));
    first.reset();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A start that waits for a quitting instance says so on screen, and opens once the first has
// ended; it gives up at its limit, or when the user cancels it.
TEST(SingleInstance, AStartThatWaitsForTheFirstToQuitSaysSo) {
    using Outcome = WaitingForQuitNotice::Outcome;
    struct Case {
        const char* name;
        std::chrono::milliseconds limit;
        Outcome expected;
    };
    const std::vector<Case> cases{
        {"the first ends", std::chrono::milliseconds(20'000), Outcome::becamePrimary},
        {"the first never ends", std::chrono::milliseconds(300), Outcome::timedOut},
        {"the user cancels", std::chrono::milliseconds(20'000), Outcome::cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestFolder folder("instance");
        const QString path = QString::fromStdString((folder / "runtime").string());
        auto first = std::make_unique<SingleInstance>(path);
        SingleInstance late(path);
        ASSERT_FALSE(late.isPrimary());

        QPointer<WaitingForQuitNotice> notice = new WaitingForQuitNotice(late, c.limit);
        std::vector<Outcome> outcomes;
        QObject::connect(notice, &WaitingForQuitNotice::ended, [&](Outcome outcome) { outcomes.push_back(outcome); });
        notice->show();
        ASSERT_TRUE(waitUntil([&] { return notice && notice->isVisible(); }));
        EXPECT_EQ(notice->text(), "Quillhaven is still quitting.");

        if (c.expected == Outcome::becamePrimary) {
            waitUntil([] { return false; }, 300);
            EXPECT_TRUE(outcomes.empty()) << "it waits while the first holds the lock";
            first.reset();
        } else if (c.expected == Outcome::cancelled) {
            notice->button(QMessageBox::Cancel)->click();
        }
        ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }));
        EXPECT_EQ(outcomes, std::vector<Outcome>{c.expected});
        EXPECT_EQ(late.isPrimary(), c.expected == Outcome::becamePrimary);
        EXPECT_TRUE(waitUntil([&] { return notice.isNull(); })) << "the notice is gone";
    }
}

TEST(SingleInstance, AStartDoesNotTakeTheLockWhileTheFirstStillRuns) {
    test::TestFolder folder("instance");
    const QString path = QString::fromStdString((folder / "runtime").string());
    SingleInstance first(path);
    SingleInstance late(path);
    ASSERT_FALSE(late.isPrimary());
    EXPECT_FALSE(late.tryToBecomePrimary());
    EXPECT_FALSE(late.isPrimary());
}

TEST(SingleInstance, RunsWhenNoLockCanBeHad) {
    test::TestFolder folder("instance");
    const auto file = folder.write("not-a-folder", "");
    SingleInstance instance(QString::fromStdString((file / "runtime").string()));
    EXPECT_TRUE(instance.isPrimary());
}

}  // namespace
}  // namespace qvrn
