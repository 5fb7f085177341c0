#pragma once

// Stand-ins for the site views' tests: a Docker layer whose container reads and WP-CLI
// runs are held and answered by the test, and a lifecycle whose creations are scripted.

#include "AppTestSupport.h"
#include "site/SiteLifecycleError.h"

#include <deque>
#include <memory>

namespace qvrn::test {

// Container reads and WP-CLI runs wait at a gate each (when the test prepared one) and
// give what the test scripted; everything else is the plain Docker layer of a docker that
// does not exist.
class HeldDocker : public DockerCLI {
public:
    struct Call {
        Gate gate;
        bool held = false;
        std::vector<ContainerInfo> containers;
        std::optional<std::string> failure;
        ShellResult result;
    };

    HeldDocker() : DockerCLI(ShellRunner::shared(), "/nonexistent/docker", "") {}
    using DockerCLI::runWPCLI;

    // Docker counts as usable, so main windows show their split view.
    void checkDocker() override {}

    // The next container read not yet answered is answered by this call.
    Call& prepareRead(bool held) { return prepare(reads_, held); }
    Call& prepareRun(bool held) { return prepare(runs_, held); }

    std::vector<ContainerInfo> readContainers(const std::string&, const std::string&) override {
        Call* call = take(reads_, readCount_);
        if (!call) return {};
        if (call->held) call->gate.wait();
        if (call->failure) throw DockerError::commandFailed(*call->failure);
        return call->containers;
    }

    ShellResult runWPCLI(const std::string&, const std::string&, const std::string& command, WebServer,
                         std::stop_token stop) override {
        Call* call = take(runs_, runCount_);
        {
            std::lock_guard lock(mutex_);
            commands_.push_back(command);
            stopTokens_.push_back(stop);
        }
        if (!call) return {"Success: " + command + "\n", "", 0};
        if (call->held) call->gate.wait();
        if (call->failure) throw std::runtime_error(*call->failure);
        return call->result;
    }

    int readCount() {
        std::lock_guard lock(mutex_);
        return readCount_;
    }
    std::vector<std::string> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    bool stopRequested(std::size_t run) {
        std::lock_guard lock(mutex_);
        return stopTokens_.at(run).stop_requested();
    }

private:
    Call& prepare(std::deque<std::unique_ptr<Call>>& calls, bool held) {
        std::lock_guard lock(mutex_);
        calls.push_back(std::make_unique<Call>());
        calls.back()->held = held;
        return *calls.back();
    }
    // Prepared answers go to the calls in the order the calls arrive.
    Call* take(std::deque<std::unique_ptr<Call>>& calls, int& count) {
        std::lock_guard lock(mutex_);
        ++count;
        if (calls.empty()) return nullptr;
        taken_.push_back(std::move(calls.front()));
        calls.pop_front();
        return taken_.back().get();
    }

    std::mutex mutex_;
    std::deque<std::unique_ptr<Call>> reads_;
    std::deque<std::unique_ptr<Call>> runs_;
    std::vector<std::unique_ptr<Call>> taken_;
    int readCount_ = 0;
    int runCount_ = 0;
    std::vector<std::string> commands_;
    std::vector<std::stop_token> stopTokens_;
};

// A lifecycle whose creations record the ports they were given and answer as scripted;
// a gate, when set, holds every creation until the test opens it.
class ScriptedCreation : public ScriptedLifecycle {
public:
    explicit ScriptedCreation(DockerCLI& docker) : ScriptedLifecycle(docker) {
        setPortProbe([](std::int64_t) { return true; });
    }

    Site createSiteOnPorts(const std::string& name, PHPVersion php, WebServer web, const PortAllocator::Ports& ports,
                           std::stop_token) override {
        {
            std::lock_guard lock(mutex_);
            created.push_back({name, ports});
        }
        if (creationGate) creationGate->wait();
        std::lock_guard lock(mutex_);
        if (creationFailure) {
            std::exception_ptr failure = creationFailure;
            creationFailure = nullptr;
            std::rethrow_exception(failure);
        }
        return Site::make(name, php, web, ports.http, ports.https, ports.mysql);
    }

    void deleteSite(const Site& site, bool deleteFiles) override {
        ScriptedLifecycle::deleteSite(site, deleteFiles);
        std::lock_guard lock(mutex_);
        if (removalFails) throw SiteLifecycleError::fileRemovalFailed("/gone/" + site.slug);
    }

    void failCreation(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        creationFailure = std::move(failure);
    }
    std::vector<std::pair<std::string, PortAllocator::Ports>> creations() {
        std::lock_guard lock(mutex_);
        return created;
    }

    Gate* creationGate = nullptr;
    bool removalFails = false;

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, PortAllocator::Ports>> created;
    std::exception_ptr creationFailure;
};

inline ContainerInfo container(std::string service, std::string state, std::string status,
                               std::optional<std::string> health = std::nullopt) {
    ContainerInfo info;
    info.Name = "qvrn-blog-" + service + "-1";
    info.Service = std::move(service);
    info.State = std::move(state);
    info.Status = std::move(status);
    info.Health = std::move(health);
    info.fetchedAt = systemClock()();
    return info;
}

}  // namespace qvrn::test
