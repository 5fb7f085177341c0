// Renders the application's main screens into PNG files for people to look at; run by
// scripts/screenshots under Xvfb. Not a test: it checks nothing.
//
//   qvrn_screens prepare <home> <data folder> <fake docker state>
//       stores the sample sites and marks their compose projects as the sample wants
//   qvrn_screens shell <output folder> <home> <data folder> <fake docker> <fake docker state>
//       the shell's screens, one PNG each
//   qvrn_screens grab <file.png>
//       the whole X screen (for the application started on its own, and for other scripts)
#include "platform/Paths.h"
#include "runtime/AppState.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/Preferences.h"
#include "site/DockerCLI.h"
#include "site/ShellRunner.h"
#include "site/SiteLifecycle.h"
#include "site/SiteStore.h"
#include "support/Patience.h"
#include "transfer/InterruptedWork.h"
#include "window/AppCommands.h"
#include "window/DockerOnboardingView.h"
#include "window/MainWindow.h"
#include "window/MenuBarView.h"
#include "window/PreferencesView.h"
#include "window/SidebarView.h"

#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using namespace qvrn;

namespace {

struct SampleSite {
    const char* name;
    PHPVersion php;
    WebServer server;
    int port;
    SiteStatus status;
};

const std::vector<SampleSite>& samples() {
    static const std::vector<SampleSite> list{
        {"Client Blog", PHPVersion::php83, WebServer::apache, 8080, SiteStatus::running},
        {"Shop & Co", PHPVersion::php82, WebServer::nginx, 8180, SiteStatus::stopped},
        {"Portfolio", PHPVersion::php81, WebServer::apache, 8280, SiteStatus::starting},
        {"Staging Copy", PHPVersion::php80, WebServer::apache, 8380, SiteStatus::stopping},
        {"Legacy Intranet", PHPVersion::php74, WebServer::nginx, 8480, SiteStatus::error},
        {"A site with a name far too long to fit into the sidebar row", PHPVersion::php83, WebServer::nginx, 10080,
         SiteStatus::running},
    };
    return list;
}

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

int prepare(const fs::path& home, const fs::path& data, const fs::path& dockerState) {
    SiteStore store(data);
    const Paths paths(home, data);
    for (const SampleSite& sample : samples()) {
        const Site site =
            Site::make(sample.name, sample.php, sample.server, sample.port, sample.port + 1, sample.port + 2);
        store.add(site);
        const fs::path folder = paths.sitesRoot() / site.slug;
        fs::create_directories(folder);
        const std::string project = site.composeProjectName();
        if (sample.status == SiteStatus::running) {
            nlohmann::json state{{"running", true}, {"services", {"wordpress", "mysql"}}, {"workdir", folder.string()}};
            writeFile(dockerState / "projects" / (project + ".json"), state.dump());
        } else if (sample.status == SiteStatus::starting) {
            // One container still coming up.
            nlohmann::json container{{"Name", project + "-wordpress-1"},
                                     {"Service", "wordpress"},
                                     {"State", "restarting"},
                                     {"Status", "Restarting (1) 2 seconds ago"},
                                     {"Health", ""}};
            writeFile(dockerState / "ps" / (project + ".out"), container.dump() + "\n");
        }
    }
    return 0;
}

bool grabScreen(const QString& file) { return QGuiApplication::primaryScreen()->grabWindow(0).save(file, "PNG"); }

void settle(int ms = 300) { QTest::qWait(ms); }

bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, static_cast<int>(qvrn::test::patience.count()));
}

class ShellScreens {
public:
    ShellScreens(QString out, const fs::path& home, const fs::path& data, const std::string& docker,
                 fs::path dockerState)
        : out_(std::move(out)),
          dockerState_(std::move(dockerState)),
          dockerPath_(docker),
          docker_(std::make_shared<DockerCLI>(ShellRunner::shared(), docker, "")),
          slowDocker_(std::make_shared<DockerCLI>(ShellRunner::shared(), (home / "slow-docker").string(), "")),
          paths_(home, data) {
        Paths::setCurrent(paths_);
    }

    int run() {
        onboardingAndSiteList();
        emptyList();
        setAsideBanner();
        preferences();
        interruptedWork();
        return failures_;
    }

private:
    void save(QWidget* widget, const QString& name) {
        settle();
        const bool ok = widget ? widget->grab().save(out_ + "/" + name, "PNG") : grabScreen(out_ + "/" + name);
        std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(out_ + "/" + name));
        if (!ok) ++failures_;
    }

    std::unique_ptr<AppState> makeState(const fs::path& data) {
        return std::make_unique<AppState>(std::make_shared<SiteStore>(data),
                                          std::make_shared<SiteLifecycle>(*docker_, Paths(paths_.home(), data)),
                                          docker_);
    }

    void onboardingAndSiteList() {
        writeFile(dockerState_ / "fail" / "info.json",
                  R"({"exit_code": 1, "stderr": "Cannot connect to the Docker daemon"})");
        auto state = makeState(paths_.dataFolder());
        state->setUrlOpener([](const QUrl&) { return true; });
        MainWindow window(*state);
        window.move(0, 0);
        window.show();
        waitFor([&] { return state->dockerCheckError().has_value(); });
        save(&window, "shell-01-onboarding.png");

        // "Check Again" while its check runs: a docker that takes its time to answer. The
        // window's own start-up check comes first and has failed, as a person sees it before
        // clicking; no sites, so the start-up refresh runs no docker at all. Both checks are
        // over before the block ends: a check still running would outlive its AppState.
        writeFile(paths_.home() / "slow-docker", "#!/bin/sh\nsleep 3\nexec '" + dockerPath_ + "' \"$@\"\n");
        fs::permissions(paths_.home() / "slow-docker", fs::perms::owner_all);
        {
            const fs::path noSites = paths_.home() / "checking-data";
            AppState checking(std::make_shared<SiteStore>(noSites),
                              std::make_shared<SiteLifecycle>(*slowDocker_, Paths(paths_.home(), noSites)),
                              slowDocker_);
            MainWindow checkingWindow(checking);
            checkingWindow.move(0, 0);
            checkingWindow.show();
            waitFor([&] { return checking.isStatusLoopRunning(); });
            checkingWindow.findChild<QPushButton*>("checkAgain")->click();
            save(&checkingWindow, "shell-01b-onboarding-checking.png");
            waitFor([&] { return !checkingWindow.onboarding() || !checkingWindow.onboarding()->isChecking(); });
            checkingWindow.hide();
        }

        fs::remove(dockerState_ / "fail" / "info.json");
        state->checkDocker();
        waitFor([&] { return window.sidebar() != nullptr; });
        waitFor([&] { return state->siteStatuses().size() == samples().size(); });
        // The statuses a refresh cannot report: a stop under way, a failed start.
        const std::vector<Site> sites = state->sites();
        for (std::size_t i = 0; i < sites.size(); ++i) state->setSiteStatus(sites[i].id, samples()[i].status);
        save(&window, "shell-02-site-list.png");

        state->setSelectedSiteID(sites[0].id);
        save(&window, "shell-03-site-selected.png");

        QMenu* siteMenu = window.commands()->siteMenu();
        const QRect title = window.menuBar()->actionGeometry(siteMenu->menuAction());
        siteMenu->popup(window.menuBar()->mapToGlobal(title.bottomLeft()));
        save(nullptr, "shell-04-site-menu.png");
        siteMenu->hide();

        MenuBarView tray(*state);
        tray.rebuild();
        tray.menu()->popup(QPoint(window.width() - 300, 0));
        save(nullptr, "shell-05-tray-menu.png");
        tray.menu()->hide();
    }

    void emptyList() {
        const fs::path data = paths_.home() / "empty-data";
        auto state = makeState(data);
        MainWindow window(*state);
        window.show();
        waitFor([&] { return window.sidebar() != nullptr; });
        save(&window, "shell-06-no-sites.png");
    }

    void setAsideBanner() {
        const fs::path data = paths_.home() / "broken-data";
        writeFile(data / "sites.json", "{ this is not a site list");
        auto state = makeState(data);
        MainWindow window(*state);
        window.show();
        waitFor([&] { return window.sidebar() != nullptr; });
        save(&window, "shell-07-data-folder-banner.png");
    }

    void preferences() {
        auto prefs = std::make_shared<Preferences>();
        const QString home = QString::fromStdString(paths_.home().string());
        PreferencesView view(prefs,
                             PreferencesView::displayPath(QString::fromStdString(paths_.sitesRoot().string()), home),
                             PreferencesView::displayPath(QString::fromStdString(paths_.dataFolder().string()), home));
        view.show();
        save(&view, "shell-08-preferences.png");
    }

    // What a killed run left, several findings at once in a window of the smallest usual size.
    void interruptedWork() {
        const fs::path data = paths_.home() / "interrupted-data";
        const fs::path root = paths_.sitesRoot();
        std::vector<fs::path> markers;
        for (const char* slug : {"holiday-photos", "agency-landing-page-redesign-2027", "test"}) {
            markers.push_back(root / slug / SiteLifecycle::creationMarkerName);
            writeFile(markers.back(), std::string(slug) + "\n");
        }
        auto state = makeState(data);
        const Site newsletter = Site::make("Newsletter", PHPVersion::php83, WebServer::apache, 9080, 9081, 9082);
        state->siteStore().add(newsletter);
        markers.push_back(newsletter.path() / InterruptedWork::markerName);
        writeFile(markers.back(),
                  "swap\n" + (newsletter.path() / "qvrn-database-backup-20261215-103000.sql").string() + "\n");
        state->findInterruptedWork();
        MainWindow window(*state);
        window.resize(800, 500);
        window.show();
        waitFor([&] { return window.sidebar() != nullptr; });
        save(&window, "shell-09-interrupted-work.png");
        for (const fs::path& marker : markers) fs::remove(marker);
    }

    QString out_;
    fs::path dockerState_;
    std::string dockerPath_;
    std::shared_ptr<DockerCLI> docker_;
    // Pool work is never waited for (the program ends with _Exit): every Docker layer a
    // state hands to the pool lives as long as the program, not just as long as its window.
    std::shared_ptr<DockerCLI> slowDocker_;
    Paths paths_;
    int failures_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Quillhaven");
    QApplication::setApplicationName("Quillhaven");
    GuiDispatcher::install();
    const QStringList args = QApplication::arguments();
    if (args.size() == 5 && args[1] == "prepare") {
        return prepare(args[2].toStdString(), args[3].toStdString(), args[4].toStdString());
    }
    if (args.size() == 3 && args[1] == "grab") return grabScreen(args[2]) ? 0 : 1;
    if (args.size() == 7 && args[1] == "shell") {
        ShellScreens screens(args[2], args[3].toStdString(), args[4].toStdString(), args[5].toStdString(),
                             args[6].toStdString());
        const int failures = screens.run();
        // The status loop and the work pool are not waited for.
        std::fflush(nullptr);
        std::_Exit(failures == 0 ? 0 : 1);
    }
    std::fprintf(stderr, "usage: see the top of tests/screens/ScreensMain.cpp\n");
    return 2;
}
