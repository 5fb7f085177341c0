/*
 * Pins SyncClient::signedHeaders to fixed vectors. With the clock and nonce source fixed, the key,
 * timestamp, nonce and signature headers must equal exact strings, and a given body hash is sent
 * as its own header and signed. Without fixed options, repeated calls must each yield a new
 * upper-case UUID nonce and therefore a new signature.
 */
#include "sync/SyncClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

namespace qvrn {
namespace {

// Vectors computed independently with Python's hmac/hashlib/base64 and `openssl dgst -hmac`.
constexpr const char* key = "Qh7Ls2mXc9VbR4tYw8Zp1Nk6Jd3Fg5Hs0Aq2We4Rt6Yu8Io1Pa3Sd5Fg7Hj9Kl0Zx";
constexpr const char* keyBase64 =
    "UWg3THMybVhjOVZiUjR0WXc4WnAxTms2SmQzRmc1SHMwQXEyV2U0UnQ2WXU4SW8xUGEzU2Q1Rmc3SGo5S2wwWng=";
constexpr const char* nonce = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Fixes both the clock and the nonce source, so each signature depends only on the key and the
// body or body hash.
SyncClientOptions fixedOptions() {
    SyncClientOptions options;
    // Three quarters of a second past the full second: the fraction must be dropped.
    options.clock = [] { return TimePoint(std::chrono::milliseconds(1'700'000'000'750)); };
    options.uuidSource = [] { return std::string(nonce); };
    return options;
}

// Collects headers into a map for lookup by name; a repeated name keeps only its first value, so
// the size checks count distinct names.
std::map<std::string, std::string> asMap(const HeaderList& headers) { return {headers.begin(), headers.end()}; }

TEST(SyncClientSigning, GoldenVectors) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> bodyHash;
        const char* signature;
    };
    const Case cases[] = {
        {"json body signed as text", R"({"scope":"all"})", std::nullopt,
         "bea5a22348721ad045fa984436a88924aaba4bf63bec49bb2fea0488a056ac95"},
        {"no body: timestamp and nonce only", "", std::nullopt,
         "88acbafefe8b6bb402eb3a81fc25201f5430d0b058f9a06cf372bb59faa918a0"},
        {"hashed body: the hash is signed", "", "e834eb2d27e0405f9432548acb912805fa331ae16b8cc59a284b9ff61953f008",
         "1f44524380f48d92b86ab71280396a987c152c570d12258e46e4b1e8b5c50dbf"},
    };
    const SyncClient client("https://example.com", key, fixedOptions());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case signs either the body text or the given hash, never both.
        const auto headers = asMap(client.signedHeaders(c.body, c.bodyHash));
        EXPECT_EQ(headers.at("X-QVRN-Key"), keyBase64);
        EXPECT_EQ(headers.at("X-QVRN-Timestamp"), "1700000000");
        EXPECT_EQ(headers.at("X-QVRN-Nonce"), nonce);
        EXPECT_EQ(headers.at("X-QVRN-Signature"), c.signature);
        // The body-hash header appears only when a hash is given, making five headers instead of
        // four.
        EXPECT_EQ(headers.count("X-QVRN-Body-Sha256"), c.bodyHash ? 1U : 0U);
        if (c.bodyHash) {
            EXPECT_EQ(headers.at("X-QVRN-Body-Sha256"), *c.bodyHash);
        }
        EXPECT_EQ(headers.size(), c.bodyHash ? 5U : 4U);
    }
}

TEST(SyncClientSigning, NonAsciiKeyAndBodyAreSignedAsUtf8) {
    // The key and body literals contain non-ASCII characters, so these vectors hold only if their
    // UTF-8 bytes are signed unchanged.
    const SyncClient client("https://example.com", "clé-ü", fixedOptions());
    const auto headers = asMap(client.signedHeaders("ä", std::nullopt));
    EXPECT_EQ(headers.at("X-QVRN-Key"), "Y2zDqS3DvA==");
    EXPECT_EQ(headers.at("X-QVRN-Signature"), "412e84bf2b9b6def7267477314ffd2448f685950c1594f15ec1eaea3afd85cdf");
}

TEST(SyncClientSigning, EverySendGetsAFreshNonceAndSignature) {
    // Default options use the real clock and nonce source.
    const SyncClient client("https://example.com", key);
    std::set<std::string> nonces;
    std::set<std::string> signatures;
    for (int i = 0; i < 5; ++i) {
        const auto headers = asMap(client.signedHeaders("{}", std::nullopt));
        nonces.insert(headers.at("X-QVRN-Nonce"));
        signatures.insert(headers.at("X-QVRN-Signature"));
        EXPECT_TRUE(isUuid(headers.at("X-QVRN-Nonce")));
        // No lower-case hex letters may appear, so the nonce must be upper-case.
        EXPECT_EQ(headers.at("X-QVRN-Nonce").find_first_of("abcdef"), std::string::npos);
    }
    // Five calls over an identical body must give five distinct nonces and five distinct
    // signatures.
    EXPECT_EQ(nonces.size(), 5U);
    EXPECT_EQ(signatures.size(), 5U);
}

}  // namespace
}  // namespace qvrn
