/*
 * Tests RequestUrl, which builds the plugin's REST URLs from a site address. It covers the base
 * URL, exactly one trailing slash on each path, strict percent-encoding of query values, parsing
 * that accepts only absolute http and https URLs, and resolution of redirect locations. SyncClient
 * uses it, so a remote that does not parse fails with invalidURL before any request is made. One
 * test installs a single-byte locale to show that the encoding ignores locale character classes.
 */
#include "sync/RequestUrl.h"
#include "sync/SyncClient.h"

#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>

namespace qvrn {
namespace {

TEST(SyncClientUrl, BaseUrlDropsSlashesAtBothEndsAndKeepsSubfolders) {
    // Trailing slashes are removed before the REST prefix is appended. Leading whitespace is kept,
    // and a bare slash leaves only the prefix; make rejects such bases later.
    const std::pair<const char*, const char*> cases[] = {
        {"https://example.com", "https://example.com/wp-json/qvrn/v1"},
        {"https://example.com/", "https://example.com/wp-json/qvrn/v1"},
        {"https://example.com///", "https://example.com/wp-json/qvrn/v1"},
        {"https://example.com/blog/", "https://example.com/blog/wp-json/qvrn/v1"},
        {" https://example.com", " https://example.com/wp-json/qvrn/v1"},
        {"/", "/wp-json/qvrn/v1"},
    };
    for (const auto& [remote, base] : cases) {
        EXPECT_EQ(SyncClient(remote, "k").baseURL(), base) << remote;
    }
}

TEST(SyncClientUrl, PathGetsOneTrailingSlash) {
    const auto base = RequestUrl::baseURL("http://localhost:8080");
    // Whether or not the path already ends in a slash, the result ends in exactly one.
    EXPECT_EQ(RequestUrl::make(base, "/verify")->text(), "http://localhost:8080/wp-json/qvrn/v1/verify/");
    EXPECT_EQ(RequestUrl::make(base, "/verify/")->text(), "http://localhost:8080/wp-json/qvrn/v1/verify/");
    EXPECT_EQ(RequestUrl::make(base, "/files/archive/pull")->text(),
              "http://localhost:8080/wp-json/qvrn/v1/files/archive/pull/");
}

TEST(SyncClientUrl, QueryEncodesEveryByteButUnreservedCharacters) {
    // Only letters, digits and "-._~" pass through. Every other byte, including each byte of a
    // UTF-8 character and the percent sign itself, becomes %XX in upper-case hex.
    const std::pair<const char*, const char*> cases[] = {
        {"uploads/a+b.jpg", "uploads%2Fa%2Bb.jpg"},
        {"a b", "a%20b"},
        {"x&y=z", "x%26y%3Dz"},
        {"Az09-._~", "Az09-._~"},
        {"é", "%C3%A9"},
        {"100%", "100%25"},
        {"?#[]", "%3F%23%5B%5D"},
        {"", ""},
    };
    for (const auto& [raw, encoded] : cases) {
        EXPECT_EQ(RequestUrl::percentEncode(raw), encoded) << raw;
    }
    // Pairs come out sorted by key rather than in the order given, and each value is encoded.
    EXPECT_EQ(RequestUrl::encodeQuery({{"path", "a+b"}, {"offset", "-1"}}), "offset=-1&path=a%2Bb");

    const auto base = RequestUrl::baseURL("https://example.com");
    // An empty query adds no question mark.
    EXPECT_EQ(RequestUrl::make(base, "/manifest", {})->text().find('?'), std::string::npos);
    EXPECT_EQ(RequestUrl::make(base, "/manifest", {{"scope", "all"}})->text(),
              "https://example.com/wp-json/qvrn/v1/manifest/?scope=all");
}

TEST(SyncClientUrl, EncodingDoesNotDependOnTheLocale) {
    // A single-byte locale counts the bytes of "é" as letters; they must still be encoded.
    test::TestFolder locales{"locales"};
    // localedef compiles an ISO-8859-1 locale into the test folder, and LOCPATH points setlocale
    // there, so the locale is built inside the test folder.
    const std::string command =
        "localedef -i en_US -f ISO-8859-1 '" + (locales / "en_US.ISO-8859-1").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "the locales package provides the locale sources";
    ::setenv("LOCPATH", locales.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "en_US.ISO-8859-1"), nullptr);
    // Confirms the locale is active: 0xE9 now counts as alphanumeric, so an encoder that relied on
    // isalnum would leave that byte raw.
    ASSERT_NE(std::isalnum(0xE9), 0);
    const std::string encoded = RequestUrl::percentEncode("\xC3\xA9\xE9");
    // The C locale is restored before the check, so a failing expectation does not leave later
    // tests in the altered locale.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    EXPECT_EQ(encoded, "%C3%A9%E9");
}

TEST(SyncClientUrl, OnlyAbsoluteHttpAndHttpsUrlsAreAccepted) {
    for (const char* bad :
         {"example.com", "ftp://example.com", "file:///etc/passwd", "https://exa mple.com", "", "https://",
          " https://example.com", "https:example.com", "javascript:alert(1)", "http://a\nb"}) {
        // Each input is rejected by make: a missing or non-http scheme, whitespace or a newline
        // anywhere, an empty host, or a scheme without the double slash.
        EXPECT_FALSE(RequestUrl::make(RequestUrl::baseURL(bad), "/verify")) << bad;
    }
    // The scheme is matched without regard to case and reported in lower case.
    const auto url = RequestUrl::parse("HTTPS://Example.com:8443/x");
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->isHttps());
    EXPECT_EQ(url->scheme(), "https");
}

TEST(SyncClientUrl, AnUnusableRemoteFailsWithInvalidUrlBeforeAnythingIsSent) {
    const SyncClient client("not a url", "key");
    try {
        client.request("GET", "/verify");
        FAIL() << "no error";
    } catch (const SyncError& error) {
        EXPECT_EQ(error.errorCase(), SyncError::Case::invalidURL);
        EXPECT_STREQ(error.what(), "Invalid remote site URL.");
    }
    // rawRequest goes through the same URL check.
    EXPECT_THROW(client.rawRequest("GET", "/debug-headers"), SyncError);
}

TEST(SyncClientUrl, RedirectLocationsResolveAgainstTheCurrentUrl) {
    // A redirect location resolves against this URL. An absolute URL replaces everything, a
    // leading slash keeps the scheme and authority, a bare segment appends to the current folder,
    // and a leading double slash keeps only the scheme. Non-http schemes and the empty string give
    // no URL.
    const auto url = *RequestUrl::parse("http://localhost:8080/wp-json/qvrn/v1/verify/");
    EXPECT_EQ(url.resolve("https://localhost:8443/x")->text(), "https://localhost:8443/x");
    EXPECT_EQ(url.resolve("/other/")->text(), "http://localhost:8080/other/");
    EXPECT_EQ(url.resolve("next/")->text(), "http://localhost:8080/wp-json/qvrn/v1/verify/next/");
    EXPECT_EQ(url.resolve("//127.0.0.2:9/y")->host(), "127.0.0.2");
    EXPECT_FALSE(url.resolve("ftp://localhost/x"));
    EXPECT_FALSE(url.resolve(""));
}

}  // namespace
}  // namespace qvrn
