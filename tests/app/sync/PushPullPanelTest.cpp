#include "AppTestSupport.h"
#include "kit/Theme.h"
#include "panels/sync/ProductionGuardSheet.h"
#include "panels/sync/PushPullPanel.h"
#include "panels/sync/SyncProgressView.h"
#include "runtime/AppState.h"
#include "support/TestFolder.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace qvrn {
namespace {

using test::waitUntil;
using Phase = SyncProgress::Phase;

// The panel's widgets and confirmations; the sites have no key in the secret store, so a
// push that starts ends at once with "Keychain item not found." and sends nothing.
class PushPullPanelTest : public ::testing::Test {
protected:
    PushPullPanelTest() { Paths::setCurrent(Paths(folder / "home", folder / "data")); }
    ~PushPullPanelTest() override { Paths::setCurrent(Paths::fromEnvironment()); }

    Site connectedSite(RemoteEnvironment environment) {
        Site site = Site::make("Blog", PHPVersion::php83, WebServer::apache, 8080, 8081, 8082);
        site.remoteSyncConfig =
            RemoteSyncConfig{"https://Shop.Example.com:8443/wp/", "qvrn-panel-test-no-such-account", environment};
        store->add(site);
        return site;
    }

    template <class T>
    T* child(QWidget& parent, const char* name) {
        auto* found = parent.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The window-modal dialog or sheet the panel opened.
    template <class T>
    T* opened(QWidget& panel, const char* name) {
        T* found = nullptr;
        waitUntil([&] {
            found = panel.findChild<T*>(QString::fromLatin1(name));
            return found != nullptr && found->isVisible();
        });
        return found;
    }

    void setBoxes(PushPullPanel& panel, bool database, bool themes, bool plugins, bool uploads) {
        child<QCheckBox>(panel, "databaseToggle")->setChecked(database);
        child<QCheckBox>(panel, "themesToggle")->setChecked(themes);
        child<QCheckBox>(panel, "pluginsToggle")->setChecked(plugins);
        child<QCheckBox>(panel, "uploadsToggle")->setChecked(uploads);
    }

    test::TestFolder folder{"pushpull"};
    std::shared_ptr<test::ScriptedDocker> sharedDocker = std::make_shared<test::ScriptedDocker>();
    test::ScriptedDocker& docker = *sharedDocker;
    std::shared_ptr<SiteStore> store = std::make_shared<SiteStore>(folder / "data");
    std::shared_ptr<test::ScriptedLifecycle> lifecycle = std::make_shared<test::ScriptedLifecycle>(docker);
    AppState appState{store, lifecycle, sharedDocker};
};

TEST_F(PushPullPanelTest, ANewPanelOffersEverythingAndAnEmptyScopeDisablesBothButtons) {
    PushPullPanel panel(appState, connectedSite(RemoteEnvironment::staging));
    for (const char* name : {"databaseToggle", "themesToggle", "pluginsToggle", "uploadsToggle"}) {
        EXPECT_TRUE(child<QCheckBox>(panel, name)->isChecked()) << name;
    }
    auto* pull = child<QPushButton>(panel, "pullButton");
    auto* push = child<QPushButton>(panel, "pushButton");
    EXPECT_EQ(pull->text(), "Pull from Remote");
    EXPECT_EQ(push->text(), "Push to Remote");
    // Each symbol in its button's colour: white on the blue Pull, orange on the outlined Push.
    EXPECT_TRUE(test::isMostlyColour(pull->icon().pixmap(16, 16).toImage(), Qt::white));
    EXPECT_TRUE(test::isMostlyColour(push->icon().pixmap(16, 16).toImage(), Theme::busyOrange));
    EXPECT_TRUE(pull->isEnabled());
    EXPECT_TRUE(push->isEnabled());
    EXPECT_TRUE(child<QWidget>(panel, "conflictWarning")->isHidden());
    EXPECT_EQ(panel.findChild<SyncProgressView*>(), nullptr);
    EXPECT_TRUE(child<QLabel>(panel, "noRemoteHint")->isHidden());

    setBoxes(panel, false, false, false, false);
    EXPECT_FALSE(pull->isEnabled());
    EXPECT_FALSE(push->isEnabled());
    child<QCheckBox>(panel, "pluginsToggle")->setChecked(true);
    EXPECT_TRUE(pull->isEnabled());
    EXPECT_TRUE(push->isEnabled());
}

// The pixels of two images of one size that differ clearly, whatever the colours.
int clearlyDifferentPixels(const QImage& a, const QImage& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > 150) {
                ++count;
            }
        }
    }
    return count;
}

TEST_F(PushPullPanelTest, TheKeyboardFocusIsARingAroundTheWholeButton) {
    PushPullPanel panel(appState, connectedSite(RemoteEnvironment::staging));
    panel.resize(640, panel.sizeHint().height());
    panel.show();
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    for (const char* name : {"pullButton", "pushButton"}) {
        SCOPED_TRACE(name);
        auto* button = child<QPushButton>(panel, name);
        child<QCheckBox>(panel, "databaseToggle")->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return !button->hasFocus(); }));
        const QImage plain = button->grab().toImage();
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return button->hasFocus(); }));
        const QImage focused = button->grab().toImage();
        ASSERT_EQ(plain.size(), focused.size());  // the ring takes no room of its own
        // A ring two pixels wide along the edge, not a dotted frame or a shade.
        EXPECT_GT(clearlyDifferentPixels(plain, focused), 2 * (plain.width() + plain.height()));
    }
}

TEST_F(PushPullPanelTest, ASiteWithoutAConnectionShowsOnlyTheHint) {
    Site site = connectedSite(RemoteEnvironment::staging);
    site.remoteSyncConfig.reset();
    PushPullPanel panel(appState, site);
    EXPECT_EQ(child<QLabel>(panel, "noRemoteHint")->text(), "Configure a remote site connection above to enable sync.");
    EXPECT_FALSE(child<QLabel>(panel, "noRemoteHint")->isHidden());
    EXPECT_TRUE(child<QPushButton>(panel, "pushButton")->isHidden() ||
                !child<QPushButton>(panel, "pushButton")->isVisibleTo(&panel));
}

TEST_F(PushPullPanelTest, AStagingPushAsksInTheDialogAndCancelStartsNothing) {
    PushPullPanel panel(appState, connectedSite(RemoteEnvironment::staging));
    panel.show();
    const auto progress = panel.controller()->progress();
    progress->log("earlier operation");
    setBoxes(panel, false, false, false, true);

    child<QPushButton>(panel, "pushButton")->click();
    auto* box = opened<QMessageBox>(panel, "pushConfirmDialog");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Push to Remote?");
    // The same words whatever is ticked.
    EXPECT_EQ(box->informativeText(),
              "This will overwrite the remote site's database and files with your local version. A backup will be "
              "created on the remote site first.");
    EXPECT_EQ(box->defaultButton()->objectName(), "cancelButton");
    EXPECT_EQ(box->escapeButton()->objectName(), "cancelButton");
    EXPECT_TRUE(panel.controller()->isScopeLocked());
    EXPECT_FALSE(child<QCheckBox>(panel, "uploadsToggle")->isEnabled());

    box->findChild<QPushButton*>("cancelButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !panel.controller()->showPushConfirm(); }));
    EXPECT_EQ(progress->logs().size(), 1u);
    EXPECT_FALSE(panel.controller()->isRunning());
    EXPECT_TRUE(child<QCheckBox>(panel, "uploadsToggle")->isEnabled());

    child<QPushButton>(panel, "pushButton")->click();
    box = opened<QMessageBox>(panel, "pushConfirmDialog");
    ASSERT_NE(box, nullptr);
    box->findChild<QPushButton*>("pushWithBackupButton")->click();
    ASSERT_TRUE(waitUntil([&] { return progress->phase() == Phase::failed; }));
    EXPECT_EQ(progress->error(), "Keychain item not found.");
}

TEST_F(PushPullPanelTest, AProductionPushNeedsTheTypedHost) {
    PushPullPanel panel(appState, connectedSite(RemoteEnvironment::production));
    panel.show();
    const auto progress = panel.controller()->progress();
    setBoxes(panel, true, false, false, false);

    child<QPushButton>(panel, "pushButton")->click();
    auto* sheet = opened<ProductionGuardSheet>(panel, "productionGuard");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(panel.findChild<QMessageBox*>(), nullptr);
    EXPECT_EQ(child<QLabel>(*sheet, "actionTitleLabel")->text(), "Push database to remote");
    EXPECT_EQ(child<QLabel>(*sheet, "messageLabel")->text(),
              "This will overwrite the remote site's database with your local version. A backup will be created on "
              "the remote site first.");
    auto* field = child<QLineEdit>(*sheet, "typedHostField");
    auto* confirm = child<QPushButton>(*sheet, "confirmButton");
    EXPECT_EQ(field->placeholderText(), "Shop.Example.com");

    QTest::keyClicks(field, "shop.example.org");
    EXPECT_FALSE(confirm->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(progress->phase(), Phase::idle);

    field->clear();
    QTest::keyClicks(field, "  SHOP.example.COM\t");
    EXPECT_TRUE(confirm->isEnabled());
    QPointer<ProductionGuardSheet> guard = sheet;
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return progress->phase() == Phase::failed; }));
    EXPECT_FALSE(panel.controller()->showProductionGuard());
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
}

TEST_F(PushPullPanelTest, ThemesAndUploadsNameThemselvesInTheGuard) {
    PushPullPanel panel(appState, connectedSite(RemoteEnvironment::production));
    panel.show();
    setBoxes(panel, false, true, false, true);
    child<QPushButton>(panel, "pushButton")->click();
    auto* sheet = opened<ProductionGuardSheet>(panel, "productionGuard");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(child<QLabel>(*sheet, "actionTitleLabel")->text(), "Push themes, uploads to remote");
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !panel.controller()->showProductionGuard(); }));
    EXPECT_EQ(panel.controller()->progress()->phase(), Phase::idle);
}

TEST_F(PushPullPanelTest, AnEnvironmentChangedToProductionReachesTheOpenPanel) {
    Site site = connectedSite(RemoteEnvironment::staging);
    PushPullPanel panel(appState, site);
    panel.show();
    site.remoteSyncConfig->environment = RemoteEnvironment::production;
    panel.setSite(site);
    child<QPushButton>(panel, "pushButton")->click();
    EXPECT_NE(opened<ProductionGuardSheet>(panel, "productionGuard"), nullptr);
    EXPECT_EQ(panel.findChild<QMessageBox*>(), nullptr);
}

TEST_F(PushPullPanelTest, APullStartsAtOnceEvenFromProduction) {
    PushPullPanel panel(appState, connectedSite(RemoteEnvironment::production));
    panel.show();
    child<QPushButton>(panel, "pullButton")->click();
    EXPECT_TRUE(panel.controller()->isRunning());
    // Locked from the start, the key read included.
    EXPECT_FALSE(child<QPushButton>(panel, "pushButton")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(panel, "themesToggle")->isEnabled());
    EXPECT_EQ(panel.findChild<ProductionGuardSheet*>(), nullptr);
    EXPECT_EQ(panel.findChild<QMessageBox*>(), nullptr);

    const auto progress = panel.controller()->progress();
    ASSERT_TRUE(waitUntil([&] { return progress->phase() == Phase::failed && !panel.controller()->isRunning(); }));
    // The finished operation stays on screen and the buttons come back.
    ASSERT_TRUE(waitUntil([&] { return panel.findChild<SyncProgressView*>() != nullptr; }));
    EXPECT_TRUE(child<QPushButton>(panel, "pushButton")->isEnabled());
    EXPECT_TRUE(child<QCheckBox>(panel, "themesToggle")->isEnabled());
}

TEST_F(PushPullPanelTest, AnActivePhaseDisablesTheButtonsAndShowsTheProgress) {
    PushPullPanel panel(appState, connectedSite(RemoteEnvironment::staging));
    auto* push = child<QPushButton>(panel, "pushButton");
    const auto progress = panel.controller()->progress();
    progress->setPhase(Phase::syncingFiles);
    ASSERT_TRUE(waitUntil([&] { return !push->isEnabled(); }));
    EXPECT_FALSE(child<QPushButton>(panel, "pullButton")->isEnabled());
    auto* view = panel.findChild<SyncProgressView*>();
    ASSERT_NE(view, nullptr);
    // The view reads the panel's own adapter: each change is posted and repainted once.
    EXPECT_EQ(view->state().logModel(), panel.controller()->progressAdapter().logModel());
    progress->setPhase(Phase::complete);
    ASSERT_TRUE(waitUntil([&] { return push->isEnabled(); }));
    EXPECT_NE(panel.findChild<SyncProgressView*>(), nullptr);
    progress->reset();
    ASSERT_TRUE(waitUntil([&] { return panel.findChild<SyncProgressView*>() == nullptr; }));
}

}  // namespace
}  // namespace qvrn
