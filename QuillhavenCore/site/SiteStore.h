#pragma once

#include "platform/Clock.h"
#include "platform/ObserverList.h"
#include "site/Site.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qvrn {

// The list of local sites, in memory and in "sites.json" in the data folder. Loaded once;
// afterwards memory is the truth and every change rewrites the whole file atomically.
// A failed write is ignored (the next change tries again with the whole list).
class SiteStore {
public:
    enum class Change { willChange, didChange };

    // Loads "<dataFolder>/sites.json". A file that exists but cannot be read or decoded is
    // renamed to "sites.json.unreadable-<UTC yyyymmddTHHMMSSZ>" (time from `clock`) before
    // anything can overwrite it; if that rename fails, saving stays off for this run.
    explicit SiteStore(std::filesystem::path dataFolder, Clock clock = systemClock());
    // The data folder of Paths::current().
    SiteStore();

    std::vector<Site> sites() const;
    std::optional<Site> site(const std::string& id) const;  // the first with that id
    std::set<std::int64_t> usedPorts() const;  // every port of every site

    void add(const Site& site);  // appends (duplicates kept) and saves
    void update(const Site& site);  // replaces the first with its id and saves; no match: nothing
    void remove(const std::string& id);  // removes every site with that id and saves

    // Runs one write of the file. The default runs it at once on the changing thread; the app
    // hands writes to its work pool, so no change waits for the disk. Writes may then run
    // in any order on any thread: each writes the newest list, so an older list never
    // replaces a newer one.
    using WriteRunner = std::function<void(std::function<void()> write)>;
    void setWriteRunner(WriteRunner runner);
    // Writes the newest list now unless a write already has (for quitting, when handed-out
    // writes may never run).
    void flush();

    // Each change is announced once before and once after it, on the changing thread.
    [[nodiscard]] Subscription subscribe(std::function<void(Change)> observer);

    std::filesystem::path storeURL() const;  // makes the data folder if it is missing
    // Where an unreadable file was set aside at load, if it was.
    std::optional<std::filesystem::path> setAsidePath() const;
    // Why saving is off for this run (the unreadable file could not be set aside), if it is.
    std::optional<std::string> saveDisabledReason() const;

private:
    struct PendingWrite;

    void load();
    void setAside(const std::filesystem::path& file);
    void save();  // with mutex_ held
    template <class Mutation>
    void change(Mutation mutation);

    std::filesystem::path dataFolder_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::vector<Site> sites_;
    std::optional<std::filesystem::path> setAsidePath_;
    std::optional<std::string> saveDisabledReason_;
    ObserverList<Change> observers_;
    std::shared_ptr<PendingWrite> pending_;
    WriteRunner writeRunner_;
};

}  // namespace qvrn
