#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qvrn {

// Web server variant of a site's containers.
enum class WebServer { apache, nginx };

inline constexpr std::array allWebServers{WebServer::apache, WebServer::nginx};

std::string toString(WebServer server);
std::string displayName(WebServer server);  // "Apache", "Nginx"
// Exact, case-sensitive match of a raw value ("apache"); anything else gives nullopt.
std::optional<WebServer> webServerFromString(std::string_view text);

}  // namespace qvrn
