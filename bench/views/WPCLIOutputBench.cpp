// How long the GUI thread is held while the WP-CLI panel takes in a long result: the most
// processor time the GUI thread spends between two turns of the event loop (processor time,
// so that a busy machine's scheduling does not count), from the run's start until the text
// is in place and painted. Run on the offscreen platform unless another is chosen.

#include "panels/site/WPCLIPanelController.h"
#include "panels/site/WPCLIPanelView.h"
#include "runtime/AppState.h"
#include "site/DockerCLI.h"
#include "site/ShellRunner.h"
#include "site/SiteLifecycle.h"
#include "site/SiteStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using namespace qvrn;

// A Docker layer whose WP-CLI run answers with a prepared result at once.
class AnsweringDocker : public DockerCLI {
public:
    AnsweringDocker() : DockerCLI(ShellRunner::shared(), "/nonexistent/docker", "") {}
    ShellResult runWPCLI(const std::string&, const std::string&, const std::string&, WebServer,
                         std::stop_token) override {
        return result;
    }
    ShellResult result;
};

std::string lines(std::size_t bytes, std::size_t width) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        std::string line = std::to_string(i) + "  ";
        line.resize(width - 1, 'x');
        text += line + "\n";
    }
    return text;
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Figures {
    qint64 totalMs = 0;
    double longestStepMs = 0;
};

Figures measure(WPCLIPanelView& view, AnsweringDocker& docker, ShellResult result) {
    docker.result = std::move(result);
    QElapsedTimer clock;
    double lastTurn = threadCpuMs();
    double longest = 0;
    QTimer heartbeat;
    heartbeat.setInterval(0);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const double now = threadCpuMs();
        longest = std::max(longest, now - lastTurn);
        lastTurn = now;
    });
    WPCLIPanelController& panel = *view.controller();
    panel.setCommand("post list");
    clock.start();
    lastTurn = threadCpuMs();
    heartbeat.start();
    panel.runCommand();
    while (panel.isRunning() || !view.isOutputFilled()) QApplication::processEvents(QEventLoop::AllEvents, 50);
    const qint64 filled = clock.elapsed();
    while (clock.elapsed() < filled + 300) QApplication::processEvents(QEventLoop::AllEvents, 50);  // paints
    heartbeat.stop();
    return {filled, longest};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    auto docker = std::make_shared<AnsweringDocker>();
    auto store = std::make_shared<SiteStore>(folder.path().toStdString());
    AppState state(store, std::make_shared<SiteLifecycle>(*docker), docker);
    const Site site = Site::make("Bench", PHPVersion::php83, WebServer::apache, 8080, 4430, 33060);
    store->add(site);
    state.setSiteStatus(site.id, SiteStatus::running);

    WPCLIPanelView view(new WPCLIPanelController(state, site));
    view.controller()->setParent(&view);
    view.resize(760, 700);
    view.show();

    struct Case {
        const char* name;
        ShellResult result;
    };
    const Case cases[] = {
        {"a short line (the first result lays the panel out)", {"Success.\n", "", 0}},
        {"1 MiB of 80-column lines", {lines(1 << 20, 80), "", 0}},
        {"3 MiB of 80-column lines (last 1 MiB kept)", {lines(3 << 20, 80), "", 0}},
        {"1 MiB of 400-column lines, error in red", {lines(1 << 20, 400), "Error: stopped.\n", 1}},
        {"one line of 1 MiB", {std::string(1 << 20, 'x'), "", 0}},
    };
    std::printf("%-46s %10s %18s\n", "WP-CLI output", "fill (ms)", "longest step (CPU ms)");
    for (const Case& c : cases) {
        const Figures figures = measure(view, *docker, c.result);
        std::printf("%-46s %10lld %18.1f\n", c.name, static_cast<long long>(figures.totalMs), figures.longestStepMs);
    }
    return 0;
}
