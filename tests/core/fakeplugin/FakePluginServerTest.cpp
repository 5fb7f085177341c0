// Proves the fake plugin server itself: its signature check accepts exactly what a correct
// client sends and refuses each kind of fault, and its log, faults and endpoints behave as
// the other tests rely on. Requests are signed here with platform/Crypto and sent with a
// bare libcurl call, so nothing of the REST client under test is involved.

#include "platform/Crypto.h"
#include "platform/Uuid.h"
#include "support/FakePluginServer.h"
#include "support/Patience.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qvrn::test {
namespace {

using Headers = std::map<std::string, std::string>;

// The answer to one request: status stays 0 when libcurl cannot complete the exchange, as with a
// refused TLS handshake, and json throws if the body is not valid JSON.
struct Reply {
    long status = 0;
    std::string body;
    Headers headers;  // lower-case names
    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// The current Unix time in whole seconds, the form the timestamp header carries.
std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The signing recipe, written out step by step.
Headers sign(const std::string& key, const std::string& body, bool hashBody, std::int64_t timestamp,
             const std::string& nonce) {
    // The key is sent Base64-encoded, while the HMAC below is keyed with the raw key.
    Headers headers{
        {"X-QVRN-Key", base64Encode(key)}, {"X-QVRN-Timestamp", std::to_string(timestamp)}, {"X-QVRN-Nonce", nonce}};
    std::string message = body;
    // When hashBody is set, the SHA-256 hex of the body replaces the body in the signed message
    // and is also sent as a header, so a binary body is signed through its hash.
    if (hashBody) {
        message = sha256Hex(body);
        headers["X-QVRN-Body-Sha256"] = message;
    }
    // The message is the body, or its hash, followed directly by the timestamp and the nonce with
    // no separator; for example, an empty body, timestamp 1700000000 and nonce N give 1700000000N.
    headers["X-QVRN-Signature"] = hmacSha256Hex(key, message + std::to_string(timestamp) + nonce);
    return headers;
}

// libcurl write callback: appends each received block to the string behind target; returning the
// full size tells libcurl that every byte was taken, and any other value would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// libcurl header callback, called once per line, including the status line and the final blank
// line; lines without a colon are skipped, and a repeated name keeps its last value.
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* target) {
    const std::string line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // Names are lower-cased, so tests look headers up by lower-case name whatever casing the
        // server used.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto value = line.substr(colon + 1);
        // For Retry-After: 2.5 followed by CR LF, the leading spaces and the trailing CR LF are
        // cut, leaving 2.5; a value made only of spaces becomes empty, because npos plus one wraps
        // to zero.
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\r\n ") + 1);
        (*static_cast<Headers*>(target))[name] = value;
    }
    return size * count;
}

// One request to make; the defaults give a JSON GET with certificate checks on.
struct Call {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::optional<std::string> body;
    std::string contentType = "application/json";
    bool verifyTls = true;
};

// Makes one blocking request with its own easy handle; transport failures are not raised but leave
// status at 0.
Reply send(const Call& call) {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& [name, value] : call.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    if (call.body) list = curl_slist_append(list, ("Content-Type: " + call.contentType).c_str());
    // An empty Expect header stops libcurl from sending Expect: 100-continue for larger bodies and
    // waiting for the interim reply.
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
    // An empty proxy string turns off any proxy set in the environment, so requests go straight to
    // the loopback server.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // CUSTOMREQUEST sets the verb even when a body is attached, which is how DELETE and POST both
    // go out.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    // With verifyTls off, both the certificate check and the host name check are skipped, which
    // the self-signed HTTPS listener needs.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, call.verifyTls ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, call.verifyTls ? 2L : 0L);
    if (call.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body->data());
        // The explicit size makes bodies that contain zero bytes, such as gzip data, go out whole
        // instead of stopping at the first zero.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body->size()));
    }
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

class FakePluginServerTest : public ::testing::Test {
protected:
    // The fixture builds a new server for each test, so its request log and injected faults start
    // empty.
    FakePluginServer server;

    // A correctly signed call; the body, when any, is signed as text unless hashBody.
    Call signedCall(std::string method, std::string pathAndQuery, std::optional<std::string> body = std::nullopt,
                    bool hashBody = false) {
        Call call;
        call.method = std::move(method);
        call.url = server.apiBaseUrl() + pathAndQuery;
        call.body = std::move(body);
        // Signs with the server's key, the current time and a fresh UUID nonce, so the call passes
        // as built; tests then spoil one part of it to provoke a single fault.
        call.headers = sign(server.apiKey(), call.body.value_or(""), hashBody, now(), makeUuid());
        return call;
    }
};

// A gzip stream of "INSERT INTO t VALUES (1);\n", made with `gzip -n`.
std::string gzippedInsert() {
    static const unsigned char bytes[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xf3, 0xf4,
                                          0x0b, 0x76, 0x0d, 0x0a, 0x51, 0xf0, 0xf4, 0x0b, 0xf1, 0x57, 0x28, 0x51,
                                          0x08, 0x73, 0xf4, 0x09, 0x75, 0x0d, 0x56, 0xd0, 0x30, 0xd4, 0xb4, 0xe6,
                                          0x02, 0x00, 0x08, 0x93, 0xb0, 0x7f, 0x1a, 0x00, 0x00, 0x00};
    // The bytes are turned into a string with an explicit length, because they include zeros that
    // would cut a C string short.
    return {reinterpret_cast<const char*>(bytes), sizeof bytes};
}

TEST_F(FakePluginServerTest, SignatureCheckAcceptsCorrectRequestsAndRefusesEachFault) {
    struct Case {
        std::string name;
        std::function<void(Call&)> spoil;
        std::string expectedAuth;
    };
    const std::string key = server.apiKey();
    // Each case starts from a correct call and spoils one thing; only ok may get 200, and every
    // other case gets 401 with the logged reason repeated as the JSON message. The allowed
    // timestamp window lies between 295 and 305 seconds on either side.
    const std::vector<Case> cases = {
        {"correct", [](Call&) {}, "ok"},
        // Margins of a few seconds: the server reads its clock a moment after the test signs.
        {"timestamp 295 s old", [&](Call& c) { c.headers = sign(key, "", false, now() - 295, makeUuid()); }, "ok"},
        {"timestamp 295 s ahead", [&](Call& c) { c.headers = sign(key, "", false, now() + 295, makeUuid()); }, "ok"},
        {"timestamp 305 s old", [&](Call& c) { c.headers = sign(key, "", false, now() - 305, makeUuid()); },
         "Request timestamp outside the allowed window"},
        {"timestamp 310 s ahead", [&](Call& c) { c.headers = sign(key, "", false, now() + 310, makeUuid()); },
         "Request timestamp outside the allowed window"},
        {"key not Base64", [&](Call& c) { c.headers["X-QVRN-Key"] = key; }, "Invalid API key"},
        {"another key", [&](Call& c) { c.headers = sign(key + "x", "", false, now(), makeUuid()); }, "Invalid API key"},
        {"lower-case nonce",
         [&](Call& c) {
             // Lower-casing the UUID gives a nonce the server refuses, so its nonce check depends
             // on letter case.
             std::string nonce = makeUuid();
             for (auto& ch : nonce) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
             c.headers = sign(key, "", false, now(), nonce);
         },
         "Invalid nonce"},
        {"no signature", [](Call& c) { c.headers.erase("X-QVRN-Signature"); }, "Missing authentication headers"},
        {"upper-case signature",
         [](Call& c) {
             // The signature must be lower-case hex; the same digest in upper case fails.
             for (auto& ch : c.headers["X-QVRN-Signature"])
                 ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         },
         "Invalid signature"},
        {"signature over another timestamp",
         [](Call& c) { c.headers["X-QVRN-Timestamp"] = std::to_string(std::stoll(c.headers["X-QVRN-Timestamp"]) - 1); },
         "Invalid signature"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh signed call for each case, so no nonce is reused between cases.
        Call call = signedCall("GET", "/verify/");
        testCase.spoil(call);
        const Reply reply = send(call);
        EXPECT_EQ(reply.status, testCase.expectedAuth == "ok" ? 200 : 401);
        // The log records the verdict text for the last request, with ok for an accepted one.
        EXPECT_EQ(server.requests().back()["auth"], testCase.expectedAuth);
        if (testCase.expectedAuth != "ok") {
            EXPECT_EQ(reply.json()["message"], testCase.expectedAuth);
        }
    }
}

TEST_F(FakePluginServerTest, BodyIsSignedAsTextOrByItsHash) {
    const std::string finalize = R"({"files":[]})";
    EXPECT_EQ(send(signedCall("POST", "/files/finalize/", finalize)).status, 200);
    EXPECT_EQ(send(signedCall("POST", "/files/finalize/", finalize, true)).status, 200);

    // A change to whitespace alone breaks a text signature, so the server checks the exact bytes,
    // not the parsed JSON.
    Call tampered = signedCall("POST", "/files/finalize/", finalize);
    tampered.body = R"({"files": []})";
    EXPECT_EQ(send(tampered).status, 401);
    EXPECT_EQ(server.requests().back()["auth"], "Invalid signature");

    // A body sent as application/gzip must carry the hash header; signing it as text is refused
    // with a reason of its own.
    Call gzipAsText = signedCall("POST", "/database/?backup=false", gzippedInsert());
    gzipAsText.contentType = "application/gzip";
    EXPECT_EQ(send(gzipAsText).status, 401);
    EXPECT_EQ(server.requests().back()["auth"], "Binary body without X-QVRN-Body-Sha256");

    Call wrongHash = signedCall("POST", "/database/?backup=false", gzippedInsert(), true);
    wrongHash.contentType = "application/gzip";
    // The declared hash covers the original bytes, but one extra byte is sent, so the body no
    // longer matches it.
    wrongHash.body = gzippedInsert() + "x";
    EXPECT_EQ(send(wrongHash).status, 401);
    EXPECT_EQ(server.requests().back()["auth"], "Body hash mismatch");

    // With backup=true the reply carries a numbered backup ID, the decompressed statement is
    // applied and counted as one row, and the raw upload is kept under a numbered name.
    Call hashed = signedCall("POST", "/database/?backup=true", gzippedInsert(), true);
    hashed.contentType = "application/gzip";
    const Reply reply = send(hashed);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["rows_affected"], 1);
    EXPECT_EQ(reply.json()["backup_id"], "db-backup-1");
    EXPECT_EQ(server.dump(), "INSERT INTO t VALUES (1);\n");
    EXPECT_EQ(server.readReceived("database-1.sql.gz"), gzippedInsert());
}

TEST_F(FakePluginServerTest, NonceIsAcceptedOnceButRedirectsInFrontOfThePluginDoNotUseItUp) {
    const Call call = signedCall("GET", "/verify/");
    EXPECT_EQ(send(call).status, 200);
    // The identical call a second time: the first request spent its nonce.
    EXPECT_EQ(send(call).status, 401);
    EXPECT_EQ(server.requests().back()["auth"], "Nonce already used");

    // The redirect fault answers in place of the plugin, so the nonce never reaches the check and
    // is still unused when the same headers are sent again.
    server.injectFault("/verify", fault::redirect(307, "same"));
    const Call redirected = signedCall("GET", "/verify/");
    const Reply first = send(redirected);
    EXPECT_EQ(first.status, 307);
    EXPECT_EQ(first.headers.at("location"), server.apiBaseUrl() + "/verify/");
    EXPECT_EQ(send(redirected).status, 200);  // the same headers again, as a redirect carries them
}

TEST_F(FakePluginServerTest, RecordsEachRequestAsItArrived) {
    // A file name containing a plus sign, to show how the query string is decoded.
    server.putFile("uploads/a+b.txt", "plus");
    // %2F and %2B decode to / and +; the two requested bytes come back Base64-encoded, together
    // with the file's full size.
    const Reply reply = send(signedCall("GET", "/files/chunk/?path=uploads%2Fa%2Bb.txt&offset=0&length=2"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["data"], base64Encode("pl"));
    EXPECT_EQ(reply.json()["total_size"], 4);

    // An unencoded "+" reads as a space, as PHP reads it, and so names another file.
    EXPECT_EQ(send(signedCall("GET", "/files/chunk/?path=uploads/a+b.txt&offset=0&length=2")).status, 404);

    // Both calls are logged, the 404 included, each with its query as the server decoded it.
    const auto log = server.requestsTo("/files/chunk");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["route"], "/files/chunk/");
    EXPECT_EQ(log[0]["query"], (nlohmann::json{{"path", "uploads/a+b.txt"}, {"offset", "0"}, {"length", "2"}}));
    EXPECT_EQ(log[1]["query"]["path"], "uploads/a b.txt");
    // Header names are logged in lower case; a GET has no body-hash header and a body length of
    // zero.
    EXPECT_TRUE(log[0]["headers"].contains("x-qvrn-nonce"));
    EXPECT_FALSE(log[0]["headers"].contains("x-qvrn-body-sha256"));
    EXPECT_EQ(log[0]["body_length"], 0);

    const std::string body = R"({"files":[{"path":"uploads/a+b.txt","expected_hash":"sha256:x"}]})";
    // For a POST, the log also keeps the body's hash and length, its parsed JSON, and its content
    // type.
    send(signedCall("POST", "/files/finalize/", body));
    const auto finalize = server.requestsTo("/files/finalize/").at(0);
    EXPECT_EQ(finalize["body_sha256"], sha256Hex(body));
    EXPECT_EQ(finalize["body_length"], body.size());
    EXPECT_EQ(finalize["json"]["files"][0]["path"], "uploads/a+b.txt");
    EXPECT_EQ(finalize["content_type"], "application/json");
}

TEST_F(FakePluginServerTest, FaultsAnswerInPlaceOfThePluginThenStop) {
    // Faults queue per route and are used in order; this one answers twice, after which the route
    // serves normally again.
    server.injectFault("/verify", fault::rateLimit("2.5"), 2);
    server.injectFault("/manifest", fault::status(500));
    server.injectFault("/manifest", fault::status(404, "No such scope"));
    // mutate replaces the value at a dotted path in the real answer, here the first type's count.
    server.injectFault("/content/types", fault::mutate({{"types.0.count", "three"}}, {}));
    // The files.+ path appends an entry to the files list of the real answer.
    auto onlyUploads = fault::mutate({{"files.+", {{"path", "../x"}, {"hash", ""}, {"size", -1}, {"modified", 0}}}});
    // The query condition restricts this fault to scope=uploads, so other manifest requests pass
    // it by and leave it queued.
    onlyUploads["query"] = {{"scope", "uploads"}};
    server.injectFault("/manifest", onlyUploads);
    server.injectFault("/database", fault::rawBytes(std::string("\x1f\x8b\xff", 3), "application/gzip"));

    // The first rate-limited answer carries Retry-After exactly as given.
    EXPECT_EQ(send(signedCall("GET", "/verify/")).headers.at("retry-after"), "2.5");
    EXPECT_EQ(send(signedCall("GET", "/verify/")).status, 429);
    EXPECT_EQ(send(signedCall("GET", "/verify/")).status, 200);

    const Reply empty = send(signedCall("GET", "/manifest/?scope=all"));
    EXPECT_EQ(empty.status, 500);
    EXPECT_EQ(empty.body, "");
    const Reply withMessage = send(signedCall("GET", "/manifest/?scope=all"));
    EXPECT_EQ(withMessage.status, 404);
    EXPECT_EQ(withMessage.json()["message"], "No such scope");
    // The third scope=all request passes: the uploads-only fault does not match it.
    EXPECT_EQ(send(signedCall("GET", "/manifest/?scope=all")).status, 200);

    EXPECT_EQ(send(signedCall("GET", "/content/types/")).json()["types"][0]["count"], "three");

    EXPECT_EQ(send(signedCall("GET", "/manifest/?scope=themes")).json()["count"], 0);
    const auto hostile = send(signedCall("GET", "/manifest/?scope=uploads")).json();
    EXPECT_EQ(hostile["files"][0]["path"], "../x");
    EXPECT_EQ(hostile["count"], 0);  // only the answer changed, not what it counts

    // The fault's raw bytes come back as the entire body, with no JSON wrapping.
    EXPECT_EQ(send(signedCall("GET", "/database/?tables=all")).body, std::string("\x1f\x8b\xff", 3));
}

TEST_F(FakePluginServerTest, RedirectsToTheSecondHost) {
    // The redirect names the second listener instead of the same one.
    server.injectFault("/verify", fault::redirect(308, "second"));
    const Reply reply = send(signedCall("GET", "/verify/"));
    EXPECT_EQ(reply.status, 308);
    // The location is the second host's remote URL followed by the full REST path.
    EXPECT_EQ(reply.headers.at("location"), server.secondHostRemoteUrl() + "/wp-json/qvrn/v1/verify/");

    // A freshly signed call to the redirect target passes, and the log records that the second
    // listener answered it.
    Call followed = signedCall("GET", "/verify/");
    followed.url = reply.headers.at("location");
    EXPECT_EQ(send(followed).status, 200);
    EXPECT_EQ(server.requests().back()["listener"], "second");
}

TEST_F(FakePluginServerTest, ServesFilesFromItsWpContentAndTakesUploads) {
    // putFile takes an optional modification time, which the manifest reports as modified.
    server.putFile("themes/t/style.css", "body{}", 1700000000);
    server.putFile("uploads/x.bin", "data");
    const auto manifest = send(signedCall("GET", "/manifest/?scope=themes")).json();
    // The themes scope lists only files under themes/, so the upload is not counted.
    ASSERT_EQ(manifest["count"], 1);
    EXPECT_EQ(manifest["files"][0], (nlohmann::json{{"path", "themes/t/style.css"},
                                                    {"hash", "sha256:" + sha256Hex("body{}")},
                                                    {"size", 6},
                                                    {"modified", 1700000000}}));

    // A one-chunk upload: Base64 data at offset 0 of a file whose total size is 5 bytes.
    const std::string chunk = nlohmann::json{
        {"path", "plugins/p/p.php"},
        {"data", base64Encode("<?php")},
        {"offset", 0},
        {"total_size", 5},
        {"hash", "sha256:x"}}.dump();
    EXPECT_EQ(send(signedCall("POST", "/files/chunk/", chunk)).status, 200);
    EXPECT_EQ(server.readFile("plugins/p/p.php"), "<?php");

    const std::string finalize =
        nlohmann::json{{"files",
                        {{{"path", "plugins/p/p.php"}, {"expected_hash", "sha256:" + sha256Hex("<?php")}},
                         {{"path", "../p.php"}, {"expected_hash", "sha256:" + sha256Hex("<?php")}}}}}
            .dump();
    // Finalize checks each path against its expected hash: the real file verifies, and the path
    // climbing out of the content folder is listed as failed.
    const auto verified = send(signedCall("POST", "/files/finalize/", finalize)).json();
    EXPECT_EQ(verified["verified"], 1);
    EXPECT_EQ(verified["failed"], nlohmann::json::array({"../p.php"}));

    EXPECT_EQ(send(signedCall("DELETE", "/files/?path=uploads%2Fx.bin")).status, 200);
    EXPECT_FALSE(server.readFile("uploads/x.bin"));
    // An absolute path outside the content folder is refused with 400.
    EXPECT_EQ(send(signedCall("DELETE", "/files/?path=%2Fetc%2Fhosts")).status, 400);
}

TEST_F(FakePluginServerTest, ItsOwnSigningAgreesWithTheRecipe) {
    const std::string nonce = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    for (const bool hashBody : {false, true}) {
        const std::string body = hashBody ? gzippedInsert() : std::string(R"({"paths":[],"deflate":false})");
        // For a fixed time and nonce, the server's expectedHeaders must equal this file's sign,
        // both for a text body and for a hashed gzip body.
        const auto expected = server.expectedHeaders(body, hashBody, 1700000000, nonce);
        EXPECT_EQ(expected, sign(server.apiKey(), body, hashBody, 1700000000, nonce)) << hashBody;
    }
}

// Little-endian bundle bytes, written out by hand.
std::string littleEndian(std::uint64_t value, int bytes) {
    std::string out;
    // Lowest byte first: littleEndian(258, 4) gives the bytes 02 01 00 00.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
}

// One bundle entry: a 4-byte path length, the path, the 32-byte SHA-256 of digestOf, an 8-byte
// data length, then the data; a digestOf that differs from data gives an entry whose hash does not
// match.
std::string bundleEntry(const std::string& path, const std::string& data, const std::string& digestOf) {
    const auto digest = sha256(digestOf);
    return littleEndian(path.size(), 4) + path + std::string(digest.begin(), digest.end()) +
           littleEndian(data.size(), 8) + data;
}

TEST_F(FakePluginServerTest, AppliesUploadedBundlesAndPacksRequestedOnes) {
    // The magic text and two 4-byte fields set to 1, then three entries: a good file, a path
    // escaping the content folder, and a file whose digest was taken over other bytes.
    const std::string bundle = std::string("QVRNBND1") + littleEndian(1, 4) + littleEndian(1, 4) +
                               bundleEntry("themes/t/a.css", "a{}", "a{}") + bundleEntry("../evil.php", "x", "x") +
                               bundleEntry("themes/t/b.css", "b{}", "tampered");
    Call upload = signedCall("POST", "/files/archive/", bundle, true);
    upload.contentType = "application/x-qvrn-bundle";
    const Reply applied = send(upload);
    ASSERT_EQ(applied.status, 200) << applied.body;
    EXPECT_EQ(applied.json()["applied"], 1);
    // Only the good entry is applied; both bad entries are listed as failed, in bundle order.
    EXPECT_EQ(applied.json()["failed"], nlohmann::json::array({"../evil.php", "themes/t/b.css"}));
    EXPECT_EQ(server.readFile("themes/t/a.css"), "a{}");
    // The upload is logged with all three of its entries, and its raw bytes are stored unchanged.
    const auto received = server.receivedUploads().at(0);
    EXPECT_EQ(received["entries"].size(), 3u);
    EXPECT_EQ(received["entries"][0]["sha256"], sha256Hex("a{}"));
    EXPECT_EQ(server.readReceived(received["name"].get<std::string>()), bundle);

    // Dropping the last byte leaves the final entry short of its declared length, and the bundle
    // is refused with 400.
    Call truncated = signedCall("POST", "/files/archive/", bundle.substr(0, bundle.size() - 1), true);
    truncated.contentType = "application/x-qvrn-bundle";
    EXPECT_EQ(send(truncated).status, 400);

    // Pulling packs only the files that exist: missing.css is left out, and the reply equals a
    // one-entry bundle built here by hand.
    const Reply pulled = send(
        signedCall("POST", "/files/archive/pull/", R"({"paths":["themes/t/a.css","missing.css"],"deflate":false})"));
    ASSERT_EQ(pulled.status, 200);
    EXPECT_EQ(pulled.headers.at("content-type"), "application/x-qvrn-bundle");
    EXPECT_EQ(pulled.body, std::string("QVRNBND1") + littleEndian(1, 4) + littleEndian(1, 4) +
                               bundleEntry("themes/t/a.css", "a{}", "a{}"));
}

TEST_F(FakePluginServerTest, KeepsContentItems) {
    // Builds a content payload whose ID is a string, the form the server expects.
    const auto payload = [](std::string id, std::string title) {
        return nlohmann::json{{"version", 1},
                              {"site_url", "http://localhost:8080"},
                              {"post",
                               {{"ID", id},
                                {"post_title", title},
                                {"post_name", "about"},
                                {"post_status", "publish"},
                                {"post_type", "page"},
                                {"post_modified_gmt", "2024-01-02 03:04:05"}}},
                              {"meta", nlohmann::json::array()},
                              {"terms", nlohmann::json::array()}};
    };
    server.setContentItems(nlohmann::json::array({payload("12", "About")}));

    const auto listing = send(signedCall("GET", "/content/?type=page&page=1&per_page=200")).json();
    // The listing turns the string ID into a number and post_modified_gmt into Unix seconds:
    // 2024-01-02 03:04:05 UTC gives 1704164645.
    EXPECT_EQ(listing["items"][0], (nlohmann::json{{"id", 12},
                                                   {"title", "About"},
                                                   {"slug", "about"},
                                                   {"status", "publish"},
                                                   {"type", "page"},
                                                   {"modified_gmt", 1704164645}}));
    // A stored item is returned exactly as it was set; an unknown ID gets 404.
    EXPECT_EQ(send(signedCall("GET", "/content/item/?id=12")).json(), payload("12", "About"));
    EXPECT_EQ(send(signedCall("GET", "/content/item/?id=13")).status, 404);

    // A push with backup on updates the stored item, reports the previous title, and returns a
    // backup ID.
    const std::string push = nlohmann::json{{"payload", payload("12", "About us")}, {"backup", true}}.dump();
    const auto answer = send(signedCall("POST", "/content/item/", push)).json();
    EXPECT_EQ(answer["action"], "updated");
    EXPECT_EQ(answer["previous"]["title"], "About");
    EXPECT_TRUE(answer.contains("backup_id"));
    EXPECT_EQ(server.contentItems()["12"]["post"]["post_title"], "About us");

    auto numericId = payload("12", "x");
    // A numeric ID where a string is expected is refused with 400.
    numericId["post"]["ID"] = 12;
    const std::string refused = nlohmann::json{{"payload", numericId}, {"backup", false}}.dump();
    EXPECT_EQ(send(signedCall("POST", "/content/item/", refused)).status, 400);
}

TEST(FakePluginServerOptionsTest, ServesUnderAPrefixAndOverHttps) {
    FakePluginOptions options;
    options.prefix = "/blog";
    options.https = true;
    FakePluginServer server(options);
    const auto signedGet = [&](const std::string& remote) {
        Call call;
        call.url = remote + "/wp-json/qvrn/v1/verify/";
        call.headers = sign(server.apiKey(), "", false, now(), makeUuid());
        return call;
    };
    // remoteUrl is the plain HTTP address with the prefix appended; the REST API sits beneath it.
    EXPECT_EQ(server.remoteUrl(), "http://127.0.0.1:" + std::to_string(server.httpPort()) + "/blog");
    EXPECT_EQ(send(signedGet(server.remoteUrl())).status, 200);
    // Without the prefix the route does not exist.
    EXPECT_EQ(send(signedGet("http://127.0.0.1:" + std::to_string(server.httpPort()))).status, 404);

    Call trusting = signedGet(server.httpsRemoteUrl());
    // Verification is turned off for the self-signed certificate; site_url then reports the HTTPS
    // address.
    trusting.verifyTls = false;
    const Reply reply = send(trusting);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["site_url"], server.httpsRemoteUrl());

    EXPECT_EQ(send(signedGet(server.httpsRemoteUrl())).status, 0);  // self-signed: refused
    // The server notes the broken handshake on its own thread, a moment after the client gives up.
    const auto deadline = std::chrono::steady_clock::now() + test::patience;
    // Polls every 10 ms until an error shows up or test::patience runs out, so a slow machine gets
    // time and a fast one does not wait.
    while (server.tlsErrors().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Exactly one handshake failure is recorded, the one from the refused call above.
    EXPECT_EQ(server.tlsErrors().size(), 1u);
}

}  // namespace
}  // namespace qvrn::test
