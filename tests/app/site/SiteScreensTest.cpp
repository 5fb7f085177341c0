// Renders the site views as a person sees them, for scripts/lib/screens-views.sh. Disabled in
// the normal runs; the script runs it with --gtest_also_run_disabled_tests under Xvfb and
// QVRN_SCREENSHOT_DIR naming the folder for the PNGs.
#include "SiteTestSupport.h"
#include "panels/site/NewSiteController.h"
#include "panels/site/NewSiteSheet.h"
#include "panels/site/SiteDetailController.h"
#include "panels/site/SiteLogsController.h"
#include "panels/site/SiteLogsView.h"
#include "panels/site/WPCLIPanelController.h"
#include "panels/site/WPCLIPanelView.h"
#include "runtime/AppState.h"
#include "support/TestFolder.h"
#include "window/SiteDetailView.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace qvrn {
namespace {

using test::waitUntil;

// Falls back to the system temporary folder when the variable is unset.
QString screensDir() { return qEnvironmentVariable("QVRN_SCREENSHOT_DIR", QDir::tempPath()); }

// A failed save stops only this helper, since ASSERT returns from the function it is in, and the
// run carries on.
void save(QWidget& widget, const QString& name) {
    const QString path = screensDir() + "/" + name + ".png";
    ASSERT_TRUE(widget.grab().save(path)) << path.toStdString();
}

// Builds a running site with three healthy containers, log lines and WP-CLI results, and grabs the
// detail pane. It then grabs the panel after a warning run and after a failed long run. Finally it
// grabs the new-site sheet before and after a creation that fails.
TEST(SiteScreens, DISABLED_RenderDetailPaneAndNewSiteSheet) {
    test::TestFolder folder("screens");
    // AppState shares ownership of the Docker layer; the reference is kept for preparing answers.
    std::shared_ptr<test::HeldDocker> sharedDocker = std::make_shared<test::HeldDocker>();
    test::HeldDocker& docker = *sharedDocker;
    auto store = std::make_shared<SiteStore>(folder.path());
    auto lifecycle = std::make_shared<test::ScriptedCreation>(docker);
    AppState state(store, lifecycle, sharedDocker);
    lifecycle->gate = nullptr;
    Site site = Site::make("Harbour Bakery", PHPVersion::php83, WebServer::nginx, 8081, 4431, 33061);
    site.remoteSyncConfig = RemoteSyncConfig{"https://harbourbakery.example", "key", RemoteEnvironment::staging};
    store->add(site);
    lifecycle->setStatus(site.id, SiteStatus::running);
    state.setSiteStatus(site.id, SiteStatus::running);
    // Three identical reads are queued, because prepared answers go to reads in the order they
    // arrive. Any read after the third gets an empty list.
    for (int i = 0; i < 3; ++i) {
        docker.prepareRead(false).containers = {
            test::container("nginx", "running", "Up 2 hours"),
            test::container("php", "running", "Up 2 hours"),
            test::container("mysql", "running", "Up 2 hours (healthy)", "healthy"),
        };
    }
    // The answer for the first WP-CLI run, the plugin listing: standard output, empty standard
    // error, exit 0.
    docker.prepareRun(false).result = {
        "+----------------+----------+-----------+---------+\n"
        "| name           | status   | update    | version |\n"
        "+----------------+----------+-----------+---------+\n"
        "| akismet        | active   | available | 5.3.1   |\n"
        "| hello          | inactive | none      | 1.7.2   |\n"
        "| qvrn-sync      | active   | none      | 1.4.0   |\n"
        "+----------------+----------+-----------+---------+\n",
        "", 0};

    QWidget window;
    window.resize(780, 1900);
    SiteDetailView view(state, site, &window);
    view.resize(window.size());
    window.show();
    // Both waits make sure the certificate and container sections have finished loading before
    // anything is grabbed.
    ASSERT_TRUE(waitUntil([&] { return view.controller()->certStatus().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return !view.controller()->isLoadingContainers(); }));
    view.logsView()->controller()->stopStreaming();
    view.logsView()->controller()->clearLogs();  // no docker here: drop the stream's error line
    QStringList lines;
    for (int i = 0; i < 14; ++i) {
        lines << QString("nginx-1  | 172.18.0.1 - - [14/Dec/2026:20:%1:05 +0000] \"GET /wp-json/ HTTP/1.1\" 200 512")
                     .arg(10 + i);
    }
    lines << "php-1    | [14-Dec-2026 20:24:11] NOTICE: fpm is running, pid 1";
    lines << "mysql-1  | 2026-12-14T20:24:12Z 0 [System] ready for connections. port: 3306";
    view.logsView()->controller()->appendLines(lines);
    view.wpcliView()->controller()->setCommand("plugin list");
    view.wpcliView()->controller()->runCommand();
    ASSERT_TRUE(waitUntil([&] { return view.wpcliView()->controller()->output().has_value(); }));
    // A short wait so the last layout and painting land in the grab.
    QTest::qWait(200);
    save(window, "site-detail-running");

    // Standard error in orange after exit 0; a failed command's long output, its kept tail
    // from a line start, with its error in red at the end.
    WPCLIPanelView& wpcli = *view.wpcliView();
    // Runs one command and waits until it has finished and the view has filled its output. If
    // toEnd is set, it scrolls to the bottom so the kept tail and the red error are in view. An
    // ASSERT in here returns only from the lambda.
    const auto runAndSave = [&](const char* command, const QString& name, bool toEnd) {
        wpcli.controller()->setCommand(command);
        wpcli.controller()->runCommand();
        ASSERT_TRUE(waitUntil([&] { return !wpcli.controller()->isRunning() && wpcli.isOutputFilled(); }));
        if (toEnd)
            wpcli.outputText()->verticalScrollBar()->setValue(wpcli.outputText()->verticalScrollBar()->maximum());
        QTest::qWait(100);
        save(wpcli, name);
    };
    docker.prepareRun(false).result = {"Success: The cache was flushed.\n",
                                       "Deprecated: a plugin called a function that is going away\n", 0};
    runAndSave("cache flush", "wpcli-warning-exit-0", false);
    std::string listing;
    // Lines are added until the listing passes 1200 KiB, more than the 1 MiB the panel keeps, so
    // the output is cut.
    for (int i = 0; listing.size() < 1200 * 1024; ++i) {
        listing += std::to_string(100000 + i) + "  Post number " + std::to_string(i) + "  publish  2026-12-14\n";
    }
    docker.prepareRun(false).result = {listing, "Error: the listing stopped early.\n", 1};
    runAndSave("post list", "wpcli-long-output-failed", true);

    QWidget sheetParent;
    sheetParent.resize(800, 600);
    sheetParent.show();
    // Parented to sheetParent, which deletes it when the test ends.
    auto* sheet = new NewSiteSheet(state, &sheetParent);
    sheet->open();
    sheet->nameField()->setText("Harbour Bakery & Café");
    sheet->webServerPicker()->setCurrentIndex(1);
    QTest::qWait(200);
    save(*sheet, "new-site-sheet");

    // The next creation throws this error; failCreation's value is used once and then cleared.
    lifecycle->failCreation(std::make_exception_ptr(SiteLifecycleError::siteAlreadyExists("Harbour Bakery & Café")));
    sheet->createButton()->click();
    // The wait lets the failure reach the sheet before it is grabbed with its error shown.
    ASSERT_TRUE(waitUntil([&] { return !sheet->controller()->isCreating(); }));
    QTest::qWait(100);
    save(*sheet, "new-site-sheet-error");
    sheet->close();
}

}  // namespace
}  // namespace qvrn
