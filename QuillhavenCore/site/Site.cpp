/*
 * Builds, names and stores site records. make gives a new site a fresh id and a slug from
 * makeSlug, and the slug then derives the domain, folder and compose project name. toJson and
 * fromJson round-trip the record; fromJson checks each field, fails on the first one outside the
 * stored form, upper-cases the id and fills in a missing httpsPort.
 */
#include "site/Site.h"

#include "platform/DateFormat.h"
#include "platform/Paths.h"
#include "platform/StrictJson.h"
#include "platform/Utf8.h"
#include "platform/Uuid.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace qvrn {
namespace {

// Only ASCII lower-case letters and digits pass; upper case never does.
bool isSlugCharacter(gunichar c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Compatibility decomposition splits accented letters into base letter and marks (and
// ligatures and full-width forms into plain letters), so dropping the marks leaves ASCII
// wherever the letter has an ASCII base.
std::string asciiFoldedWithDashes(std::string_view name) {
    const std::string text = sanitizeUtf8(name);
    std::unique_ptr<gchar, decltype(&g_free)> decomposed(
        g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFKD), &g_free);
    std::string result;
    // A failed normalization gives empty text, which makeSlug turns into "site".
    if (!decomposed) return result;
    for (const gchar* p = decomposed.get(); *p != '\0'; p = g_utf8_next_char(p)) {
        const gunichar c = g_unichar_tolower(g_utf8_get_char(p));
        if (g_unichar_ismark(c)) continue;
        // Every other code point, spaces and punctuation included, becomes one '-' and makeSlug
        // collapses the runs; the cast is reached only for ASCII values.
        result.push_back(isSlugCharacter(c) ? static_cast<char>(c) : '-');
    }
    return result;
}

std::int64_t requiredPort(const StrictJson& json, std::string_view key) {
    const auto port = json.required<std::int64_t>(key);
    // Both ends are inclusive, so 0 and 65536 are rejected.
    if (port < 1 || port > 65535) json.fail(key, "port number 1-65535");
    return port;
}

}  // namespace

Site Site::make(std::string name, PHPVersion phpVersion, WebServer webServer, std::int64_t httpPort,
                std::int64_t httpsPort, std::int64_t mysqlPort) {
    Site site;
    site.id = makeUuid();
    // Derived before name is moved from below.
    site.slug = makeSlug(name);
    site.name = std::move(name);
    site.phpVersion = phpVersion;
    site.webServer = webServer;
    site.httpPort = httpPort;
    site.httpsPort = httpsPort;
    site.mysqlPort = mysqlPort;
    site.createdAt = systemClock()();
    return site;
}

std::string Site::makeSlug(std::string_view name) {
    const std::string folded = asciiFoldedWithDashes(name);
    std::string slug;
    std::size_t start = 0;
    // Splits on '-' and keeps the non-empty runs, joined by single dashes; start <= size lets the
    // last run, which has no dash after it, be taken. For example, "Café Été!" folds to
    // "cafe-ete-" and gives "cafe-ete".
    while (start <= folded.size()) {
        const std::size_t end = std::min(folded.find('-', start), folded.size());
        if (end > start) {
            if (!slug.empty()) slug.push_back('-');
            slug.append(folded, start, end - start);
        }
        start = end + 1;
    }
    return slug.empty() ? "site" : slug;
}

bool Site::isValidSlug(std::string_view slug) {
    // The same rules makeSlug keeps: no dash at either end, none doubled, and only slug
    // characters.
    if (slug.empty() || slug.front() == '-' || slug.back() == '-') return false;
    if (slug.find("--") != std::string_view::npos) return false;
    return std::all_of(slug.begin(), slug.end(),
                       [](char c) { return c == '-' || isSlugCharacter(static_cast<unsigned char>(c)); });
}

std::string Site::domain() const { return slug + ".localhost"; }

std::string Site::localURL() const { return "http://localhost:" + std::to_string(httpPort); }

std::string Site::secureURL() const { return "https://localhost:" + std::to_string(httpsPort); }

// Reads Paths::current() on every call, not a root kept in the record.
std::filesystem::path Site::path() const { return Paths::current().sitesRoot() / slug; }

std::filesystem::path Site::wpContentPath() const { return path() / "wordpress" / "wp-content"; }

std::string Site::composeProjectName() const { return "qvrn-" + slug; }

nlohmann::json Site::toJson() const {
    nlohmann::json json{
        {"id", id},
        {"name", name},
        {"slug", slug},
        {"phpVersion", toString(phpVersion)},
        {"webServer", toString(webServer)},
        {"httpPort", httpPort},
        {"httpsPort", httpsPort},
        {"mysqlPort", mysqlPort},
        {"createdAt", formatIso8601(createdAt)},
    };
    // Absent when there is no remote connection; fromJson reads it back only when present.
    if (remoteSyncConfig) json["remoteSyncConfig"] = remoteSyncConfig->toJson();
    return json;
}

Site Site::fromJson(const nlohmann::json& value) {
    const StrictJson json(value, "Site");
    Site site;

    site.id = json.required<std::string>("id");
    if (!isUuid(site.id)) json.fail("id", "UUID");
    // Runs after the UUID check, so lower-case ids on disk load in the upper-case form.
    std::transform(site.id.begin(), site.id.end(), site.id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });

    site.name = json.required<std::string>("name");
    site.slug = json.required<std::string>("slug");
    if (!isValidSlug(site.slug)) json.fail("slug", "lower-case ASCII slug");

    auto phpVersion = phpVersionFromString(json.required<std::string>("phpVersion"));
    if (!phpVersion) json.fail("phpVersion", "PHP version 7.4, 8.0, 8.1, 8.2 or 8.3");
    site.phpVersion = *phpVersion;
    auto webServer = webServerFromString(json.required<std::string>("webServer"));
    if (!webServer) json.fail("webServer", "apache or nginx");
    site.webServer = *webServer;

    site.httpPort = requiredPort(json, "httpPort");
    site.mysqlPort = requiredPort(json, "mysqlPort");
    // A record without httpsPort gets httpPort + 1000, so 8080 gives 9080.
    site.httpsPort = json.has("httpsPort") ? requiredPort(json, "httpsPort") : site.httpPort + 1000;

    // Whole seconds only: a fraction would not survive the next write anyway, and the
    // stored form never has one.
    const auto createdAt = json.required<std::string>("createdAt");
    // Any '.' is refused before parsing, so a fractional time never reaches parseIso8601.
    auto date = createdAt.find('.') == std::string::npos ? parseIso8601(createdAt) : std::nullopt;
    if (!date) json.fail("createdAt", "ISO 8601 date-time with whole seconds");
    site.createdAt = *date;

    if (const nlohmann::json* remote = json.optionalObject("remoteSyncConfig")) {
        site.remoteSyncConfig = RemoteSyncConfig::fromJson(*remote);
    }
    return site;
}

}  // namespace qvrn
