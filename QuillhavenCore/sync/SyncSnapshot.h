#pragma once

#include "platform/Clock.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qvrn {

// What the remote site's files looked like right after the last successful push or pull.
struct SyncSnapshot {
    std::string siteURL;  // the connection's remote URL at the time
    TimePoint timestamp;
    std::optional<std::string> databaseHash;  // kept for the file form; nothing reads it
    std::optional<std::string> fileManifestHash;  // SyncConflictDetector::manifestFingerprint
    std::int64_t fileCount = 0;  // the remote manifest's count

    // A snapshot taken now.
    static SyncSnapshot make(std::string siteURL, std::optional<std::string> databaseHash,
                             std::optional<std::string> fileManifestHash, std::int64_t fileCount);

    // Keys equal the field names; dates ISO 8601 in UTC, whole seconds; absent optionals
    // leave their key out.
    nlohmann::json toJson() const;
    // Throws JsonDecodeError; "siteURL", "timestamp" and "fileCount" are required.
    static SyncSnapshot fromJson(const nlohmann::json& value);

    bool operator==(const SyncSnapshot&) const = default;
};

}  // namespace qvrn
