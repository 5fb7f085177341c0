#pragma once

#include "platform/Clock.h"
#include "site/PHPVersion.h"
#include "site/RemoteSyncConfig.h"
#include "site/WebServer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qvrn {

// One local WordPress site. Identified by `id` alone; `slug` is derived from the name once,
// at creation, and names the site folder and the compose project for the site's whole life.
struct Site {
    std::string id;  // upper-case UUID text
    std::string name;
    std::string slug;
    PHPVersion phpVersion = PHPVersion::php83;
    WebServer webServer = WebServer::apache;
    std::int64_t httpPort = 0;
    std::int64_t httpsPort = 0;
    std::int64_t mysqlPort = 0;
    TimePoint createdAt;
    std::optional<RemoteSyncConfig> remoteSyncConfig;

    // A new site: fresh random id, slug from the name (used as given, not trimmed),
    // created now, no remote connection.
    static Site make(std::string name, PHPVersion phpVersion, WebServer webServer, std::int64_t httpPort,
                     std::int64_t httpsPort, std::int64_t mysqlPort);

    // Lower-case ASCII letters and digits in runs joined by single "-": the only project
    // names `docker compose` accepts and safe as one folder name. "site" when nothing is left.
    static std::string makeSlug(std::string_view name);
    // True for exactly the texts makeSlug can produce.
    static bool isValidSlug(std::string_view slug);

    std::string domain() const;  // "<slug>.localhost"
    std::string localURL() const;  // "http://localhost:<httpPort>"
    std::string secureURL() const;  // "https://localhost:<httpsPort>"
    std::filesystem::path path() const;  // <home>/Quillhaven/sites/<slug>
    std::filesystem::path wpContentPath() const;  // path()/wordpress/wp-content
    std::string composeProjectName() const;  // "qvrn-<slug>"

    nlohmann::json toJson() const;
    // Throws JsonDecodeError when the record does not have the stored form (including a
    // slug that makeSlug could not have produced).
    static Site fromJson(const nlohmann::json& value);
};

}  // namespace qvrn
