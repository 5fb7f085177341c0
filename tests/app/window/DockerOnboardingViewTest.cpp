#include "ShellFixture.h"
#include "kit/BusyButton.h"
#include "kit/Icons.h"
#include "kit/Spinner.h"
#include "window/DockerOnboardingView.h"

#include <QPushButton>

namespace qvrn {
namespace {

using test::waitUntil;

class DockerOnboardingViewTest : public test::ShellFixture {};

// Both buttons have the large control size: 240 wide, taller than an ordinary button of the
// same content and with a larger symbol, alike; a running check's spinner stays centred.
TEST_F(DockerOnboardingViewTest, BothButtonsHaveTheLargeControlSize) {
    DockerOnboardingView view(state);
    view.resize(1000, 650);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* download = view.findChild<QPushButton*>("downloadDocker");
    auto* check = view.findChild<BusyButton*>("checkAgain");
    ASSERT_NE(download, nullptr);
    ASSERT_NE(check, nullptr);
    const QPushButton ordinary(Icons::symbol("arrow.clockwise"), "Check Again");
    for (const QPushButton* button : {download, static_cast<QPushButton*>(check)}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_EQ(button->width(), 240);
        EXPECT_GE(button->height(), ordinary.sizeHint().height() * 5 / 4);
        EXPECT_GT(button->iconSize().height(), ordinary.iconSize().height());
    }
    EXPECT_EQ(download->height(), check->height());

    docker.setRunning(false);
    view.checkAgain();
    ASSERT_TRUE(check->isBusy());
    const QRect spinner = check->spinner()->geometry();
    EXPECT_LE(std::abs(spinner.center().y() - check->rect().center().y()), 1);
    ASSERT_TRUE(waitUntil([&] { return !view.isChecking(); }));
}

}  // namespace
}  // namespace qvrn
