/*
 * Converts remote environments to their stored raw values and display names, and parses raw values
 * back. Parsing tries toString of each entry in allRemoteEnvironments, so a display name such as
 * "Staging" does not parse.
 */
#include "site/RemoteEnvironment.h"

namespace qvrn {

std::string toString(RemoteEnvironment environment) {
    switch (environment) {
    case RemoteEnvironment::production: return "production";
    case RemoteEnvironment::staging: return "staging";
    case RemoteEnvironment::development: return "development";
    }
    // Reached only for an out-of-range value; displayName below falls back to production the same
    // way.
    return "production";
}

std::string displayName(RemoteEnvironment environment) {
    switch (environment) {
    case RemoteEnvironment::production: return "Production";
    case RemoteEnvironment::staging: return "Staging";
    case RemoteEnvironment::development: return "Development";
    }
    return "Production";
}

bool isProduction(RemoteEnvironment environment) { return environment == RemoteEnvironment::production; }

std::optional<RemoteEnvironment> remoteEnvironmentFromString(std::string_view text) {
    for (RemoteEnvironment environment : allRemoteEnvironments) {
        if (toString(environment) == text) return environment;
    }
    return std::nullopt;
}

}  // namespace qvrn
