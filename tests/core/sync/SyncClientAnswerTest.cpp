/*
 * Tests SyncClient's static helpers with no server: reading an error message from a response body,
 * choosing the delay before a retry, the fixed texts of SyncError cases, and SecretMask hiding a
 * key's forms in JSON.
 */
#include "sync/SecretMask.h"
#include "sync/SyncClient.h"

#include <gtest/gtest.h>

#include <limits>

namespace qvrn {
namespace {

TEST(SyncClientAnswer, ErrorMessageIsTheStringMemberMessageOfAnObject) {
    // Only a string member named message in an object counts, even an empty one. Other types,
    // other roots, non-JSON and cut-off text all give nullopt.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"message":"Bad key"})", "Bad key"},  {R"({"code":"x","message":""})", ""},
        {R"({"message":42})", std::nullopt},      {R"({"message":null})", std::nullopt},
        {R"(["message"])", std::nullopt},         {R"("message")", std::nullopt},
        {"<html>Forbidden</html>", std::nullopt}, {"", std::nullopt},
        {R"({"message":"cut)", std::nullopt},
    };
    for (const auto& [body, message] : cases) {
        EXPECT_EQ(SyncClient::errorMessage(body), message) << body;
    }
}

TEST(SyncClientAnswer, RetryAfterIsClampedAndAnythingElseBacksOffExponentially) {
    // A numeric Retry-After, trimmed, with + or an exponent allowed, is clamped to 1..60 s. For
    // example, 0 and 0.5 give 1, 90 gives 60, and -5 gives 1.
    const std::pair<std::optional<std::string>, double> cases[] = {
        {"0", 1},     {"0.5", 1}, {"2.5", 2.5}, {"90", 60}, {" 7 ", 7},
        {"\t7\t", 7}, {"+3", 3},  {"1e1", 10},  {"-5", 1},  {"60", 60},
    };
    for (const auto& [header, seconds] : cases) {
        EXPECT_DOUBLE_EQ(SyncClient::retryDelay(header, 0), seconds) << *header;
    }
    const std::vector<std::optional<std::string>> others = {
        std::nullopt, "", "  ", "Wed, 21 Oct 2015 07:28:00 GMT", "soon", "NaN", "inf", "3s", "+-3", "0x10"};
    for (const auto& header : others) {
        EXPECT_DOUBLE_EQ(SyncClient::retryDelay(header, 2), 8) << header.value_or("<none>");
    }
    // Without a usable header the wait is 2^(attempt+1) s, capped at 60. Attempt 2 gives 8, and
    // attempt 5 would give 64 but gives 60.
    const double waits[] = {2, 4, 8, 16, 32, 60};
    for (int attempt = 0; attempt < 6; ++attempt) {
        EXPECT_DOUBLE_EQ(SyncClient::retryDelay(std::nullopt, attempt), waits[attempt]);
    }
}

TEST(SyncClientAnswer, ErrorMessagesAreFixed) {
    EXPECT_STREQ(SyncError::connectionFailed("x").what(), "Connection failed: x");
    EXPECT_STREQ(SyncError::authenticationFailed("Unauthorized").what(), "Authentication failed: Unauthorized");
    EXPECT_STREQ(SyncError::serverError(500, "HTTP 500").what(), "Server error (500): HTTP 500");
    EXPECT_STREQ(SyncError::decodingFailed("y").what(), "Failed to decode response: y");
    EXPECT_STREQ(SyncError::invalidURL().what(), "Invalid remote site URL.");
    EXPECT_STREQ(SyncError::noAPIKey().what(), "No API key configured for this site.");
    EXPECT_EQ(SyncError::serverError(429, "m").code(), 429);
}

TEST(SyncClientAnswer, SecretMaskHidesEveryFormInNamesAndNestedValues) {
    // The key is listed both raw and in base64. The masked dump must contain neither, in names or
    // in nested values, while the text around a match survives, as in x********x.
    const SecretMask mask({"secret-key", "c2EagyO6ZUrhjF==", ""});
    const auto json = nlohmann::json::parse(
        R"({"X-QVRN-Key":["c2VjcmV0LWtleQ=="],"raw":"secret-key and secret-key","secret-key":1,
            "deep":{"a":{"b":"xsecret-keyx"}}})");
    const std::string text = mask.apply(json).dump();
    EXPECT_EQ(text.find("secret-key"), std::string::npos) << text;
    EXPECT_EQ(text.find("c2VjcmV0LWtleQ"), std::string::npos) << text;
    EXPECT_NE(text.find("x********x"), std::string::npos) << text;
    EXPECT_EQ(mask.apply(std::string("ab")), "ab");
}

}  // namespace
}  // namespace qvrn
