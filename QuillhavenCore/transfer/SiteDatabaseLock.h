#pragma once

#include "platform/UniqueFd.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace qvrn {

struct Site;

// One database pull, push or package import of a site at a time, across windows and
// processes: each run holds an exclusive lock on a file in the site folder from before it
// touches the database (an import's scratch databases carry the site's name, and a second run
// would drop the first one's) until its last statement has run. A second run is refused at
// once, never made to wait. The lock goes with the run's descriptor, also when the run is
// killed; the file says which work holds it, so that the refusal can name it.
class SiteDatabaseLock {
public:
    enum class Work { pull, push, packageImport };

    static constexpr std::string_view fileName = "qvrn-database.lock";

    // Takes the site's lock for `work`. Throws SiteDatabaseBusy when another run holds it,
    // std::system_error when the file cannot be opened.
    SiteDatabaseLock(const Site& site, Work work);
    ~SiteDatabaseLock();
    SiteDatabaseLock(const SiteDatabaseLock&) = delete;
    SiteDatabaseLock& operator=(const SiteDatabaseLock&) = delete;

private:
    UniqueFd fd_;
};

// A database pull, push or package import refused because another one of the same site runs.
// what() names that one when its lock file says which it is.
class SiteDatabaseBusy : public std::runtime_error {
public:
    explicit SiteDatabaseBusy(std::optional<SiteDatabaseLock::Work> running);

    const std::optional<SiteDatabaseLock::Work>& running() const { return running_; }

private:
    std::optional<SiteDatabaseLock::Work> running_;
};

}  // namespace qvrn
