#include "LongData.h"
#include "SyncViewFixture.h"
#include "panels/sync/SyncHistoryList.h"
#include "window/MainWindow.h"
#include "window/SiteDetailView.h"

#include <QAbstractButton>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace qvrn {
namespace {

using test::waitUntil;

class DetailPaneLayoutTest : public test::SyncViewFixture {};

// What a user reaches with the pointer: the button's middle, once scrolled to.
bool reachable(QScrollArea* scroll, QAbstractButton* button) {
    scroll->ensureWidgetVisible(button, 0, 0);
    const QPoint middle = button->mapTo(button->window(), button->rect().center());
    QWidget* hit = button->window()->childAt(middle);
    return hit == button || button->isAncestorOf(hit);
}

// The smallest window with a 108-character site name and a 430-character error in its
// history: the pane never grows wider than the window, and every button in it can be hit.
TEST_F(DetailPaneLayoutTest, LongDataAtTheSmallestWindowLeavesEveryButtonInReach) {
    Site site = addConnectedSite(RemoteEnvironment::staging, test::longSiteName);
    // A remote address of about 90 characters, which the connection card shows.
    site.remoteSyncConfig->remoteURL += "/northern-lights-photography-collective-workshops";
    store->update(site);
    test::appendLongFailedPush(site, server.remoteUrl());
    appState.setSiteStatus(site.id, SiteStatus::running);
    appState.setSelectedSiteID(site.id);

    MainWindow window(appState);
    window.resize(800, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(waitUntil([&] { return window.detail() != nullptr; }));
    SiteDetailView* pane = window.detail();
    ASSERT_TRUE(waitUntil([&] { return !pane->historyList()->findChildren<QWidget*>("historyRow").isEmpty(); }));
    QCoreApplication::processEvents();

    EXPECT_LE(window.width(), 800);
    auto* scroll = pane->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    EXPECT_LE(pane->geometry().right(), window.width());

    int checked = 0;
    for (QAbstractButton* button : pane->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window)) continue;
        ++checked;
        const QString label = button->objectName() + " \"" + button->text() + "\"";
        const QPoint left = button->mapTo(pane, QPoint(0, 0));
        EXPECT_GE(left.x(), 0) << label.toStdString();
        EXPECT_LE(left.x() + button->width(), pane->width()) << label.toStdString();
        EXPECT_TRUE(reachable(scroll, button)) << label.toStdString();
    }
    EXPECT_GE(checked, 12);
}

}  // namespace
}  // namespace qvrn
