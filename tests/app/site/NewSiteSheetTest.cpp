/*
 * Tests the New Site sheet and its NewSiteController through AppState, with a scripted lifecycle
 * and a held Docker fake. Typing a name updates a slug preview and enables Create. Pressing Create
 * or Return reserves ports, runs the creation off the GUI thread and, on success, stores the site,
 * marks it running, selects it and closes the sheet. The controller outlives a closed sheet until
 * its creation ends, port reservations keep two creations at once apart, and failures leave the
 * sheet open with a plain-text error. Gates hold the scripted creation so the tests can look at
 * the in-progress state, and the last test goes through the real SiteLifecycle and a fake docker
 * program.
 */
#include "SiteTestSupport.h"
#include "panels/site/NewSiteController.h"
#include "panels/site/NewSiteSheet.h"
#include "runtime/AppState.h"
#include "support/TestEnvironment.h"
#include "support/TestFolder.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

namespace qvrn {
namespace {

using test::waitUntil;

class NewSiteSheetTest : public ::testing::Test {
protected:
    // Members are declared in the order they must be built: the folder and the docker fake come
    // before the store, lifecycle and state that use them.
    NewSiteSheetTest()
        : store(std::make_shared<SiteStore>(folder.path())),
          lifecycle(std::make_shared<test::ScriptedCreation>(docker)),
          state(store, lifecycle, sharedDocker) {}

    // A sheet as the sidebar opens it.
    QPointer<NewSiteSheet> openSheet() {
        // Parenting to the fixture's window frees the sheet with the fixture if a test leaves it
        // open; the QPointer callers hold turns null once the sheet deletes itself after a
        // creation.
        auto* sheet = new NewSiteSheet(state, &window);
        sheet->open();
        return sheet;
    }

    test::TestFolder folder{"newsite"};
    std::shared_ptr<test::HeldDocker> sharedDocker = std::make_shared<test::HeldDocker>();
    test::HeldDocker& docker = *sharedDocker;
    std::shared_ptr<SiteStore> store;
    std::shared_ptr<test::ScriptedCreation> lifecycle;
    AppState state;
    QWidget window;
};

TEST_F(NewSiteSheetTest, NamePreviewAndCreateButton) {
    struct Case {
        QString typed;
        bool preview;
        QString slug;
        bool canCreate;
    };
    // Whitespace-only and symbol-only names both preview the fallback slug "site", but only "!!!"
    // enables Create, so Create follows the trimmed name being non-empty, not the slug; an empty
    // field hides the preview.
    const std::vector<Case> cases{
        {"", false, "", false},           {"   ", true, "site", false}, {"My Site!", true, "my-site", true},
        {"  Blog  ", true, "blog", true}, {"!!!", true, "site", true},
    };
    QPointer<NewSiteSheet> sheet = openSheet();
    EXPECT_EQ(sheet->phpPicker()->currentText(), "PHP 8.3");
    EXPECT_EQ(sheet->webServerPicker()->currentText(), "Apache");
    // Five PHP versions are offered, and a new site defaults to PHP 8.3 on Apache.
    EXPECT_EQ(sheet->phpPicker()->count(), 5);
    // The sheet's main button in the window's prominent style.
    EXPECT_TRUE(sheet->createButton()->isDefault());
    // Create is painted in the sheet's highlight colour.
    EXPECT_EQ(sheet->createButton()->palette().color(QPalette::Button), sheet->palette().color(QPalette::Highlight));
    for (const Case& c : cases) {
        sheet->nameField()->setText(c.typed);
        EXPECT_EQ(sheet->isPreviewShown(), c.preview) << c.typed.toStdString();
        if (c.preview) {
            EXPECT_EQ(sheet->slugLabel()->text(), c.slug) << c.typed.toStdString();
        }
        EXPECT_EQ(sheet->createButton()->isEnabled(), c.canCreate) << c.typed.toStdString();
    }
    sheet->nameField()->clear();
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);  // Return does nothing without a name
    EXPECT_TRUE(lifecycle->creations().empty());
    sheet->close();
}

TEST_F(NewSiteSheetTest, ACreatedSiteIsStoredMarkedRunningAndSelected) {
    test::Gate gate;
    lifecycle->creationGate = &gate;
    QPointer<NewSiteSheet> sheet = openSheet();
    QTest::keyClicks(sheet->nameField(), "  Blog  ");
    // Index 0 and index 1 pick PHP 7.4 and nginx, as the stored site shows below.
    sheet->phpPicker()->setCurrentIndex(0);
    sheet->webServerPicker()->setCurrentIndex(1);
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    // While the gate holds the creation, the controller is busy and Create is disabled, but Cancel
    // and the name field stay usable.
    EXPECT_TRUE(sheet->controller()->isCreating());
    EXPECT_TRUE(sheet->createButton()->text().isEmpty());  // the spinner stands in for the title
    EXPECT_FALSE(sheet->createButton()->isEnabled());
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
    EXPECT_TRUE(sheet->nameField()->isEnabled());

    gate.open();
    ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }));  // closed and deleted
    ASSERT_EQ(store->sites().size(), 1u);
    const Site site = store->sites().front();
    // The name is stored trimmed.
    EXPECT_EQ(site.name, "Blog");
    EXPECT_EQ(site.phpVersion, PHPVersion::php74);
    EXPECT_EQ(site.webServer, WebServer::nginx);
    EXPECT_EQ(state.status(site.id), SiteStatus::running);
    EXPECT_EQ(state.selectedSiteID(), site.id);
    // Once the creation ends, the state's used ports equal the store's, so nothing reserved for it
    // is left over.
    EXPECT_TRUE(state.usedPorts() == store->usedPorts());  // the reservation ended
}

TEST_F(NewSiteSheetTest, ClosingTheSheetMidCreationStillAddsTheSite) {
    test::Gate gate;
    lifecycle->creationGate = &gate;
    QPointer<NewSiteSheet> sheet = openSheet();
    QPointer<NewSiteController> controller = sheet->controller();
    sheet->nameField()->setText("Shop");
    sheet->createButton()->click();
    // One waiter at the gate means the creation is inside the lifecycle, so the Escape below
    // closes the sheet mid-creation.
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }));
    EXPECT_FALSE(controller.isNull());  // the creation still belongs to someone
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return store->sites().size() == 1; }));
    EXPECT_EQ(state.selectedSiteID(), store->sites().front().id);
    EXPECT_EQ(state.status(store->sites().front().id), SiteStatus::running);
    // The controller deletes itself once its creation has ended and been delivered.
    ASSERT_TRUE(waitUntil([&] { return controller.isNull(); }));
}

TEST_F(NewSiteSheetTest, TwoCreationsAtOnceGetDifferentPorts) {
    // The stored site holds 8080, 4430 and 33060, so each new site's ports must come from above
    // those.
    store->add(Site::make("Old", PHPVersion::php83, WebServer::apache, 8080, 4430, 33060));
    test::Gate gate;
    lifecycle->creationGate = &gate;
    QPointer<NewSiteSheet> first = openSheet();
    first->nameField()->setText("One");
    first->createButton()->click();
    // Closing the first sheet does not stop its creation, so both are under way at once.
    first->close();
    QPointer<NewSiteSheet> second = openSheet();
    second->nameField()->setText("Two");
    second->createButton()->click();
    // Both creations are held in the lifecycle together, so the second's ports were chosen while
    // the first's were only reserved, not yet stored.
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 2; }));
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return store->sites().size() == 3; }));

    // Ports are chosen in the order of the presses; the creations themselves may reach the
    // lifecycle in either order.
    std::map<std::string, PortAllocator::Ports> ports;
    for (const auto& [name, given] : lifecycle->creations()) ports[name] = given;
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports["One"], (PortAllocator::Ports{8081, 4431, 33061}));  // the stored site's ports are taken
    EXPECT_EQ(ports["Two"], (PortAllocator::Ports{8082, 4432, 33062}));  // and so are the first creation's
    // Both creations are done, so no reservation is left beyond the stored sites.
    EXPECT_TRUE(state.usedPorts() == store->usedPorts());
}

TEST_F(NewSiteSheetTest, PortsAreProbedOffTheGuiThread) {
    std::atomic<int> probesOnGui{0};
    std::atomic<int> probes{0};
    QThread* gui = QThread::currentThread();
    // The probe counts every call and those made on the GUI thread; returning true reports each
    // port free.
    lifecycle->setPortProbe([&](std::int64_t) {
        ++probes;
        if (QThread::currentThread() == gui) ++probesOnGui;
        return true;
    });
    QPointer<NewSiteSheet> sheet = openSheet();
    sheet->nameField()->setText("Blog");
    sheet->createButton()->click();
    ASSERT_TRUE(waitUntil([&] { return store->sites().size() == 1; }));
    EXPECT_GT(probes.load(), 0);
    EXPECT_EQ(probesOnGui.load(), 0);
}

TEST_F(NewSiteSheetTest, EachFailureShowsItsMessageAndTheSheetStays) {
    struct Case {
        std::exception_ptr failure;
        std::string message;
    };
    const std::vector<Case> cases{
        {std::make_exception_ptr(SiteLifecycleError::siteAlreadyExists("Blog")), "A site named 'Blog' already exists."},
        {std::make_exception_ptr(DockerError::dockerNotRunning()),
         "Docker is not running. Please start Docker Desktop."},
        {std::make_exception_ptr(DockerError::commandFailed("port is already allocated")),
         "Docker command failed: port is already allocated"},
        {std::make_exception_ptr(SiteLifecycleError::directoryCreationFailed("/x")),
         "Failed to create site directory: /x"},
    };
    QPointer<NewSiteSheet> sheet = openSheet();
    sheet->nameField()->setText("Blog");
    for (const Case& c : cases) {
        // The next creation throws this exception.
        lifecycle->failCreation(c.failure);
        sheet->createButton()->click();
        EXPECT_TRUE(sheet->errorLabel()->isHidden()) << "pressing Create clears the caption first";
        ASSERT_TRUE(waitUntil([&] { return !sheet->controller()->isCreating(); }));
        // Each error type becomes its own sentence for the user.
        EXPECT_EQ(sheet->errorLabel()->text().toStdString(), c.message);
        EXPECT_FALSE(sheet->errorLabel()->isHidden());
        EXPECT_EQ(sheet->errorLabel()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(sheet->createButton()->isEnabled());
        // The typed name stays so the user can try again.
        EXPECT_EQ(sheet->nameField()->text(), "Blog");
    }
    EXPECT_TRUE(store->sites().empty());
    EXPECT_EQ(state.selectedSiteID(), std::nullopt);
    // Failed creations store nothing, select nothing and leave no port reserved.
    EXPECT_TRUE(state.usedPorts().empty());

    // With every probed port reported taken, allocation fails before any creation starts, and the
    // sheet shows the no-ports message.
    lifecycle->setPortProbe([](std::int64_t) { return false; });
    sheet->createButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !sheet->controller()->isCreating(); }));
    EXPECT_EQ(sheet->errorLabel()->text(), "No available ports. Try stopping some sites.");
    sheet->close();
}

// Through the real lifecycle and the fake docker: folder, certificate, compose file, `up`.
TEST(NewSiteIntegrationTest, CreatesARealSiteFolderAndStartsIt) {
    // TestEnvironment supplies a fake docker program and folders; Paths is switched to them so the
    // site folder lands there.
    test::TestEnvironment env;
    Paths::setCurrent(env.paths());
    auto docker = std::make_shared<DockerCLI>(ShellRunner::shared(), env.dockerPath(), "");
    auto store = std::make_shared<SiteStore>(env.dataFolder());
    auto lifecycle = std::make_shared<SiteLifecycle>(*docker, env.paths());
    lifecycle->setPortProbe([](std::int64_t) { return true; });
    AppState state(store, lifecycle, docker);
    QWidget window;
    QPointer<NewSiteSheet> sheet = new NewSiteSheet(state, &window);
    sheet->open();
    // The slug drops the accent and lowercases: "Café Blog" becomes "cafe-blog".
    sheet->nameField()->setText("Café Blog");
    // Index 1 picks nginx, so the site folder should hold an nginx.conf.
    sheet->webServerPicker()->setCurrentIndex(1);
    sheet->createButton()->click();
    // Waiting for either outcome lets a failure show its error text in the next assertion instead
    // of timing out.
    ASSERT_TRUE(waitUntil([&] { return sheet.isNull() || !sheet->errorLabel()->isHidden(); }));
    ASSERT_TRUE(sheet.isNull()) << sheet->errorLabel()->text().toStdString();
    ASSERT_EQ(store->sites().size(), 1u);
    const Site site = store->sites().front();
    EXPECT_EQ(site.slug, "cafe-blog");
    EXPECT_TRUE(std::filesystem::exists(site.path() / "docker-compose.yml"));
    EXPECT_TRUE(std::filesystem::exists(site.path() / "nginx.conf"));
    EXPECT_TRUE(env.isProjectRunning(site.composeProjectName()));
    EXPECT_EQ(state.selectedSiteID(), site.id);
}

}  // namespace
}  // namespace qvrn
