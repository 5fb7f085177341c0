#pragma once

// Helpers shared by the application's tests: waiting on conditions while the event loop
// runs, and scripted stand-ins for the core's site layer.

#include "runtime/RunInPool.h"
#include "site/DockerCLI.h"
#include "site/DockerError.h"
#include "site/ShellRunner.h"
#include "site/SiteLifecycle.h"
#include "support/Patience.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QTest>
#include <QTextDocument>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qvrn::test {

// Runs the event loop until `condition` holds or `timeoutMs` passes; true when it held. A
// wait for what the code must do keeps the default; a shorter limit is for a test that
// checks something does not happen within it.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = static_cast<int>(patience.count())) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// Waits until the work pool is idle: for a fixture whose objects work on the pool may
// still use, before they go.
inline void drainWorkPool() { workPool().waitForDone(); }

// The text a tooltip shows for `tip`: a tooltip renders what looks like markup as rich text.
inline QString shownToolTip(const QString& tip) {
    QTextDocument document;
    if (Qt::mightBeRichText(tip)) {
        document.setHtml(tip);
    } else {
        document.setPlainText(tip);
    }
    return document.toPlainText();
}

// Notches of the mouse wheel (down for negative) over the middle of `widget`; true when the
// widget took them (what it leaves goes on to its parents).
inline bool turnWheel(QWidget* widget, int notches) {
    const QPointF at = QRectF(widget->rect()).center();
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

// Most of the drawn (opaque) pixels of `image` are near `colour`: a symbol was tinted.
inline bool isMostlyColour(const QImage& image, const QColor& colour) {
    int drawn = 0;
    int matching = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 160) continue;
            ++drawn;
            const int distance = std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                                 std::abs(pixel.blue() - colour.blue());
            if (distance < 90) ++matching;
        }
    }
    return drawn > 0 && matching * 2 > drawn;
}

// A gate that worker threads wait at until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --waiting_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

// A Docker layer whose check answers as scripted; nothing else of it is used.
class ScriptedDocker : public DockerCLI {
public:
    ScriptedDocker() : DockerCLI(ShellRunner::shared(), "/nonexistent/docker", "") {}
    void checkDocker() override {
        std::lock_guard lock(mutex_);
        ++checks;
        if (notRunning) throw DockerError::dockerNotRunning();
    }
    void setRunning(bool running) {
        std::lock_guard lock(mutex_);
        notRunning = !running;
    }
    int checks = 0;

private:
    std::mutex mutex_;
    bool notRunning = false;
};

// A lifecycle whose start, stop, delete and status answer as scripted, and that records
// the order of its calls. A gate, when set, holds every call until the test opens it.
class ScriptedLifecycle : public SiteLifecycle {
public:
    explicit ScriptedLifecycle(DockerCLI& docker) : SiteLifecycle(docker) {}

    void startSite(const Site& site) override { act("start", site); }
    void stopSite(const Site& site) override { act("stop", site); }
    void deleteSite(const Site& site, bool deleteFiles) override { act(deleteFiles ? "delete+files" : "delete", site); }
    SiteStatus status(const Site& site) override {
        act("status", site);
        std::lock_guard lock(mutex_);
        const auto found = statuses.find(site.id);
        return found == statuses.end() ? SiteStatus::stopped : found->second;
    }

    void failNext(const std::string& action, std::string message) {
        std::lock_guard lock(mutex_);
        failures[action] = std::move(message);
    }
    void setStatus(const std::string& siteID, SiteStatus status) {
        std::lock_guard lock(mutex_);
        statuses[siteID] = status;
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Safe to set while calls run.
    std::atomic<Gate*> gate{nullptr};

    // The most calls begun since the last reset that were ever in flight at once; calls
    // begun before it count for nothing, even while they still run.
    int maxInFlight() {
        std::lock_guard lock(mutex_);
        return maxInFlight_;
    }
    void resetMaxInFlight() {
        std::lock_guard lock(mutex_);
        ++epoch_;
        inFlight_ = 0;
        maxInFlight_ = 0;
    }

private:
    void act(const std::string& action, const Site& site) {
        unsigned epoch = 0;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(action + " " + site.name);
            epoch = epoch_;
            maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
        }
        if (Gate* held = gate.load()) held->wait();
        std::lock_guard lock(mutex_);
        if (epoch == epoch_) --inFlight_;
        if (auto found = failures.find(action); found != failures.end()) {
            const std::string message = found->second;
            failures.erase(found);
            throw DockerError::commandFailed(message);
        }
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::map<std::string, std::string> failures;
    std::map<std::string, SiteStatus> statuses;
    unsigned epoch_ = 0;
    int inFlight_ = 0;
    int maxInFlight_ = 0;
};

}  // namespace qvrn::test
