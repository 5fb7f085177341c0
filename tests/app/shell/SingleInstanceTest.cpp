#include "AppTestSupport.h"
#include "support/TestFolder.h"
#include "window/SingleInstance.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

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
        ::_exit(!late.isPrimary() && late.askPrimaryToRaise() ? 0 : 1);
    }
    ASSERT_TRUE(waitUntil([&] { return raised.count() == 1; }));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    first.reset();
    SingleInstance third(path);
    EXPECT_TRUE(third.isPrimary());
}

TEST(SingleInstance, RunsWhenNoLockCanBeHad) {
    test::TestFolder folder("instance");
    const auto file = folder.write("not-a-folder", "");
    SingleInstance instance(QString::fromStdString((file / "runtime").string()));
    EXPECT_TRUE(instance.isPrimary());
}

}  // namespace
}  // namespace qvrn
