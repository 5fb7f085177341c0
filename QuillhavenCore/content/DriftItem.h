#pragma once

#include "content/DriftStatus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvrn {

// One plugin or theme compared between the local and the remote site.
struct DriftItem {
    enum class Kind { plugin, theme };

    Kind kind = Kind::plugin;
    std::string name;  // the folder name, or the file name of a loose plugin file
    DriftStatus status = DriftStatus::inSync;
    std::int64_t changedFiles = 0;  // on both sides with different hashes
    std::int64_t localOnlyFiles = 0;
    std::int64_t remoteOnlyFiles = 0;
    std::int64_t localFileCount = 0;
    std::int64_t remoteFileCount = 0;

    bool operator==(const DriftItem&) const = default;

    std::string id() const;  // "plugin/akismet"
    // "2 changed, 1 only local, 3 only remote", leaving out zero counts; empty when in sync.
    std::string summary() const;
};

std::string toString(DriftItem::Kind kind);  // "plugin", "theme"
std::string label(DriftItem::Kind kind);  // "Plugin", "Theme"

}  // namespace qvrn
