// Through the real core and the fake docker: from launch to the site list with statuses,
// and the onboarding screen's paths.
#include "AppTestSupport.h"
#include "kit/BusyButton.h"
#include "kit/Spinner.h"
#include "runtime/AppState.h"
#include "support/TestEnvironment.h"
#include "window/DockerOnboardingView.h"
#include "window/MainWindow.h"
#include "window/SidebarView.h"
#include "window/SiteListModel.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace qvrn {
namespace {

using test::waitUntil;

// Builds an AppState over the real DockerCLI, run through the shared shell runner against the test
// environment's docker path, and a real SiteLifecycle over the environment's paths, so checks and
// status queries take the production path against the fake docker.
class ShellIntegrationTest : public ::testing::Test {
protected:
    // Members initialise in declaration order: env comes first so its paths exist, and docker
    // binds to *sharedDocker only after sharedDocker is built; state comes last, once its store,
    // lifecycle and docker are ready.
    ShellIntegrationTest()
        : sharedDocker(std::make_shared<DockerCLI>(ShellRunner::shared(), env.dockerPath(), "")),
          docker(*sharedDocker),
          store(std::make_shared<SiteStore>(env.dataFolder())),
          state(store, std::make_shared<SiteLifecycle>(docker, env.paths()), sharedDocker) {
        // Replaces opening a browser with recording the address, which the download-button step
        // compares against.
        state.setUrlOpener([this](const QUrl& url) {
            opened.push_back(url.toString());
            return true;
        });
    }

    // Each site gets a folder named by its slug under the environment's sites root before the
    // store learns of it; ports follow the base, so 8080 gives 8080, 8081 and 8082.
    Site addSite(const std::string& name, std::int64_t port) {
        Site site = Site::make(name, PHPVersion::php83, WebServer::apache, port, port + 1, port + 2);
        std::filesystem::create_directories(env.sitesRoot() / site.slug);
        store->add(site);
        return site;
    }

    // Empty when the error label is missing or hidden, so the same call works both before any
    // check and after onboarding has gone.
    QString errorShown(const MainWindow& window) {
        const auto* label = window.findChild<QLabel*>("dockerCheckError");
        return label && label->isVisibleTo(&window) ? label->text() : QString();
    }

    // A start or status query still on the pool uses the fixture's lifecycle and folders.
    ~ShellIntegrationTest() override { test::drainWorkPool(); }

    test::TestEnvironment env;
    std::shared_ptr<DockerCLI> sharedDocker;
    DockerCLI& docker;
    std::shared_ptr<SiteStore> store;
    AppState state;
    std::vector<QString> opened;
};

// Only Blog's compose project is started in the environment, so the status query reports Blog
// running and Shop stopped; the rows keep the order the sites were added.
TEST_F(ShellIntegrationTest, LaunchShowsTheSiteListWithEachSitesStatus) {
    const Site blog = addSite("Blog", 8080);
    const Site shop = addSite("Shop", 9080);
    env.startProject(blog.composeProjectName());
    MainWindow window(state);
    window.show();
    // Showing the window sets off the asynchronous check and refresh, so the sidebar and both
    // statuses are polled for rather than expected at once.
    ASSERT_TRUE(waitUntil([&] { return window.sidebar() != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return state.siteStatuses().size() == 2; }));
    EXPECT_EQ(state.status(blog.id), SiteStatus::running);
    EXPECT_EQ(state.status(shop.id), SiteStatus::stopped);
    SiteListModel* model = window.sidebar()->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0).data(SiteListModel::StatusRole).toInt(), static_cast<int>(SiteStatus::running));
    EXPECT_EQ(model->index(1).data(SiteListModel::StatusRole).toInt(), static_cast<int>(SiteStatus::stopped));
    EXPECT_TRUE(state.isStatusLoopRunning());
}

// docker info fails first, so the check reports the daemon message mapped to a user-facing error
// and onboarding stays up.
TEST_F(ShellIntegrationTest, OnboardingShowsEachCheckFailureAndLeavesOnSuccess) {
    env.failDocker("info", 1, "Cannot connect to the Docker daemon");
    const Site blog = addSite("Blog", 8080);
    MainWindow window(state);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !errorShown(window).isEmpty(); }));
    EXPECT_EQ(errorShown(window), "Docker is not running. Please start Docker Desktop.");
    ASSERT_NE(window.onboarding(), nullptr);
    // The refresh runs even though the check failed.
    ASSERT_TRUE(waitUntil([&] { return state.siteStatuses().contains(blog.id); }));

    // Docker runs, but without the compose plugin.
    env.clearDockerCalls();
    // A failure is a file named after the subcommand in the fail folder; removing it lets info
    // succeed again.
    std::filesystem::remove(env.dockerStateFolder() / "fail" / "info.json");
    env.failDocker("compose-version", 1, "docker: 'compose' is not a docker command.");
    auto* check = window.findChild<BusyButton*>("checkAgain");
    auto* download = window.findChild<QPushButton*>("downloadDocker");
    // While the check runs, only Check Again is disabled and shows its spinner; the download
    // button stays usable.
    check->click();
    EXPECT_TRUE(check->isBusy());
    EXPECT_FALSE(check->isEnabled());
    EXPECT_TRUE(check->spinner()->isVisible());
    EXPECT_TRUE(download->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !check->isBusy(); }));
    EXPECT_EQ(errorShown(window).toStdString(), DockerError::composeNotInstalled().what());
    EXPECT_TRUE(check->isEnabled());

    download->click();
    EXPECT_EQ(opened, std::vector<QString>{"https://www.docker.com/products/docker-desktop/"});

    // With no failure left, the check passes: the sidebar replaces onboarding and the stored error
    // is cleared.
    std::filesystem::remove(env.dockerStateFolder() / "fail" / "compose-version.json");
    check->click();
    ASSERT_TRUE(waitUntil([&] { return window.sidebar() != nullptr; }));
    EXPECT_EQ(window.onboarding(), nullptr);
    EXPECT_EQ(state.dockerCheckError(), std::nullopt);
}

// The window is never shown, so no check starts; the failing info call is never reached and no
// message appears.
TEST_F(ShellIntegrationTest, OnboardingStartsWithoutMessageAndWithBothButtonsEnabled) {
    env.failDocker("info", 1, "Cannot connect to the Docker daemon");
    MainWindow window(state);  // not shown: no check has run
    ASSERT_NE(window.onboarding(), nullptr);
    EXPECT_TRUE(errorShown(window).isEmpty());
    EXPECT_TRUE(window.findChild<QPushButton*>("checkAgain")->isEnabled());
    EXPECT_TRUE(window.findChild<QPushButton*>("downloadDocker")->isEnabled());
    QStringList tips;
    // Collects every label, hidden ones included, unlike visibleTexts.
    for (const QLabel* label : window.findChildren<QLabel*>()) tips << label->text();
    EXPECT_TRUE(tips.contains("Docker Required"));
    EXPECT_TRUE(tips.contains("Click \"Check Again\" above"));
    EXPECT_TRUE(tips.contains("Troubleshooting:"));
}

}  // namespace
}  // namespace qvrn
