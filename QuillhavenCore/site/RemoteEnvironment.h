#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qvrn {

// Kind of a remote site; a push to production needs the typed-host confirmation.
enum class RemoteEnvironment { production, staging, development };

inline constexpr std::array allRemoteEnvironments{RemoteEnvironment::production, RemoteEnvironment::staging,
                                                  RemoteEnvironment::development};

std::string toString(RemoteEnvironment environment);
std::string displayName(RemoteEnvironment environment);  // "Production", ...
bool isProduction(RemoteEnvironment environment);
// Exact, case-sensitive match of a raw value ("staging"); anything else gives nullopt.
std::optional<RemoteEnvironment> remoteEnvironmentFromString(std::string_view text);

}  // namespace qvrn
