/*
 * Tests the site model: how a typed name becomes a slug and which slugs are valid, how the PHP
 * version, web server and remote environment enumerations map to and from their exact stored
 * strings, which values a Site derives from its slug and ports, and how Site::fromJson and toJson
 * read, default, reject and write the stored record. storedSite supplies one complete valid record
 * that the JSON tests change one key at a time. The SiteWithHome fixture swaps the global current
 * Paths so path values are predictable, and puts the previous Paths back when each test ends.
 */
#include "platform/DateFormat.h"
#include "platform/Paths.h"
#include "platform/StrictJson.h"
#include "platform/Uuid.h"
#include "site/PHPVersion.h"
#include "site/RemoteEnvironment.h"
#include "site/Site.h"
#include "site/SiteStatus.h"
#include "site/WebServer.h"

#include <gtest/gtest.h>

#include <clocale>

namespace qvrn {
namespace {

using nlohmann::json;

// Parses anew on each call so a test can edit its copy freely; it has no remoteSyncConfig key, and
// toJson reproduces it exactly (checked below), so it also fixes the full set of keys written when
// no remote config is present.
json storedSite() {
    return json::parse(R"({
        "id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "name": "My Blog",
        "slug": "my-blog",
        "phpVersion": "8.2",
        "webServer": "nginx",
        "httpPort": 8080,
        "httpsPort": 4430,
        "mysqlPort": 33060,
        "createdAt": "2025-03-01T10:20:30Z"
    })");
}

TEST(SiteSlug, FollowsTheAsciiRule) {
    // Each pair is name then expected slug: runs of anything that is not an ASCII letter or digit
    // collapse to one dash, ends are trimmed, letters are lowered, accented letters keep their
    // ASCII base in both precomposed and decomposed spelling, letters with no ASCII base and
    // invalid bytes act as separators, and a name that leaves nothing becomes "site".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"My Blog", "my-blog"},
        {"  Hello,   World!  ", "hello-world"},
        {"a--b", "a-b"},
        {"2024_site", "2024-site"},
        {"\xC3\x9C"
         "ber Caf\xC3\xA9",
         "uber-cafe"},  // precomposed Über Café
        {"U\xCC\x88"
         "ber Cafe\xCC\x81",
         "uber-cafe"},  // decomposed forms
        {"", "site"},
        {"!!!", "site"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "site"},  // letters without an ASCII base
        {"Stra\xC3\x9F"
         "e",
         "stra-e"},
        {"\xEF\xAC\x81le \xEF\xBC\xA1\xEF\xBC\xA2", "file-ab"},  // ligature and full-width letters
        {"\xC4\xB0stanbul", "istanbul"},  // dotted capital I
        {"../../etc/passwd", "etc-passwd"},
        {"Tab\tNew\nLine", "tab-new-line"},
        {"bad \xFF\xFE bytes", "bad-bytes"},
        {"MIXED Case 123", "mixed-case-123"},
    };
    for (const auto& [name, slug] : cases) {
        EXPECT_EQ(Site::makeSlug(name), slug) << name;
        // Feeding makeSlug's output back into isValidSlug shows that no typed name can produce a
        // slug that the JSON reader would reject.
        EXPECT_TRUE(Site::isValidSlug(Site::makeSlug(name))) << name;
    }
}

TEST(SiteSlug, DoesNotDependOnTheLocale) {
    // Passing nullptr only queries the locale; the result is copied at once because a later
    // setlocale call may overwrite the buffer it points into.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    // A Turkish locale lowercases 'I' differently from plain ASCII, so "indigo" here shows
    // makeSlug ignores the locale; if that locale is not installed, C.UTF-8 is tried and the
    // result is simply unchecked.
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(Site::makeSlug("INDIGO"), "indigo");
    // EXPECT_EQ does not return early, so the restore always runs and later tests in the same
    // process do not inherit the changed locale.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(SiteSlug, ValidFormIsLowerAsciiRunsJoinedBySingleDashes) {
    for (const char* good : {"a", "my-blog", "2024-site", "a-b-c", "site"}) {
        EXPECT_TRUE(Site::isValidSlug(good)) << good;
    }
    // Rejected: empty, a dash at either end, a doubled dash, uppercase, any character other than
    // lowercase ASCII letters, digits and dash, and whitespace anywhere.
    for (const char* bad : {"", "-a", "a-", "a--b", "My-blog", "a_b", "a.b", "..", "a/b",
                            "\xC3\xBC"
                            "ber",
                            " a", "a b"}) {
        EXPECT_FALSE(Site::isValidSlug(bad)) << bad;
    }
}

// Parsing matches the raw value exactly: no trimming, case folding, prefixes or extra digits, and
// values outside the enumeration such as "8.4" or "caddy" give nullopt.
TEST(SiteEnumerations, ReadOnlyExactRawValues) {
    EXPECT_EQ(phpVersionFromString("8.3"), PHPVersion::php83);
    EXPECT_EQ(phpVersionFromString("7.4"), PHPVersion::php74);
    for (const char* text : {"8.30", "php83", "", "8.4", " 8.3"}) {
        EXPECT_EQ(phpVersionFromString(text), std::nullopt) << text;
    }
    EXPECT_EQ(webServerFromString("nginx"), WebServer::nginx);
    EXPECT_EQ(webServerFromString("Apache"), std::nullopt);
    EXPECT_EQ(webServerFromString("caddy"), std::nullopt);
    EXPECT_EQ(remoteEnvironmentFromString("staging"), RemoteEnvironment::staging);
    EXPECT_EQ(remoteEnvironmentFromString("prod"), std::nullopt);

    // Round-tripping every listed value shows toString and each parser agree on all cases, not
    // just the ones spelled out above.
    for (PHPVersion version : allPHPVersions) EXPECT_EQ(phpVersionFromString(toString(version)), version);
    for (WebServer server : allWebServers) EXPECT_EQ(webServerFromString(toString(server)), server);
    for (RemoteEnvironment environment : allRemoteEnvironments) {
        EXPECT_EQ(remoteEnvironmentFromString(toString(environment)), environment);
    }
}

// Display names are capitalized for the user, while the stored strings stay lowercase; only
// production counts as production.
TEST(SiteEnumerations, DisplayNamesAndProduction) {
    EXPECT_EQ(displayName(WebServer::apache), "Apache");
    EXPECT_EQ(displayName(WebServer::nginx), "Nginx");
    EXPECT_EQ(displayName(RemoteEnvironment::development), "Development");
    EXPECT_TRUE(isProduction(RemoteEnvironment::production));
    EXPECT_FALSE(isProduction(RemoteEnvironment::staging));
    EXPECT_FALSE(isProduction(RemoteEnvironment::development));
}

class SiteWithHome : public ::testing::Test {
protected:
    // The saved Paths is taken in the member initializer, before setCurrent replaces it, so the
    // destructor can restore it even when an assertion fails.
    SiteWithHome() : saved_(Paths::current()) { Paths::setCurrent(Paths("/home/me", "/home/me/data")); }
    ~SiteWithHome() override { Paths::setCurrent(saved_); }

private:
    Paths saved_;
};

TEST_F(SiteWithHome, DerivedValuesComeFromSlugAndPorts) {
    // Worked values: domain is slug plus ".localhost", both URLs use localhost with the site's
    // ports rather than the domain, the folder is under home/Quillhaven/sites/slug, and the
    // compose project is "qvrn-" plus slug.
    Site site = Site::make("My Blog", PHPVersion::php83, WebServer::apache, 8080, 4430, 33060);
    EXPECT_EQ(site.domain(), "my-blog.localhost");
    EXPECT_EQ(site.localURL(), "http://localhost:8080");
    EXPECT_EQ(site.secureURL(), "https://localhost:4430");
    EXPECT_EQ(site.path(), "/home/me/Quillhaven/sites/my-blog");
    EXPECT_EQ(site.wpContentPath(), "/home/me/Quillhaven/sites/my-blog/wordpress/wp-content");
    EXPECT_EQ(site.composeProjectName(), "qvrn-my-blog");

    // Renaming leaves the slug, and with it the folder and compose project, unchanged, so a rename
    // never moves files or orphans containers.
    site.name = "Something Else";
    EXPECT_EQ(site.slug, "my-blog");
    EXPECT_EQ(site.path(), "/home/me/Quillhaven/sites/my-blog");
    EXPECT_EQ(site.composeProjectName(), "qvrn-my-blog");
}

TEST(SiteMake, SetsIdentityAndKeepsTheNameAsTyped) {
    const auto before = std::chrono::system_clock::now();
    // Two identical calls are made to show each gets its own id; the name keeps its spaces while
    // the slug is trimmed to "spaced".
    const Site a = Site::make("  Spaced  ", PHPVersion::php74, WebServer::nginx, 1, 2, 3);
    const Site b = Site::make("  Spaced  ", PHPVersion::php74, WebServer::nginx, 1, 2, 3);
    EXPECT_EQ(a.name, "  Spaced  ");
    EXPECT_EQ(a.slug, "spaced");
    EXPECT_TRUE(isUuid(a.id));
    EXPECT_NE(a.id, b.id);
    // The one-second margin lets createdAt lie slightly before the sampled time.
    EXPECT_GE(a.createdAt, before - std::chrono::seconds(1));
    EXPECT_FALSE(a.remoteSyncConfig.has_value());
}

// The unknown key is added to show extra keys are ignored rather than rejected.
TEST(SiteJson, ReadsTheStoredForm) {
    json stored = storedSite();
    stored["remoteSyncConfig"] = {
        {"remoteURL", "https://example.com"}, {"apiKeyRef", "https://example.com"}, {"environment", "staging"}};
    stored["unknownKey"] = 17;
    const Site site = Site::fromJson(stored);
    EXPECT_EQ(site.id, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(site.name, "My Blog");
    EXPECT_EQ(site.slug, "my-blog");
    EXPECT_EQ(site.phpVersion, PHPVersion::php82);
    EXPECT_EQ(site.webServer, WebServer::nginx);
    EXPECT_EQ(site.httpPort, 8080);
    EXPECT_EQ(site.httpsPort, 4430);
    EXPECT_EQ(site.mysqlPort, 33060);
    // createdAt is compared through formatIso8601 so the check reads in the stored text form.
    EXPECT_EQ(formatIso8601(site.createdAt), "2025-03-01T10:20:30Z");
    ASSERT_TRUE(site.remoteSyncConfig.has_value());
    EXPECT_EQ(*site.remoteSyncConfig,
              (RemoteSyncConfig{"https://example.com", "https://example.com", RemoteEnvironment::staging}));
}

// Equality with storedSite shows toJson writes every key it read, adds none, and omits
// remoteSyncConfig when it is absent.
TEST(SiteJson, WritesEveryFieldAndRoundTrips) {
    Site site = Site::fromJson(storedSite());
    json written = site.toJson();
    EXPECT_EQ(written, storedSite());
    EXPECT_FALSE(written.contains("remoteSyncConfig"));

    site.remoteSyncConfig = RemoteSyncConfig{"https://x.test/", "https://x.test/", RemoteEnvironment::development};
    written = site.toJson();
    // Object equality here does not depend on key order, so the nested config is matched as a set
    // of three keys.
    EXPECT_EQ(
        written["remoteSyncConfig"],
        json({{"apiKeyRef", "https://x.test/"}, {"environment", "development"}, {"remoteURL", "https://x.test/"}}));
    const Site back = Site::fromJson(written);
    EXPECT_EQ(back.toJson(), written);
}

// httpsPort missing or null falls back to 9080, and that default is then written out explicitly; a
// null remoteSyncConfig counts as absent and is not written.
TEST(SiteJson, DefaultsForOptionalKeys) {
    json stored = storedSite();
    stored.erase("httpsPort");
    stored["remoteSyncConfig"] = nullptr;
    Site site = Site::fromJson(stored);
    EXPECT_EQ(site.httpsPort, 9080);
    EXPECT_FALSE(site.remoteSyncConfig.has_value());
    EXPECT_EQ(site.toJson()["httpsPort"], 9080);
    EXPECT_FALSE(site.toJson().contains("remoteSyncConfig"));

    stored["httpsPort"] = nullptr;
    EXPECT_EQ(Site::fromJson(stored).httpsPort, 9080);

    // An environment that is missing or null defaults to production.
    stored["remoteSyncConfig"] = {{"remoteURL", "https://a.test"}, {"apiKeyRef", "https://a.test"}};
    EXPECT_EQ(Site::fromJson(stored).remoteSyncConfig->environment, RemoteEnvironment::production);
    stored["remoteSyncConfig"]["environment"] = nullptr;
    EXPECT_EQ(Site::fromJson(stored).remoteSyncConfig->environment, RemoteEnvironment::production);
}

// Reading accepts a lowercase id and an offset time; writing gives the uppercase id and UTC, so
// 12:20:30+02:00 becomes 10:20:30Z.
TEST(SiteJson, AcceptsLowerCaseIdsAndOffsetsAndWritesCanonicalForms) {
    json stored = storedSite();
    stored["id"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
    stored["createdAt"] = "2025-03-01T12:20:30+02:00";
    const json written = Site::fromJson(stored).toJson();
    EXPECT_EQ(written["id"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(written["createdAt"], "2025-03-01T10:20:30Z");
}

// The 750 ms are dropped on write and read back as the whole second; since a fractional createdAt
// is rejected on read, writing whole seconds is what keeps the saved file readable.
TEST(SiteJson, CreatedAtLosesItsFractionThroughWriteAndRead) {
    Site site = Site::fromJson(storedSite());
    site.createdAt += std::chrono::milliseconds(750);
    EXPECT_EQ(formatIso8601(Site::fromJson(site.toJson()).createdAt), "2025-03-01T10:20:30Z");
}

// Each change replaces one key of a fresh valid record: wrong types, fractional or out-of-range
// ports (0, 70000, -1), an id that is not a UUID, a slug that is not in valid form even though it
// is stored verbatim, a time with a fraction or without 'T', a null name, and a remote config that
// is not an object, lacks a key or has a wrongly cased environment.
TEST(SiteJson, RejectsRecordsThatDoNotHaveTheStoredForm) {
    const std::vector<std::pair<std::string, json>> changes{
        {"phpVersion", "8.4"},
        {"webServer", "caddy"},
        {"phpVersion", 8.3},
        {"id", "not-a-uuid"},
        {"slug",
         "\xC3\xBC"
         "ber-caf\xC3\xA9"},
        {"slug", "../../etc"},
        {"slug", ""},
        {"httpPort", "8080"},
        {"httpPort", 8080.5},
        {"httpPort", 0},
        {"mysqlPort", 70000},
        {"httpsPort", -1},
        {"createdAt", "2025-03-01T10:20:30.500Z"},
        {"createdAt", "2025-03-01 10:20:30"},
        {"name", nullptr},
        {"remoteSyncConfig", "https://example.com"},
        {"remoteSyncConfig", json({{"remoteURL", "https://a.test"}})},
        {"remoteSyncConfig",
         json({{"remoteURL", "https://a.test"}, {"apiKeyRef", "k"}, {"environment", "Production"}})},
    };
    for (const auto& [key, value] : changes) {
        json stored = storedSite();
        stored[key] = value;
        EXPECT_THROW(Site::fromJson(stored), JsonDecodeError) << key << " = " << value.dump();
    }
    // Required keys; httpsPort and remoteSyncConfig are left out because they have defaults.
    for (const char* key : {"id", "name", "slug", "phpVersion", "webServer", "httpPort", "mysqlPort", "createdAt"}) {
        json stored = storedSite();
        stored.erase(key);
        EXPECT_THROW(Site::fromJson(stored), JsonDecodeError) << key;
    }
    // A top-level value that is not an object is rejected rather than read as an empty site.
    EXPECT_THROW(Site::fromJson(json::array()), JsonDecodeError);
}

}  // namespace
}  // namespace qvrn
