/*
 * Names web server variants for storage and display, and parses a stored name by comparing it with
 * toString of each entry of allWebServers.
 */
#include "site/WebServer.h"

namespace qvrn {

std::string toString(WebServer server) {
    switch (server) {
    case WebServer::apache: return "apache";
    case WebServer::nginx: return "nginx";
    }
    // Only reached for a value outside the enum.
    return "apache";
}

std::string displayName(WebServer server) {
    switch (server) {
    case WebServer::apache: return "Apache";
    case WebServer::nginx: return "Nginx";
    }
    return "Apache";
}

std::optional<WebServer> webServerFromString(std::string_view text) {
    for (WebServer server : allWebServers) {
        if (toString(server) == text) return server;
    }
    return std::nullopt;
}

}  // namespace qvrn
