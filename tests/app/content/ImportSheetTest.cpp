/*
 * Drives the package import flow of ImportController and the ImportSheet dialog against a test
 * environment. Each test builds a package with TestPackage, chooses it, waits for it to be read,
 * then imports it into a new site or into the existing one. It then checks the store, the held
 * ports, the copied files, the database rows, the progress phase and the sheet's widgets. The
 * fixture joins one DockerCLI, SiteStore and SiteLifecycle into a single AppState and registers
 * one site, "Target". Helpers choose a package and wait for reading to end, run an import to its
 * end, or write the WordPress marker a new site waits for. A package must be read before any
 * import starts.
 */
#include "AppTestSupport.h"
#include "TestPackage.h"
#include "kit/ElidedLabel.h"
#include "kit/SymbolLabel.h"
#include "panels/content/ImportController.h"
#include "panels/content/ImportSheet.h"
#include "panels/sync/SyncProgressView.h"
#include "platform/AtomicFile.h"
#include "platform/FdIo.h"
#include "platform/Paths.h"
#include "platform/TempFiles.h"
#include "runtime/AppState.h"
#include "site/DockerCLI.h"
#include "site/ShellRunner.h"
#include "site/SiteLifecycle.h"
#include "site/SiteStore.h"
#include "support/TestEnvironment.h"
#include "support/TestFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace qvrn {
namespace {

namespace fs = std::filesystem;
using test::TestPackage;
using test::waitUntil;

// A small WordPress database of the exporting site.
std::string remoteDump(const std::string& table = "wp_options") {
    return "DROP TABLE IF EXISTS `" + table + "`;\nCREATE TABLE `" + table +
           "` (`option_id` bigint NOT NULL AUTO_INCREMENT, `option_name` varchar(191) NOT NULL, `option_value` "
           "longtext NOT NULL, PRIMARY KEY (`option_id`)) DEFAULT CHARSET=utf8mb4;\nINSERT INTO `" +
           table + "` VALUES (1,'siteurl','https://www.example.com'),(2,'home','https://www.example.com');\n";
}

// Members are built in declaration order, not in the order of the initializer list. env must
// therefore stay declared first, because the initializers read its docker path, data folder and
// paths. sharedDocker must stay before docker, which binds to it.
class ImportSheetTest : public ::testing::Test {
protected:
    // The same DockerCLI serves the lifecycle by reference and the AppState by shared pointer, so
    // both drive one docker client and share its recorded calls.
    ImportSheetTest()
        : sharedDocker(std::make_shared<DockerCLI>(ShellRunner::shared(), env.dockerPath(), "")),
          docker(*sharedDocker),
          store(std::make_shared<SiteStore>(env.dataFolder())),
          lifecycle(std::make_shared<SiteLifecycle>(docker, env.paths())),
          state(store, lifecycle, sharedDocker) {
        // The paths are switched to the environment's before the existing site is made and its
        // folders are created, and the destructor switches them back.
        Paths::setCurrent(env.paths());
        // The existing site takes ports 8090, 4440 and 33070. These are the store's used ports
        // that later checks subtract from the AppState's held ports.
        existing = Site::make("Target", PHPVersion::php83, WebServer::apache, 8090, 4440, 33070);
        fs::create_directories(existing.wpContentPath());
        // The compose file holds only a mysql service password. It is written atomically, so no
        // reader sees a half-written file.
        writeFileAtomically(existing.path() / "docker-compose.yml",
                            "services:\n  mysql:\n    environment:\n      MYSQL_PASSWORD: secret\n");
        // The site's compose project is started in the test environment before the store learns of
        // the site. The sql() helper queries its database by the project's name.
        env.startProject(existing.composeProjectName());
        store->add(existing);
        // The controller is made only after the store holds the existing site, and it is bound to
        // the fixture's AppState.
        controller = std::make_shared<ImportController>(state);
        controller->setWordPressWait(test::patience, std::chrono::milliseconds(20));
    }
    ~ImportSheetTest() override {
        // An import still on the pool uses the fixture's state, lifecycle and folders.
        test::drainWorkPool();
        // Restoring the paths from the environment comes after draining the pool, so no running
        // import sees the paths change under it.
        Paths::setCurrent(Paths::fromEnvironment());
    }

    // Writes the package into the test folder under the given name. That name is what
    // selectedFileName reports later, even though the controller works on its own copy.
    fs::path package(const std::string& name, const TestPackage& contents) {
        const fs::path path = folder / name;
        contents.write(path);
        return path;
    }
    static TestPackage fullPackage() {
        return TestPackage()
            .manifest(
                "https://www.example.com",
                R"("wp_version":"6.5.3","export_date":"2024-05-01 10:00","includes":{"database":true,"themes":true})")
            .database(remoteDump())
            .file("wp-content/themes/t/style.css", "/* t */");
    }
    // Reading a package is asynchronous, so this waits until isReadingPackage turns false. A
    // failed ASSERT inside this void helper only leaves the helper; the calling test goes on.
    void choose(ImportController& c, const fs::path& path) {
        c.handleFileSelection(path.string());
        ASSERT_TRUE(waitUntil([&] { return !c.isReadingPackage(); }));
    }
    // Aims the run at the given site, not at a new one. startImport must already have begun by the
    // time it returns, so a refused start fails here at once rather than passing the wait below.
    void importInto(ImportController& c, const Site& site) {
        c.setCreateNewSite(false);
        c.setSelectedSiteID(site.id);
        c.startImport();
        ASSERT_TRUE(c.isImporting());
        ASSERT_TRUE(waitUntil([&] { return !c.isImporting(); }));
    }
    // Into the existing site, as the user does it in the sheet.
    void importThroughSheet(ImportSheet& sheet, const Site& site) {
        // Clicks the radio, as a user would, so that the sheet's own handling of it runs. The site
        // is then set on the controller directly, and the Import button must already be enabled.
        sheet.findChild<QRadioButton*>("existingSiteRadio")->click();
        sheet.controller()->setSelectedSiteID(site.id);
        auto* import = sheet.findChild<QPushButton*>("importButton");
        ASSERT_TRUE(import->isEnabled());
        import->click();
        ASSERT_TRUE(sheet.controller()->isImporting());
        ASSERT_TRUE(waitUntil([&] { return !sheet.controller()->isImporting(); }));
    }
    // How the option boxes show, as "Database ticked, Files unticked greyed".
    static std::string options(const ImportSheet& sheet) {
        // Turns one box into its label followed by "ticked" or "unticked", with " greyed" appended
        // when the box is disabled. For example, "Database unticked greyed".
        const auto look = [&](const char* name) {
            const auto* box = sheet.findChild<QCheckBox*>(name);
            const std::string shown = box->text().toStdString() + (box->isChecked() ? " ticked" : " unticked");
            return box->isEnabled() ? shown : shown + " greyed";
        };
        return look("databaseBox") + ", " + look("filesBox");
    }
    // Returns the mysql client's output with a newline after each row. That is why the expected
    // values end in "\n", such as "keep\n" for a single table.
    std::string sql(const Site& site, const std::string& query) const {
        return env.mysql(env.databaseName(site.composeProjectName()), query);
    }
    // What the image does on a new site's first start.
    void putWordPressInPlaceOnceStored(const std::string& name) {
        // Polls the store until a site with this name appears, then writes the marker file with a
        // version line and stops. Only the first site with that name gets the marker.
        ASSERT_TRUE(waitUntil([&] {
            for (const Site& site : store->sites()) {
                if (site.name != name) continue;
                const fs::path marker = ImportController::wordPressMarker(site);
                fs::create_directories(marker.parent_path());
                writeFileAtomically(marker, "<?php $wp_version = '6.5.3';");
                return true;
            }
            return false;
        }));
    }

    // The folder is made per test, so the package names can repeat across tests without clashing.
    test::TestEnvironment env;
    test::TestFolder folder{"import-sheet"};
    std::shared_ptr<DockerCLI> sharedDocker;
    // A reference into sharedDocker. It stays valid as long as the fixture holds that pointer.
    DockerCLI& docker;
    std::shared_ptr<SiteStore> store;
    std::shared_ptr<SiteLifecycle> lifecycle;
    AppState state;
    Site existing;
    std::shared_ptr<ImportController> controller;
};

TEST_F(ImportSheetTest, ProposesTheHostWithoutWww) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://www.example.com", "example.com"},
        {"http://shop.www.example.com/x", "shop.example.com"},
        {"not a url", ""},
        {"file:///srv/site", ""},
        // As written: letter case and an international name's ASCII form stay.
        {"https://www.My-Shop.Example:8443/", "My-Shop.Example"},
        {"https://WWW.Example.com", "WWW.Example.com"},
        {"https://xn--bcher-kva.example", "xn--bcher-kva.example"},
    };
    for (const auto& [url, name] : cases) EXPECT_EQ(ImportController::proposedSiteName(url), name) << url;
}

// What the run imports is what was chosen for its package when Import was pressed: the
// new site's WordPress files may take long to appear, and the user chooses meanwhile.
TEST_F(ImportSheetTest, ImportsWhatWasChosenAtThePressIntoANewSiteThatJoinsTheStoreRunningAndSelected) {
    // The ports held for the creation are the ones it is made on, whatever a second probe
    // would answer.
    lifecycle->setPortProbe([](std::int64_t port) { return port % 10 != 0; });
    choose(*controller, package("export.qvrn.zip", fullPackage()));
    ASSERT_TRUE(controller->manifest());
    EXPECT_EQ(controller->newSiteName(), "example.com");
    // The controller keeps a copy of the chosen file in the private temp folder. Only the
    // displayed name is the original's.
    const fs::path copy = *controller->selectedFile();
    EXPECT_EQ(copy.parent_path(), privateTempFolder());
    EXPECT_EQ(controller->selectedFileName(), "export.qvrn.zip");

    // No setCreateNewSite call precedes this, so the run makes a new site named after the proposed
    // name, example.com.
    controller->startImport();
    // While the site is created its ports are held, so another creation takes others.
    PortAllocator::PortSet held;
    // The held ports are the AppState's used ports minus the store's. Before the run that leaves
    // nothing, because only 8090, 4440 and 33070 are held. Once the creation reserves the new
    // site's three ports, the difference is no longer empty.
    ASSERT_TRUE(waitUntil([&] {
        held = state.usedPorts();
        for (const auto port : store->usedPorts()) held.erase(port);
        return !held.empty();
    }));
    // Another package of uploads only, with the database unticked, while the run waits.
    ASSERT_TRUE(waitUntil([&] { return controller->waitNote().has_value(); }));
    choose(*controller,
           package("uploads.qvrn.zip",
                   TestPackage().manifest("https://other.example").file("wp-content/uploads/other.txt", "o")));
    controller->setImportDatabase(false);
    controller->setPHPVersion(PHPVersion::php74);
    // The uploads package holds no dump, so its database box is not offered at all.
    ASSERT_FALSE(controller->offersDatabase());
    EXPECT_TRUE(fs::exists(copy));  // the run's own copy stays while it runs
    // Writing the marker ends the wait, and the run goes on to copy files and import the database.
    putWordPressInPlaceOnceStored("example.com");
    ASSERT_TRUE(waitUntil([&] { return !controller->isImporting(); }));
    ASSERT_FALSE(controller->error()) << *controller->error();
    ASSERT_TRUE(controller->importedSite());
    const Site site = *controller->importedSite();
    EXPECT_EQ(site.name, "example.com");
    EXPECT_TRUE(store->site(site.id));
    EXPECT_EQ(state.status(site.id), SiteStatus::running);
    EXPECT_EQ(state.selectedSiteID(), site.id);
    EXPECT_EQ(held, (PortAllocator::PortSet{site.httpPort, site.httpsPort, site.mysqlPort}));
    EXPECT_EQ(state.usedPorts(), store->usedPorts());
    EXPECT_EQ(readFile(site.wpContentPath() / "themes/t/style.css"), "/* t */");
    EXPECT_EQ(sql(site, "SELECT option_value FROM wp_options WHERE option_name = 'siteurl'"), site.localURL() + "\n");
    EXPECT_FALSE(fs::exists(site.wpContentPath() / "uploads/other.txt"));
    EXPECT_EQ(site.phpVersion, PHPVersion::php83);
    EXPECT_EQ(controller->importProgress()->phase(), SyncProgress::Phase::complete);
    EXPECT_TRUE(controller->importProgress()->logs().back().ends_with("Import finished successfully!"));
    // The run's copy is of no more use; the package on show stays importable.
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(*controller->selectedFile()));
    EXPECT_TRUE(controller->canImport());
}

// The package on show after a successful import is imported again as often as asked, and
// its copy goes with the controller.
TEST_F(ImportSheetTest, ImportsOnlyTheFilesIntoAnExistingSiteAsOftenAsAsked) {
    // Files-only runs write no database, so this signal must stay silent for them.
    QSignalSpy databaseReplaced(&state, &AppState::siteDatabaseReplaced);
    choose(*controller, package("export.qvrn.zip", fullPackage()));
    const fs::path copy = *controller->selectedFile();
    controller->setImportDatabase(false);
    env.clearDockerCalls();
    importInto(*controller, existing);
    ASSERT_FALSE(controller->error()) << *controller->error();
    EXPECT_EQ(controller->importedSite()->id, existing.id);
    EXPECT_EQ(readFile(existing.wpContentPath() / "themes/t/style.css"), "/* t */");
    EXPECT_TRUE(env.dockerCalls().empty());  // no database step
    EXPECT_EQ(databaseReplaced.count(), 0);
    EXPECT_EQ(store->sites().size(), 1u);
    // An import into an existing site leaves the selection alone. A new site, by contrast, becomes
    // selected.
    EXPECT_FALSE(state.selectedSiteID());

    // Removing the copied themes makes the second run's result observable: the style file can only
    // come back from the package again.
    fs::remove_all(existing.wpContentPath() / "themes");
    EXPECT_TRUE(controller->canImport());
    importInto(*controller, existing);
    ASSERT_FALSE(controller->error()) << *controller->error();
    EXPECT_TRUE(controller->importProgress()->logs().back().ends_with("Import finished successfully!"));
    EXPECT_EQ(readFile(existing.wpContentPath() / "themes/t/style.css"), "/* t */");
    // The copy survives both runs. It is removed only when the controller is destroyed by
    // resetting the fixture's pointer.
    EXPECT_TRUE(fs::exists(copy));
    controller.reset();
    EXPECT_FALSE(fs::exists(copy));
}

// An import of nothing is no success, and makes no site for it.
TEST_F(ImportSheetTest, AnImportOfNothingSaysNothingWasImported) {
    env.clearDockerCalls();
    struct Case {
        std::string name;
        TestPackage contents;
        bool untickAll;
        std::string error;
    };
    // The first package's manifest claims a database and themes, but it holds neither, so both
    // boxes come out unticked. The second holds both, and the loop unticks them. Each gets its own
    // message.
    const std::vector<Case> cases{
        {"empty.qvrn.zip",
         TestPackage().manifest("https://example.com", R"("includes":{"database":true,"themes":true})"), false,
         "Nothing was imported: the package holds no database dump and no wp-content files."},
        {"full.qvrn.zip", fullPackage(), true, "Nothing was imported: no part of the package is chosen."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is tried both for a new site and for the existing one. The checks show the
        // refusal comes before any site or operation is made.
        for (const bool newSite : {true, false}) {
            auto run = std::make_shared<ImportController>(state);
            choose(*run, package(c.name, c.contents));
            // For the empty package these calls tick boxes that were offered nothing. The error
            // still reports an empty package, so what the package holds is checked before the
            // choice is.
            run->setImportDatabase(!c.untickAll);
            run->setImportFiles(!c.untickAll);
            run->setCreateNewSite(newSite);
            run->setSelectedSiteID(existing.id);
            // The refusal is immediate: startImport returns with no run in progress, an error set,
            // and no retry offered.
            run->startImport();
            EXPECT_FALSE(run->isImporting());
            EXPECT_EQ(run->error(), c.error);
            EXPECT_FALSE(run->canRetryDatabase());
            EXPECT_NE(run->importProgress()->phase(), SyncProgress::Phase::complete);
            EXPECT_TRUE(state.operations().isEmpty());
        }
    }
    EXPECT_EQ(store->sites().size(), 1u);
    EXPECT_TRUE(env.dockerCalls().empty());
}

TEST_F(ImportSheetTest, AFailedDatabaseStepIsRetriedWithItsOwnPackageAndSite) {
    // Every run that wrote to the site's database tells the views that read it.
    QSignalSpy databaseReplaced(&state, &AppState::siteDatabaseReplaced);
    choose(*controller, package("export.qvrn.zip", fullPackage()));
    env.failDocker("exec-mysql", 1, "ERROR 2002 (HY000): Can't connect to server\n", 1);
    importInto(*controller, existing);
    ASSERT_TRUE(controller->error());
    EXPECT_NE(controller->error()->find("ERROR 2002"), std::string::npos);
    EXPECT_TRUE(controller->canRetryDatabase());
    EXPECT_EQ(controller->importProgress()->phase(), SyncProgress::Phase::failed);
    // The progress view and the controller report the same error text.
    EXPECT_EQ(controller->importProgress()->error(), controller->error());
    EXPECT_EQ(readFile(existing.wpContentPath() / "themes/t/style.css"), "/* t */");
    const fs::path copy = *controller->selectedFile();
    EXPECT_TRUE(fs::exists(copy));

    // As a run that failed after its swap leaves it: the retry's own tables are not in place
    // until it swaps them, and quitting reads that from the progress.
    controller->importProgress()->markDatabaseSwapped();
    controller->startDatabaseRetry();
    EXPECT_TRUE(controller->isImporting());
    EXPECT_FALSE(controller->error());
    EXPECT_FALSE(controller->importProgress()->databaseSwapped());
    ASSERT_TRUE(waitUntil([&] { return !controller->isImporting(); }));
    ASSERT_FALSE(controller->error()) << *controller->error();
    EXPECT_FALSE(controller->canRetryDatabase());
    EXPECT_EQ(controller->importProgress()->phase(), SyncProgress::Phase::complete);
    const auto logs = controller->importProgress()->logs();
    // A retry's last log line names only the database step, unlike a full run's "Import finished
    // successfully!".
    EXPECT_TRUE(logs.back().ends_with("Database import complete!"));
    EXPECT_EQ(sql(existing, "SELECT option_value FROM wp_options WHERE option_name = 'home'"),
              existing.localURL() + "\n");
    EXPECT_TRUE(fs::exists(copy));  // a retry keeps the copy
    // One signal comes from the failed run and one from the retry, and both carry the existing
    // site's id as their first argument.
    ASSERT_EQ(databaseReplaced.count(), 2);
    for (const auto& signal : databaseReplaced) EXPECT_EQ(signal.front().toString().toStdString(), existing.id);
}

// A failed database step is told once, and the retry offer claims only files that were
// copied: a package without wp-content greys Files (still ticked behind it) and copies none.
TEST_F(ImportSheetTest, AFailureIsToldOnceAndTheRetryNoteSaysWhatWasImported) {
    struct Case {
        const char* name;
        TestPackage contents;
        std::string note;
    };
    // The note claims that files were imported only when the package held wp-content files to
    // copy. A database-only package gets the shorter offer.
    const std::vector<Case> cases{
        {"files copied", fullPackage(), "Files were imported successfully. You can retry just the database import."},
        {"no files in the package",
         TestPackage().manifest("https://www.example.com", R"("includes":{"database":true})").database(remoteDump()),
         "You can retry the database import."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh sheet, so the retry row starts from a sheet that has seen no
        // earlier failure.
        auto* sheet = new ImportSheet(state);
        sheet->open();
        choose(*sheet->controller(), package(std::string(c.name) + ".qvrn.zip", c.contents));
        env.failDocker("exec-mysql", 1, "ERROR 2002 (HY000): Can't connect to server\n", 1);
        importThroughSheet(*sheet, existing);
        ASSERT_TRUE(sheet->controller()->canRetryDatabase());
        // The retry row becomes visible after the run ends, so the test waits for it rather than
        // reading it at once.
        ASSERT_TRUE(waitUntil([&] { return sheet->findChild<QWidget*>("retryRow")->isVisible(); }));
        EXPECT_EQ(sheet->findChild<SymbolLabel*>("retryNote")->text().toStdString(), c.note);

        int told = 0;
        // Counts every visible label that shows the ERROR 2002 text, across the whole sheet, to
        // catch the failure being repeated in a second place.
        for (const auto* label : sheet->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text().contains("ERROR 2002")) ++told;
        }
        EXPECT_EQ(told, 1) << "the failure is not said exactly once";
        EXPECT_EQ(sheet->controller()->importProgress()->error(), sheet->controller()->error());
        sheet->close();
        // Processing events after closing lets the close take effect before the next case builds
        // another sheet.
        QCoreApplication::processEvents();
    }
}

TEST_F(ImportSheetTest, EachRunStartsWithItsLogCollapsed) {
    auto* sheet = new ImportSheet(state);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    auto* progress = sheet->findChild<SyncProgressView*>("progressView");
    ASSERT_NE(progress, nullptr);
    ImportController& c = *sheet->controller();
    choose(c, package("export.qvrn.zip", fullPackage()));
    env.failDocker("exec-mysql", 1, "ERROR 2002 (HY000): Can't connect to server\n", 1);
    importInto(c, existing);
    ASSERT_TRUE(c.canRetryDatabase());
    progress->setLogExpanded(true);  // the user reads why the first run failed

    c.startDatabaseRetry();
    ASSERT_TRUE(c.isImporting());
    EXPECT_FALSE(progress->isLogExpanded());
    ASSERT_TRUE(waitUntil([&] { return !c.isImporting(); }));
    EXPECT_FALSE(progress->isLogExpanded());
    sheet->close();
}

TEST_F(ImportSheetTest, AnotherPackageAfterAFailureWithdrawsTheRetry) {
    choose(*controller, package("export.qvrn.zip", fullPackage()));
    env.failDocker("exec-mysql", 1, "ERROR 2002 (HY000): Can't connect to server\n", 1);
    importInto(*controller, existing);
    ASSERT_TRUE(controller->canRetryDatabase());

    const fs::path broken = folder.write("broken.zip", "not a zip archive");
    // Chosen without the choose() helper, so the state can be checked while the new package is
    // still being read.
    controller->handleFileSelection(broken.string());
    // The earlier run's error and retry offer are withdrawn as soon as the new choice is made,
    // before reading ends.
    EXPECT_FALSE(controller->error());
    EXPECT_FALSE(controller->canRetryDatabase());
    ASSERT_TRUE(waitUntil([&] { return !controller->isReadingPackage(); }));
    ASSERT_TRUE(controller->error());
    // The file is not a zip archive, so reading fails at extraction and the error gets the "Could
    // not read package" prefix.
    EXPECT_TRUE(controller->error()->starts_with("Could not read package: Extraction failed: "));
    EXPECT_FALSE(controller->canRetryDatabase());
    EXPECT_FALSE(controller->manifest());  // the earlier package's details went with it
    // With no retry offered, asking for one starts nothing.
    controller->startDatabaseRetry();
    EXPECT_FALSE(controller->isImporting());
}

// A package that could not be read leaves nothing to import: no hidden name or details of
// the package chosen before it.
TEST_F(ImportSheetTest, AnUnreadablePackageAfterAReadableOneCannotBeImported) {
    auto* sheet = new ImportSheet(state);
    sheet->open();
    auto* import = sheet->findChild<QPushButton*>("importButton");
    choose(*sheet->controller(),
           package("shop.qvrn.zip", TestPackage().manifest("https://shop.example.com", R"("wp_version":"6.5")")));
    ASSERT_EQ(sheet->controller()->newSiteName(), "shop.example.com");
    ASSERT_TRUE(import->isEnabled());

    // The bare package has wp-content files but no manifest.json, which makes it unreadable.
    sheet->controller()->handleFileSelection(
        package("bare.qvrn.zip", TestPackage().file("wp-content/uploads/a.txt", "a")).string());
    // While the new choice is read, the earlier one's details are not on offer either.
    EXPECT_FALSE(import->isEnabled());
    EXPECT_FALSE(sheet->findChild<QWidget*>("packageSections")->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !sheet->controller()->isReadingPackage(); }));
    EXPECT_EQ(sheet->controller()->error(), "Could not read package: Package is missing manifest.json");
    EXPECT_FALSE(sheet->findChild<QWidget*>("packageSections")->isVisible());
    EXPECT_FALSE(import->isEnabled());
    EXPECT_FALSE(sheet->controller()->canImport());

    // Three ways to start an import are tried: the Return key, the button and a direct call. None
    // of them starts a run, adds an operation or adds a site.
    QTest::keyClick(sheet, Qt::Key_Return);
    import->click();
    sheet->controller()->startImport();
    EXPECT_FALSE(sheet->controller()->isImporting());
    EXPECT_TRUE(state.operations().isEmpty());
    EXPECT_EQ(store->sites().size(), 1u);
    sheet->close();
}

// The proposed name follows the package on show; a name the user typed stays.
TEST_F(ImportSheetTest, TheProposedNameFollowsThePackageUnlessTyped) {
    choose(*controller, package("a.qvrn.zip", TestPackage().manifest("https://shop.example.com")));
    // The proposed name comes from the source host, and it is replaced for each new package while
    // the user has typed nothing.
    EXPECT_EQ(controller->newSiteName(), "shop.example.com");
    choose(*controller, package("b.qvrn.zip", TestPackage().manifest("https://blog.example.org")));
    EXPECT_EQ(controller->newSiteName(), "blog.example.org");
    // Once the user sets a name, later packages no longer replace it.
    controller->setNewSiteName("Mine");
    choose(*controller, package("c.qvrn.zip", TestPackage().manifest("https://news.example.net")));
    EXPECT_EQ(controller->newSiteName(), "Mine");
}

TEST_F(ImportSheetTest, EachChoiceGetsACopyOfItsOwn) {
    const fs::path chosen = package("export.qvrn.zip", fullPackage());
    choose(*controller, chosen);
    // The path of the first copy is kept, to check below that choosing again gives a new path and
    // removes the old file.
    const std::string first = *controller->selectedFile();
    choose(*controller, chosen);  // the first copy is removed: its path is free again
    const std::string second = *controller->selectedFile();
    EXPECT_NE(second, first);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_EQ(fs::path(second).parent_path(), privateTempFolder());
    // The shown name stays the original file name, not the copy's.
    EXPECT_EQ(controller->selectedFileName(), "export.qvrn.zip");
}

// A package of files only, whatever its manifest says of a database, is imported with the
// boxes as they first show and leaves the site's database alone.
TEST_F(ImportSheetTest, AFilesOnlyPackageImportsWithTheDefaultsAndCompletes) {
    sql(existing, "CREATE TABLE keep (id int)");
    // The manifest's database flag is false in one case and true in the other. With no dump in
    // either package, the database box is greyed both times, so the manifest alone does not offer
    // a database.
    for (const std::string includes :
         {R"("includes":{"database":false,"plugins":true})", R"("includes":{"database":true,"plugins":true})"}) {
        SCOPED_TRACE(includes);
        // Each pass removes the plugins folder first, so reading p.php proves that this pass
        // copied it.
        fs::remove_all(existing.wpContentPath() / "plugins");
        auto* sheet = new ImportSheet(state);
        sheet->open();
        choose(
            *sheet->controller(),
            package(
                "files.qvrn.zip",
                TestPackage().manifest("https://example.org", includes).file("wp-content/plugins/p/p.php", "<?php")));
        EXPECT_EQ(options(*sheet), "Database unticked greyed, Files ticked");
        env.clearDockerCalls();

        importThroughSheet(*sheet, existing);
        ImportController& c = *sheet->controller();
        EXPECT_FALSE(c.error()) << *c.error();
        EXPECT_EQ(c.importProgress()->phase(), SyncProgress::Phase::complete);
        EXPECT_TRUE(c.importProgress()->logs().back().ends_with("Import finished successfully!"));
        EXPECT_EQ(readFile(existing.wpContentPath() / "plugins/p/p.php"), "<?php");
        EXPECT_TRUE(env.dockerCalls().empty());  // no database step
        EXPECT_EQ(sql(existing, "SHOW TABLES"), "keep\n");
        sheet->close();
    }
}

// A manifest without "includes" says nothing of what the package holds: the boxes offer
// what is there, and an unticked database is not imported.
TEST_F(ImportSheetTest, APackageWithoutIncludesOffersWhatItHoldsAndDoesWhatTheBoxesShow) {
    sql(existing, "CREATE TABLE keep (id int)");
    QSignalSpy databaseReplaced(&state, &AppState::siteDatabaseReplaced);
    auto* sheet = new ImportSheet(state);
    sheet->open();
    choose(*sheet->controller(),
           package("plain.qvrn.zip", TestPackage()
                                         .manifest("https://www.example.com", R"("wp_version":"6.5")")
                                         .database(remoteDump())
                                         .file("wp-content/themes/t/style.css", "/* t */")));
    // A manifest without "includes" yields no include tags at all.
    EXPECT_TRUE(sheet->findChildren<QLabel*>("includeTag").isEmpty());
    // With no includes to go by, both boxes are ticked because the package holds both a dump and
    // wp-content files.
    EXPECT_EQ(options(*sheet), "Database ticked, Files ticked");
    sheet->findChild<QCheckBox*>("databaseBox")->click();
    EXPECT_EQ(options(*sheet), "Database unticked, Files ticked");
    EXPECT_FALSE(sheet->controller()->importDatabase());
    env.clearDockerCalls();

    importThroughSheet(*sheet, existing);
    ImportController& c = *sheet->controller();
    EXPECT_FALSE(c.error()) << *c.error();
    EXPECT_EQ(c.importProgress()->phase(), SyncProgress::Phase::complete);
    EXPECT_EQ(readFile(existing.wpContentPath() / "themes/t/style.css"), "/* t */");
    EXPECT_TRUE(env.dockerCalls().empty());
    EXPECT_EQ(sql(existing, "SHOW TABLES"), "keep\n");
    EXPECT_EQ(databaseReplaced.count(), 0);
    sheet->close();
}

TEST_F(ImportSheetTest, RefusesWithoutADestination) {
    choose(*controller, package("export.qvrn.zip", fullPackage()));
    // A name of only spaces and a tab counts as empty.
    controller->setNewSiteName(" \t ");
    controller->startImport();
    EXPECT_EQ(controller->error(), "Please enter a site name");
    EXPECT_FALSE(controller->isImporting());
    // The fixture never selects a site on the controller, so switching to an existing site without
    // choosing one is refused as well.
    controller->setCreateNewSite(false);
    controller->startImport();
    EXPECT_EQ(controller->error(), "Please select a site");
    // Neither refusal adds a site to the store.
    EXPECT_EQ(store->sites().size(), 1u);
}

TEST_F(ImportSheetTest, AFailedCreationAddsNoSiteAndReleasesItsPorts) {
    choose(*controller, package("export.qvrn.zip", fullPackage()));
    // Compose "up" fails with a port clash, so the new site's creation fails before any files or
    // database are imported.
    env.failDocker("up", 1, "Bind for 127.0.0.1:8080 failed: port is already allocated\n", 1);
    controller->startImport();
    ASSERT_TRUE(waitUntil([&] { return !controller->isImporting(); }));
    ASSERT_TRUE(controller->error());
    EXPECT_NE(controller->error()->find("port is already allocated"), std::string::npos);
    // No retry is offered, because no site exists for a database step.
    EXPECT_FALSE(controller->canRetryDatabase());
    EXPECT_FALSE(controller->importedSite());
    EXPECT_EQ(store->sites().size(), 1u);
    EXPECT_FALSE(state.selectedSiteID());
    // The ports reserved for the creation are released, leaving only the store's ports held.
    EXPECT_EQ(state.usedPorts(), store->usedPorts());
    EXPECT_EQ(controller->importProgress()->phase(), SyncProgress::Phase::failed);
}

TEST_F(ImportSheetTest, ANewSiteWhoseWordPressNeverArrivesIsNotImported) {
    QSignalSpy notices(&state, &AppState::noticePosted);
    // A limit of 1500 ms: the run shows waiting notes at 0 s and 1 s and gives up before a third
    // whole second.
    controller->setWordPressWait(std::chrono::milliseconds(1500), std::chrono::milliseconds(20));
    choose(*controller, package("export.qvrn.zip", fullPackage()));
    controller->setNewSiteName("Slow Start");
    std::vector<std::string> notes;
    // Collects each wait note as it changes, and skips repeats of the last one, since changed
    // fires for other updates too.
    QObject::connect(controller.get(), &ImportController::changed, [&] {
        if (controller->waitNote() && (notes.empty() || notes.back() != *controller->waitNote()))
            notes.push_back(*controller->waitNote());
    });
    controller->startImport();
    ASSERT_TRUE(waitUntil([&] { return !controller->isImporting(); }));
    // The wait said what it waits for and how long it had waited, anew each second.
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes[0].find("put WordPress in place (0 s of up to 1 s)"), std::string::npos) << notes[0];
    // Whole seconds elapsed out of 1500 ms are only 0 and 1, so at most two distinct notes are
    // seen.
    EXPECT_LE(notes.size(), 2u);
    EXPECT_FALSE(controller->waitNote());
    ASSERT_TRUE(controller->error());
    EXPECT_NE(controller->error()->find("did not appear"), std::string::npos);
    // What to do with the site that was made for the package.
    EXPECT_NE(controller->error()->find("\"Slow Start\" was created"), std::string::npos) << *controller->error();
    EXPECT_NE(controller->error()->find("or delete it"), std::string::npos);
    EXPECT_FALSE(controller->canRetryDatabase());
    ASSERT_EQ(store->sites().size(), 2u);  // the site stays, as after any failed import
    // The new site is the store's second entry. Its themes were never copied, because the run
    // stopped before the files step.
    EXPECT_FALSE(fs::exists(store->sites()[1].wpContentPath() / "themes/t/style.css"));
    EXPECT_EQ(notices.count(), 0);  // the sheet shows it
}

TEST_F(ImportSheetTest, AnImportGoesOnWhenTheSheetCloses) {
    auto* sheet = new ImportSheet(state);
    sheet->open();
    // The weak pointer shows when the last owner of the controller is gone, without itself keeping
    // the controller alive.
    std::weak_ptr<ImportController> running = sheet->controller();
    sheet->controller()->setWordPressWait(test::patience, std::chrono::milliseconds(20));
    choose(*sheet->controller(), package("export.qvrn.zip", fullPackage()));
    sheet->controller()->setNewSiteName("Closed Sheet");
    auto* import = sheet->findChild<QPushButton*>("importButton");
    ASSERT_TRUE(import->isEnabled());
    import->click();
    // Pressing Import disables the button while the run goes on.
    EXPECT_FALSE(import->isEnabled());
    QPointer<ImportSheet> watched = sheet;
    // Cancel removes the sheet: the guarded pointer turns null. The controller outlives it,
    // because the run still holds a share in it.
    sheet->findChild<QPushButton*>("cancelButton")->click();
    ASSERT_TRUE(waitUntil([&] { return watched.isNull(); }));
    EXPECT_FALSE(running.expired());

    putWordPressInPlaceOnceStored("Closed Sheet");
    // The controller is released only after the run ends, which is once the marker is written and
    // the import completes.
    ASSERT_TRUE(waitUntil([&] { return running.expired(); }));
    ASSERT_EQ(store->sites().size(), 2u);
    const Site site = store->sites()[1];
    EXPECT_EQ(site.name, "Closed Sheet");
    EXPECT_EQ(state.status(site.id), SiteStatus::running);
    EXPECT_EQ(state.selectedSiteID(), site.id);
    EXPECT_EQ(readFile(site.wpContentPath() / "themes/t/style.css"), "/* t */");
    // Both rows of the dump's wp_options reached the new site's database.
    EXPECT_EQ(sql(site, "SELECT COUNT(*) FROM wp_options"), "2\n");
}

// The sheet may close while an import runs: a failure after that is told to the main window,
// and only then.
TEST_F(ImportSheetTest, AFailureAfterTheSheetClosedIsToldToTheMainWindow) {
    QSignalSpy notices(&state, &AppState::noticePosted);
    auto* sheet = new ImportSheet(state);
    sheet->open();
    std::weak_ptr<ImportController> running = sheet->controller();
    // With a 300 ms limit and no marker ever written, the run fails waiting for WordPress after
    // the sheet has gone.
    sheet->controller()->setWordPressWait(std::chrono::milliseconds(300), std::chrono::milliseconds(20));
    choose(*sheet->controller(), package("export.qvrn.zip", fullPackage()));
    sheet->controller()->setNewSiteName("Closed Sheet");
    sheet->controller()->startImport();
    ASSERT_TRUE(sheet->controller()->isImporting());
    sheet->findChild<QPushButton*>("cancelButton")->click();
    // The test waits for the controller to be released, so the run has ended and any notice has
    // been posted.
    ASSERT_TRUE(waitUntil([&] { return running.expired(); }));
    ASSERT_EQ(notices.count(), 1);
    // The notice's first argument names the package file and the site, then gives the failure.
    const std::string notice = notices[0][0].toString().toStdString();
    EXPECT_TRUE(
        notice.starts_with("Importing \"export.qvrn.zip\" into \"Closed Sheet\" failed: The new site's "
                           "WordPress files did not appear"))
        << notice;
}

TEST_F(ImportSheetTest, TheSheetShowsWhatThePackageHolds) {
    auto* sheet = new ImportSheet(state);
    sheet->open();
    auto* import = sheet->findChild<QPushButton*>("importButton");
    // Before any package is read, Import is disabled and the package, progress and error areas are
    // hidden.
    EXPECT_FALSE(import->isEnabled());
    EXPECT_FALSE(sheet->findChild<QWidget*>("packageSections")->isVisible());
    EXPECT_FALSE(sheet->findChild<QWidget*>("progressView")->isVisible());
    EXPECT_FALSE(sheet->findChild<QWidget*>("errorBlock")->isVisible());
    // The retry's symbol is white like its title, on the orange button.
    const QIcon retry = sheet->findChild<QPushButton*>("retryButton")->icon();
    // At 16 by 16 pixels the retry icon must be mostly white.
    EXPECT_TRUE(test::isMostlyColour(retry.pixmap(16, 16).toImage(), Qt::white));

    // The tags are the manifest's; the boxes offer what the package holds, ticked as they
    // are offered, and what is ticked is what an import runs.
    struct Case {
        std::string includes;
        bool dump;
        bool wpContent;
        QStringList tags;
    };
    // Tags come only from the manifest's true includes, in the order shown, so "themes":false
    // gives no tag. The boxes come only from the contents: the second case claims a database but
    // holds no dump, so its box is greyed.
    const std::vector<Case> cases{
        {R"("includes":{"database":true,"themes":false,"uploads":true})", true, true, {"DB", "Uploads"}},
        {R"("includes":{"database":true})", false, true, {"DB"}},
        {R"("includes":{"plugins":true})", true, false, {"Plugins"}},
        {R"("wp_version":"6.5")", true, true, {}},
        {R"("wp_version":"6.5","includes":{"database":true,"themes":true})", false, false, {"DB", "Themes"}},
    };
    auto* files = sheet->findChild<QCheckBox*>("filesBox");
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.includes);
        TestPackage contents;
        contents.manifest("https://example.net", c.includes);
        if (c.dump) contents.database(remoteDump());
        if (c.wpContent) contents.file("wp-content/uploads/a.txt", "a");
        // Each case gets its own package name, p1.qvrn.zip up to p5.qvrn.zip.
        const std::string name = "p" + std::to_string(++number) + ".qvrn.zip";
        choose(*sheet->controller(), package(name, contents));
        // The sections are shown after the read completes, so the test waits for them before
        // reading tags and boxes.
        ASSERT_TRUE(waitUntil([&] { return sheet->findChild<QWidget*>("packageSections")->isVisible(); }));
        EXPECT_TRUE(import->isEnabled());
        QStringList tags;
        for (auto* tag : sheet->findChildren<QLabel*>("includeTag")) tags << tag->text();
        EXPECT_EQ(tags, c.tags);
        EXPECT_EQ(options(*sheet), std::string("Database ") + (c.dump ? "ticked" : "unticked greyed") + ", Files " +
                                       (c.wpContent ? "ticked" : "unticked greyed"));
        // A greyed box says why, on hover and to a screen reader.
        const QString noDump = c.dump ? QString() : QStringLiteral("The package holds no database dump.");
        const QString noFiles = c.wpContent ? QString() : QStringLiteral("The package holds no wp-content files.");
        EXPECT_EQ(sheet->findChild<QCheckBox*>("databaseBox")->toolTip(), noDump);
        EXPECT_EQ(sheet->findChild<QCheckBox*>("databaseBox")->accessibleDescription(), noDump);
        EXPECT_EQ(files->toolTip(), noFiles);
        EXPECT_EQ(files->accessibleDescription(), noFiles);
        EXPECT_EQ(sheet->controller()->importDatabase(), c.dump);
        EXPECT_EQ(sheet->controller()->importFiles(), c.wpContent);
    }
    // A part the user unticked stays unticked for the next package that holds it.
    const TestPackage withFiles =
        TestPackage().manifest("https://example.net", R"("wp_version":"6.5")").file("wp-content/a.txt", "a");
    // This package's wp-content file is directly under wp-content rather than under uploads. It is
    // still offered as files.
    choose(*sheet->controller(), package("files.qvrn.zip", withFiles));
    ASSERT_TRUE(files->isChecked());
    files->click();
    // The same contents, chosen again after Files was unticked, keep Files unticked even though
    // they are offered.
    choose(*sheet->controller(), package("again.qvrn.zip", withFiles));
    EXPECT_EQ(options(*sheet), "Database unticked greyed, Files unticked");
    EXPECT_FALSE(sheet->controller()->importFiles());
    // The manifest gives a WordPress version but no export date, so only the version label shows.
    EXPECT_TRUE(sheet->findChild<QLabel*>("wordPressVersion")->isVisible());
    EXPECT_FALSE(sheet->findChild<QLabel*>("exportDate")->isVisible());
    EXPECT_EQ(sheet->findChild<ElidedLabel*>("sourceSite")->fullText(), "https://example.net");
    sheet->close();
}

// The wheel turned while the pointer passes over the sheet's pickers changes none of its
// choices, also over the picker the user just chose in (it has focus, with no frame drawn):
// the destination stays the site the user picked, and the wheel goes on to scroll the sheet.
TEST_F(ImportSheetTest, TheWheelOverAPickerChangesNothingEvenWhenItHasFocus) {
    store->add(Site::make("Alpha Site", PHPVersion::php83, WebServer::apache, 8091, 4441, 33071));
    auto* sheet = new ImportSheet(state);
    sheet->open();
    // The sheet must be the active window before focus is set on its pickers.
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    sheet->findChild<QRadioButton*>("existingSiteRadio")->click();
    sheet->controller()->setSelectedSiteID(existing.id);
    const PHPVersion php = sheet->controller()->phpVersion();
    const WebServer server = sheet->controller()->webServer();
    for (const bool focused : {false, true}) {
        for (const char* name : {"phpPicker", "serverPicker", "sitePicker"}) {
            SCOPED_TRACE(std::string(name) + (focused ? ", focused" : ""));
            auto* picker = sheet->findChild<QComboBox*>(name);
            if (focused) {
                picker->setFocus();
                ASSERT_TRUE(picker->hasFocus());
            }
            const int before = picker->currentIndex();
            // turnWheel returns false when the picker leaves the wheel event unhandled. The event
            // is then left to the sheet to scroll it, and the picker's index must not change.
            EXPECT_FALSE(test::turnWheel(picker, -1)) << "the wheel was not left to the sheet";
            EXPECT_FALSE(test::turnWheel(picker, 1));
            EXPECT_FALSE(test::turnWheel(picker, -1));
            EXPECT_EQ(picker->currentIndex(), before);
        }
    }
    EXPECT_EQ(sheet->controller()->selectedSiteID(), existing.id);
    EXPECT_EQ(sheet->controller()->phpVersion(), php);
    EXPECT_EQ(sheet->controller()->webServer(), server);

    // Keys still choose.
    auto* sitePicker = sheet->findChild<QComboBox*>("sitePicker");
    sitePicker->setFocus();
    const int at = sitePicker->currentIndex();
    ASSERT_GE(at, 1);
    // Key_Up moves the picker one entry up. The controller's selection follows: an entry whose
    // data is empty means no site, and any other entry means that site's id.
    QTest::keyClick(sitePicker, Qt::Key_Up);
    ASSERT_EQ(sitePicker->currentIndex(), at - 1);
    const QString chosen = sitePicker->currentData().toString();
    EXPECT_EQ(sheet->controller()->selectedSiteID(),
              chosen.isEmpty() ? std::nullopt : std::optional(chosen.toStdString()));
    sheet->close();
}

// A source address of 68 characters is cut to the sheet's width; nothing widens the sheet.
TEST_F(ImportSheetTest, ALongSourceAddressIsCutToTheSheet) {
    const std::string url = "https://www.northern-lights-photography-collective.example/workshops";
    // The length is checked first, so the layout checks below are made with exactly 68 characters.
    ASSERT_EQ(url.size(), 68u);
    auto* sheet = new ImportSheet(state);
    sheet->open();
    choose(*sheet->controller(), package("long.qvrn.zip", TestPackage().manifest(url, R"("wp_version":"6.5")")));
    auto* source = sheet->findChild<ElidedLabel*>("sourceSite");
    ASSERT_TRUE(waitUntil([&] { return source->isVisible() && source->width() > 0; }));
    auto* scroll = sheet->findChild<QScrollArea*>("contentScroll");
    // The scroll area's content must be no wider than its viewport, so nothing forces a horizontal
    // scroll or widens the sheet.
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    // Maps the label's right edge into sheet coordinates and requires it within the sheet's width.
    // The loop below does the same for both buttons.
    EXPECT_LE(source->mapTo(sheet, QPoint(source->width(), 0)).x(), sheet->width());
    for (const char* name : {"chooseFileButton", "importButton"}) {
        auto* button = sheet->findChild<QPushButton*>(name);
        ASSERT_TRUE(button) << name;
        EXPECT_LE(button->mapTo(sheet, QPoint(button->width(), 0)).x(), sheet->width()) << name;
    }
    // Only the display is cut: the label's full text and its tooltip keep the whole address.
    EXPECT_EQ(source->fullText().toStdString(), url);
    EXPECT_EQ(test::shownToolTip(source->toolTip()).toStdString(), url);
    sheet->close();
}

}  // namespace
}  // namespace qvrn
