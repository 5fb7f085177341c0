#pragma once

#include "site/RemoteEnvironment.h"

#include <nlohmann/json.hpp>

#include <string>

namespace qvrn {

// The connection of a site to a remote WordPress site. The API key itself lives only in the
// keychain, under the account named by `apiKeyRef`.
struct RemoteSyncConfig {
    std::string remoteURL;
    std::string apiKeyRef;
    RemoteEnvironment environment = RemoteEnvironment::production;

    bool operator==(const RemoteSyncConfig&) const = default;

    nlohmann::json toJson() const;
    // Throws JsonDecodeError; a missing or null "environment" reads as production.
    static RemoteSyncConfig fromJson(const nlohmann::json& value);
};

}  // namespace qvrn
