#pragma once

#include "platform/Clock.h"
#include "sync/SyncOperationKind.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace qvrn {

// One recorded push or pull of a site.
struct SyncHistoryEntry {
    std::string id;  // upper-case UUID text
    TimePoint date;
    SyncOperationKind kind = SyncOperationKind::contentPush;
    std::string summary;
    // The remote backup made before a database push: the only handle on it.
    std::optional<std::string> backupID;
    bool success = false;
    std::optional<std::string> errorMessage;

    // A new entry with a fresh identifier, made now.
    static SyncHistoryEntry make(SyncOperationKind kind, std::string summary, std::optional<std::string> backupID,
                                 bool success, std::optional<std::string> errorMessage);

    // Dates as ISO 8601 in UTC with whole seconds; absent optionals leave their key out.
    nlohmann::json toJson() const;
    // Throws JsonDecodeError when a required key is missing or a value has the wrong form.
    static SyncHistoryEntry fromJson(const nlohmann::json& value);

    bool operator==(const SyncHistoryEntry&) const = default;
};

}  // namespace qvrn
