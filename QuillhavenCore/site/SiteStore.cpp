/*
 * Holds the site list in memory under one mutex and mirrors it to sites.json. The constructor
 * loads the file once and renames an unreadable one aside; if that rename fails, every later save
 * is skipped. Each change notifies observers, then edits and encodes the list under the mutex and
 * hands a write to the write runner. All writes share one PendingWrite, so whichever write runs
 * stores the newest text.
 */
#include "site/SiteStore.h"

#include "platform/AtomicFile.h"
#include "platform/DateFormat.h"
#include "platform/Paths.h"
#include "platform/StrictJson.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace qvrn {
namespace {

// 16 << 20 is 16,777,216 bytes, the limit handed to readFile when loading the list.
constexpr std::size_t maxStoreFileBytes = 16u << 20;

// Any exception from parsing, from a top level that is not an array or from Site::fromJson
// propagates to load(), which then sets the file aside.
std::vector<Site> decodeSites(const std::string& text) {
    const nlohmann::json json = parseJson(text, "sites.json");
    if (!json.is_array()) throw JsonDecodeError("sites.json: expected array");
    std::vector<Site> sites;
    sites.reserve(json.size());
    for (const auto& element : json) sites.push_back(Site::fromJson(element));
    return sites;
}

std::string encodeSites(const std::vector<Site>& sites) {
    nlohmann::json json = nlohmann::json::array();
    for (const Site& site : sites) json.push_back(site.toJson());
    // Object keys come out sorted; names with invalid UTF-8 must not make the save fail.
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// rename(2) that never replaces an existing file, so an earlier set-aside copy survives.
bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

// The newest list to write and how far writing got; shared with the writes handed out, which
// may outlive the store.
struct SiteStore::PendingWrite {
    std::filesystem::path file;
    std::mutex textMutex;  // held only to read or replace the newest text
    std::uint64_t latest = 0;
    std::string text;
    std::mutex writeMutex;  // held while writing
    std::uint64_t written = 0;

    // Takes writeMutex first so writes run one at a time, and copies the text under textMutex so
    // save() can replace it during the disk write. Example with a runner that queues writes: saves
    // 1, 2 and 3 queue three writes; the first to run copies generation 3 and writes it, and the
    // other two find 3 already written and return.
    void writeNewest() {
        std::lock_guard writing(writeMutex);
        std::uint64_t generation = 0;
        std::string newest;
        {
            std::lock_guard lock(textMutex);
            generation = latest;
            newest = text;
        }
        if (generation == written) return;
        try {
            std::error_code ignored;
            std::filesystem::create_directories(file.parent_path(), ignored);
            writeFileAtomically(file, newest, 0600);
            // Set only after a successful write, so a failed one leaves an older generation
            // recorded and the next write tries again.
            written = generation;
        } catch (const std::exception&) {
            // The list in memory keeps the change; the next save writes it again.
        }
    }
};

SiteStore::SiteStore(std::filesystem::path dataFolder, Clock clock)
    : dataFolder_(std::move(dataFolder)),
      clock_(std::move(clock)),
      pending_(std::make_shared<PendingWrite>()),
      writeRunner_([](const std::function<void()>& write) { write(); }) {
    pending_->file = dataFolder_ / "sites.json";
    load();
}

SiteStore::SiteStore() : SiteStore(Paths::current().dataFolder()) {}

std::filesystem::path SiteStore::storeURL() const {
    std::error_code ignored;
    std::filesystem::create_directories(dataFolder_, ignored);
    return dataFolder_ / "sites.json";
}

void SiteStore::load() {
    const std::filesystem::path file = storeURL();
    std::error_code error;
    // A missing file leaves the list empty; the file is first written by the first save.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return;
    try {
        sites_ = decodeSites(readFile(file, maxStoreFileBytes));
    } catch (const std::exception&) {
        setAside(file);
    }
}

void SiteStore::setAside(const std::filesystem::path& file) {
    // Targets are sites.json.unreadable-<stamp>, then the same with -2 up to -100 appended; only
    // EEXIST moves on to the next suffix, and any other error stops the loop.
    const std::string base = file.string() + ".unreadable-" + formatCompactUtc(clock_());
    int lastError = 0;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::filesystem::path target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (renameWithoutReplacing(file, target)) {
            setAsidePath_ = target;
            return;
        }
        lastError = errno;
        if (lastError != EEXIST) break;
    }
    saveDisabledReason_ = "The site list " + file.string() + " could not be read and could not be set aside (" +
                          std::strerror(lastError) + "); changes to the site list will not be saved.";
}

// Bumps the generation and stores the text in one locked step, so a write never pairs one
// generation with another's text. The lambda holds its own shared_ptr, which keeps PendingWrite
// alive after the store is gone.
void SiteStore::save() {
    if (saveDisabledReason_) return;
    {
        std::lock_guard lock(pending_->textMutex);
        ++pending_->latest;
        pending_->text = encodeSites(sites_);
    }
    writeRunner_([pending = pending_] { pending->writeNewest(); });
}

void SiteStore::setWriteRunner(WriteRunner runner) {
    std::lock_guard lock(mutex_);
    writeRunner_ = std::move(runner);
}

// Runs on the caller's thread and returns at once if a write already stored the newest generation.
void SiteStore::flush() { pending_->writeNewest(); }

// Observers are called outside mutex_, so they may read the store; an observer calling sites()
// under the lock would deadlock on the non-recursive mutex.
template <class Mutation>
void SiteStore::change(Mutation mutation) {
    observers_.notify(Change::willChange);
    {
        std::lock_guard lock(mutex_);
        mutation(sites_);
        save();
    }
    observers_.notify(Change::didChange);
}

std::vector<Site> SiteStore::sites() const {
    std::lock_guard lock(mutex_);
    return sites_;
}

std::optional<Site> SiteStore::site(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(sites_.begin(), sites_.end(), [&](const Site& s) { return s.id == id; });
    if (it == sites_.end()) return std::nullopt;
    return *it;
}

std::set<std::int64_t> SiteStore::usedPorts() const {
    std::lock_guard lock(mutex_);
    std::set<std::int64_t> ports;
    for (const Site& s : sites_) ports.insert({s.httpPort, s.httpsPort, s.mysqlPort});
    return ports;
}

void SiteStore::add(const Site& site) {
    change([&](std::vector<Site>& sites) { sites.push_back(site); });
}

void SiteStore::update(const Site& site) {
    // An unknown id returns before any notification; the lambda searches again under the lock
    // because the list may change in between.
    if (!this->site(site.id)) return;
    change([&](std::vector<Site>& sites) {
        auto it = std::find_if(sites.begin(), sites.end(), [&](const Site& s) { return s.id == site.id; });
        if (it != sites.end()) *it = site;
    });
}

void SiteStore::remove(const std::string& id) {
    // Notifies and saves even when no site has the id.
    change([&](std::vector<Site>& sites) { std::erase_if(sites, [&](const Site& s) { return s.id == id; }); });
}

Subscription SiteStore::subscribe(std::function<void(Change)> observer) {
    return observers_.subscribe(std::move(observer));
}

std::optional<std::filesystem::path> SiteStore::setAsidePath() const {
    std::lock_guard lock(mutex_);
    return setAsidePath_;
}

std::optional<std::string> SiteStore::saveDisabledReason() const {
    std::lock_guard lock(mutex_);
    return saveDisabledReason_;
}

}  // namespace qvrn
