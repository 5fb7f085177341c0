/*
 * Writes the sync settings as JSON with the environment as its raw text, and reads them back
 * through StrictJson, which does the type checks and reports the errors.
 */
#include "site/RemoteSyncConfig.h"

#include "platform/StrictJson.h"

namespace qvrn {

nlohmann::json RemoteSyncConfig::toJson() const {
    return nlohmann::json{
        {"remoteURL", remoteURL},
        {"apiKeyRef", apiKeyRef},
        {"environment", toString(environment)},
    };
}

RemoteSyncConfig RemoteSyncConfig::fromJson(const nlohmann::json& value) {
    const StrictJson json(value, "RemoteSyncConfig");
    RemoteSyncConfig config;
    config.remoteURL = json.required<std::string>("remoteURL");
    config.apiKeyRef = json.required<std::string>("apiKeyRef");
    if (auto text = json.optional<std::string>("environment")) {
        auto environment = remoteEnvironmentFromString(*text);
        // An unknown environment string is reported through json.fail with the accepted values; it
        // does not fall back to production.
        if (!environment) json.fail("environment", "production, staging or development");
        config.environment = *environment;
    }
    return config;
}

}  // namespace qvrn
