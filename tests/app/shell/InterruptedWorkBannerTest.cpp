#include "AppTestSupport.h"
#include "platform/AtomicFile.h"
#include "support/TestFolder.h"
#include "window/InterruptedWorkBanner.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

namespace qvrn {
namespace {

namespace fs = std::filesystem;

TEST(InterruptedWorkBanner, TellsWhatAKilledRunLeftUntilDismissed) {
    test::TestFolder folder("banner");
    const fs::path marker = folder.write("blog/" + std::string(InterruptedWork::markerName), "swap\n/b.sql\n");
    InterruptedWork import{InterruptedWork::Kind::swappedImport, "Blog", folder / "blog", "/b.sql"};
    InterruptedWork site{InterruptedWork::Kind::unfinishedSite, "", folder / "half-made", ""};
    fs::create_directories(site.folder);
    QWidget window;
    auto* banner = new InterruptedWorkBanner({import, site}, &window);

    EXPECT_TRUE(banner->isVisibleTo(&window));
    const auto* message = window.findChild<QLabel*>("interruptedWorkMessage");
    EXPECT_EQ(message->text(), QString::fromStdString(import.message() + "\n" + site.message()));
    EXPECT_EQ(message->textFormat(), Qt::PlainText);

    window.findChild<QPushButton*>("interruptedWorkDismiss")->click();
    EXPECT_FALSE(banner->isVisibleTo(&window));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(fs::is_directory(site.folder));  // never removed without asking
}

TEST(InterruptedWorkBanner, HiddenWhenNothingWasLeft) {
    QWidget window;
    auto* banner = new InterruptedWorkBanner({}, &window);
    EXPECT_FALSE(banner->isVisibleTo(&window));
}

}  // namespace
}  // namespace qvrn
