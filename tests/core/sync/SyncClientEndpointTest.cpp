/*
 * Tests each SyncClient endpoint against a FakePluginServer: what the client sends, as seen in the
 * server's request log, and what it makes of the answers. The fixture builds a fresh server and a
 * client whose diagnostic lines are collected for inspection. onlyRequest fetches the single
 * logged request to a route and checks it passed the server's signature check. Cases cover
 * verification and its probe, manifests and chunks, database export and import, content listing
 * and items, file chunks, archives both ways, a malformed answer, and a site served from a
 * subfolder.
 */
#include "platform/Crypto.h"
#include "support/FakePluginServer.h"
#include "sync/SyncClient.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

namespace qvrn {
namespace {

using test::FakePluginServer;

// Reads the whole file in binary, for comparing downloads byte for byte.
std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Window bits 15 + 16 ask zlib for a gzip wrapper. The buffer is sized from deflateBound plus
// slack, so one Z_FINISH call writes everything and total_out gives the length.
std::string gzipText(std::string_view text) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

class SyncClientEndpoint : public ::testing::Test {
protected:
    // server is declared before client, so it is already constructed when the client takes its URL
    // and key here.
    SyncClientEndpoint() {
        SyncClientOptions options;
        options.diagnostics = [this](const std::string& line) { diagnostics.push_back(line); };
        client = std::make_unique<SyncClient>(server.remoteUrl(), server.apiKey(), std::move(options));
    }

    // The only request to the route, checked to have passed the signature check.
    nlohmann::json onlyRequest(std::string_view route) const {
        // With nothing logged, the count check fails and an empty object is returned.
        const auto log = server.requestsTo(route);
        EXPECT_EQ(log.size(), 1U) << log.dump(2);
        if (log.empty()) {
            return nlohmann::json::object();
        }
        EXPECT_EQ(log[0]["auth"], "ok") << log[0].dump(2);
        return log[0];
    }

    // Header names are matched as given, and the tests pass them in lowercase.
    static bool hasHeader(const nlohmann::json& entry, const std::string& name) {
        return entry["headers"].contains(name);
    }

    FakePluginServer server;
    std::vector<std::string> diagnostics;
    std::unique_ptr<SyncClient> client;
};

TEST_F(SyncClientEndpoint, VerifyProbesThenChecksAndWritesNoFormOfTheKey) {
    const auto response = client->verify();
    EXPECT_EQ(response.wp_version, "6.5.3");
    EXPECT_TRUE(response.supportsArchive());

    // verify() first sends the debug-headers probe and then the verify request, each with a
    // trailing slash on the route.
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[0]["route"], "/debug-headers/");
    EXPECT_EQ(log[1]["route"], "/verify/");
    EXPECT_EQ(log[1]["method"], "GET");
    // A GET with no body carries neither a content type nor a body hash header.
    EXPECT_FALSE(hasHeader(log[1], "content-type"));
    EXPECT_FALSE(hasHeader(log[1], "x-qvrn-body-sha256"));

    ASSERT_EQ(diagnostics.size(), 1U);
    const std::string& line = diagnostics[0];
    EXPECT_EQ(line.rfind("[QVRN Debug] Server received headers: ", 0), 0U) << line;
    EXPECT_NE(line.find("x-qvrn-timestamp"), std::string::npos) << line;
    // The logged line may name the headers, but it must not hold the key, its base64 form or the
    // request signature.
    for (const std::string& secret :
         {server.apiKey(), base64Encode(server.apiKey()), log[0]["headers"]["x-qvrn-signature"].get<std::string>()}) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST_F(SyncClientEndpoint, VerifySucceedsWhateverTheProbeGets) {
    // A 404 probe may log its message or nothing, an HTML answer logs nothing, and a dropped
    // connection logs one line. In every case verify still succeeds.
    server.injectFault("/debug-headers", test::fault::status(404, "No route"));
    EXPECT_NO_THROW(client->verify());
    EXPECT_TRUE(diagnostics.empty() || diagnostics[0].find("No route") != std::string::npos);

    diagnostics.clear();
    server.injectFault("/debug-headers", test::fault::rawBody("<html>hi</html>", "text/html"));
    EXPECT_NO_THROW(client->verify());
    EXPECT_TRUE(diagnostics.empty());

    diagnostics.clear();
    // Every time: libcurl quietly retries a request whose reused connection died.
    server.injectFault("/debug-headers", test::fault::drop(), -1);
    EXPECT_NO_THROW(client->verify());
    ASSERT_EQ(diagnostics.size(), 1U);
    EXPECT_EQ(diagnostics[0].rfind("[QVRN Debug] Could not reach debug endpoint: ", 0), 0U) << diagnostics[0];
}

TEST_F(SyncClientEndpoint, ManifestAndQueryValuesArriveIntact) {
    // A name with +, a space and a non-ASCII letter must survive both as a manifest path and as a
    // query value.
    server.putFile("uploads/a+b c é.txt", "hello");
    const auto manifest = client->fetchManifest("uploads");
    ASSERT_EQ(manifest.files.size(), 1U);
    EXPECT_EQ(manifest.files[0].path, "uploads/a+b c é.txt");
    // The manifest hash is the sha256: prefix followed by the hex digest of the content.
    EXPECT_EQ(manifest.files[0].hash, "sha256:" + sha256Hex("hello"));
    EXPECT_EQ(onlyRequest("/manifest")["query"], (nlohmann::json{{"scope", "uploads"}}));

    // Offset 1 and length 3 of hello give ell. The chunk arrives base64-encoded, and numeric query
    // values are sent as strings.
    const auto chunk = client->downloadChunk("uploads/a+b c é.txt", 1, 3);
    EXPECT_EQ(base64Decode(chunk.data), "ell");
    EXPECT_EQ(onlyRequest("/files/chunk")["query"],
              (nlohmann::json{{"path", "uploads/a+b c é.txt"}, {"offset", "1"}, {"length", "3"}}));
}

TEST_F(SyncClientEndpoint, DatabaseExportInMemoryAndToAFile) {
    server.setDump("-- dump\n");
    const std::string inMemory = client->exportDatabase("all");
    // The file form must hold the same bytes as the in-memory form and carry the qvrn-db-pull-
    // name prefix. The test removes the file afterwards.
    const auto file = client->exportDatabaseToFile("all");
    EXPECT_EQ(readBytes(file), inMemory);
    EXPECT_EQ(file.filename().string().rfind("qvrn-db-pull-", 0), 0U);
    std::filesystem::remove(file);
    const auto log = server.requestsTo("/database");
    ASSERT_EQ(log.size(), 2U);
    for (const auto& entry : log) {
        EXPECT_EQ(entry["method"], "GET");
        EXPECT_EQ(entry["query"], (nlohmann::json{{"tables", "all"}}));
        EXPECT_EQ(entry["auth"], "ok");
    }
}

TEST_F(SyncClientEndpoint, DatabaseImportIsSignedByItsHash) {
    // The body is gzip data. Its hash header is the plain hex digest of the body, with no sha256:
    // prefix, unlike manifest hashes.
    const std::string dump = gzipText("INSERT INTO t VALUES (1);\n");
    const auto response = client->importDatabase(dump, false);
    EXPECT_EQ(response.status, "ok");
    const auto entry = onlyRequest("/database");
    EXPECT_EQ(entry["method"], "POST");
    EXPECT_EQ(entry["query"], (nlohmann::json{{"backup", "false"}}));
    EXPECT_EQ(entry["content_type"], "application/gzip");
    EXPECT_EQ(entry["headers"]["x-qvrn-body-sha256"], sha256Hex(dump));

    const auto path = std::filesystem::path(server.stateFolder()) / "dump-upload.sql.gz";
    // The dump is written to the server's state folder and sent from there. The logged length and
    // body hash show the file's bytes arrived whole.
    writeBytes(path, dump);
    client->importDatabaseFromFile(path, true);
    const auto log = server.requestsTo("/database");
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[1]["auth"], "ok");
    // The backup flag goes in the query as the string true or false.
    EXPECT_EQ(log[1]["query"], (nlohmann::json{{"backup", "true"}}));
    EXPECT_EQ(log[1]["content_length"], dump.size());
    EXPECT_EQ(log[1]["body_sha256"], sha256Hex(dump));
}

TEST_F(SyncClientEndpoint, ContentListingSendsSearchOnlyWhenGiven) {
    client->fetchContentTypes();
    EXPECT_EQ(onlyRequest("/content/types")["query"], nlohmann::json::object());

    client->listContent("page", 1, 200);
    // An empty search string is sent as no search at all, so both queries equal plain. A given
    // search keeps its & inside the value.
    client->listContent("page", 1, 200, std::string());
    client->listContent("post", 2, 5, std::string("a&b"));
    const auto log = server.requestsTo("/content");
    ASSERT_EQ(log.size(), 3U);
    const nlohmann::json plain{{"type", "page"}, {"page", "1"}, {"per_page", "200"}};
    EXPECT_EQ(log[0]["query"], plain);
    EXPECT_EQ(log[1]["query"], plain);
    EXPECT_EQ(log[2]["query"], (nlohmann::json{{"type", "post"}, {"page", "2"}, {"per_page", "5"}, {"search", "a&b"}}));
}

TEST_F(SyncClientEndpoint, ContentItemFetchAndPush) {
    PostPayload payload;
    payload.site_url = "http://localhost:8080";
    // Quotes in the title check that post fields survive JSON in both directions.
    payload.post = {{"ID", "12"}, {"post_title", "Hello \"world\""}, {"post_type", "page"}};
    payload.meta = {{"_k", "v"}};
    server.setContentItems(nlohmann::json::array({payload.toJson()}));

    const auto fetched = client->fetchContentItem(12);
    EXPECT_EQ(fetched.post.at("post_title"), "Hello \"world\"");
    EXPECT_EQ(onlyRequest("/content/item")["query"], (nlohmann::json{{"id", "12"}}));

    // The push wraps the fetched payload with a JSON boolean backup flag, and a JSON body gets no
    // body hash header.
    const auto pushed = client->pushContentItem(fetched, true);
    EXPECT_EQ(pushed.status.empty(), false);
    const auto log = server.requestsTo("/content/item");
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[1]["method"], "POST");
    EXPECT_EQ(log[1]["auth"], "ok");
    EXPECT_EQ(log[1]["json"]["backup"], true);
    EXPECT_EQ(log[1]["json"]["payload"], payload.toJson());
    EXPECT_EQ(log[1]["content_type"], "application/json");
    EXPECT_FALSE(hasHeader(log[1], "x-qvrn-body-sha256"));

    server.clearRequests();
    // A negative id is still sent, as -5, and the server's refusal surfaces as SyncError.
    // clearRequests makes this the first logged request.
    EXPECT_THROW(client->fetchContentItem(-5), SyncError);
    EXPECT_EQ(server.requestsTo("/content/item")[0]["query"], (nlohmann::json{{"id", "-5"}}));
}

TEST_F(SyncClientEndpoint, ChunkUploadDeleteAndFinalize) {
    // An empty chunk still sends data as an empty string, with offset and total_size as JSON
    // integers.
    client->uploadChunk("uploads/new.txt", 0, 0, "sha256:" + sha256Hex(""), "");
    const auto chunk = onlyRequest("/files/chunk");
    EXPECT_EQ(chunk["method"], "POST");
    EXPECT_EQ(chunk["json"]["data"], "");
    EXPECT_TRUE(chunk["json"]["offset"].is_number_integer());
    EXPECT_TRUE(chunk["json"]["total_size"].is_number_integer());

    // These four bytes include a NUL and a byte that is not valid UTF-8, and they must arrive
    // unchanged. The explicit length keeps the NUL.
    client->uploadChunk("uploads/new.txt", 0, 4, "sha256:" + sha256Hex("\x01\x02\xff\x00"),
                        std::string_view("\x01\x02\xff\x00", 4));
    EXPECT_EQ(server.readFile("uploads/new.txt"), std::string("\x01\x02\xff\x00", 4));

    const auto finalized = client->finalizeFiles(
        {{{"path", "uploads/new.txt"}, {"expected_hash", "sha256:" + sha256Hex(std::string("\x01\x02\xff\x00", 4))}}});
    EXPECT_EQ(finalized.verified, 1);
    EXPECT_TRUE(finalized.failed.empty());

    // DELETE sends the path in the query with no body and no content type, and the file is gone
    // afterwards.
    client->deleteFile("uploads/new.txt");
    const auto deletion = onlyRequest("/files");
    EXPECT_EQ(deletion["method"], "DELETE");
    EXPECT_EQ(deletion["query"], (nlohmann::json{{"path", "uploads/new.txt"}}));
    EXPECT_FALSE(hasHeader(deletion, "content-type"));
    EXPECT_EQ(deletion["body_length"], 0);
    EXPECT_FALSE(server.readFile("uploads/new.txt"));
}

TEST_F(SyncClientEndpoint, ArchiveUploadStreamsTheFileWithItsHash) {
    const auto path = server.stateFolder() / "upload.bundle";
    std::string bytes = "QVRNBND1";
    bytes.append(std::size_t{3} << 20, 'x');  // larger than any single socket write
    writeBytes(path, bytes);
    try {
        client->uploadArchive(path, true);
    } catch (const SyncError&) {
        // The fake may refuse the bytes as a bundle; the request as sent is what counts here.
    }
    const auto entry = onlyRequest("/files/archive");
    // Sent with a Content-Length rather than chunked, with a hash header equal to the hash of the
    // whole file. The hash must therefore be known before the body goes out.
    EXPECT_EQ(entry["content_type"], "application/x-qvrn-bundle+gzip");
    EXPECT_EQ(entry["content_length"], bytes.size());
    EXPECT_EQ(entry["chunked"], false);
    EXPECT_EQ(entry["body_sha256"], sha256Hex(bytes));
    EXPECT_EQ(entry["headers"]["x-qvrn-body-sha256"], sha256Hex(bytes));

    server.clearRequests();
    // A nonexistent file fails with std::system_error before any request goes out.
    EXPECT_THROW(client->uploadArchive(server.stateFolder() / "missing.bundle", false), std::system_error);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SyncClientEndpoint, ArchivePullGivesANewFileEachTime) {
    server.putFile("themes/t/style.css", "body{}");
    // Each pull writes a new file: here one for a single path, and one with an empty path list and
    // deflate set.
    const auto first = client->pullArchive({"themes/t/style.css"}, false);
    const auto second = client->pullArchive({}, true);
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));
    EXPECT_EQ(readBytes(first).substr(0, 8), "QVRNBND1");
    // Pulled files begin with the bundle header, are not group-readable and are named
    // qvrn-pull-….bundle. The test removes both.
    EXPECT_EQ((std::filesystem::status(first).permissions() & std::filesystem::perms::group_read),
              std::filesystem::perms::none);
    const auto name = first.filename().string();
    EXPECT_EQ(name.rfind("qvrn-pull-", 0), 0U);
    EXPECT_EQ(name.substr(name.size() - 7), ".bundle");

    const auto log = server.requestsTo("/files/archive/pull");
    ASSERT_EQ(log.size(), 2U);
    // The empty path list is sent as an empty JSON array rather than left out.
    EXPECT_EQ(log[1]["json"], (nlohmann::json{{"paths", nlohmann::json::array()}, {"deflate", true}}));
    EXPECT_EQ(log[1]["content_type"], "application/json");
    EXPECT_FALSE(hasHeader(log[1], "x-qvrn-body-sha256"));
    std::filesystem::remove(first);
    std::filesystem::remove(second);
}

TEST_F(SyncClientEndpoint, AnAnswerWithoutARequiredKeyFailsAsDecoding) {
    // The fault removes hash from the first manifest entry, so the error is reported as
    // decodingFailed with its fixed prefix.
    server.injectFault("/manifest", test::fault::mutate({}, {"files.0.hash"}));
    server.putFile("themes/a.css", "a");
    try {
        client->fetchManifest("themes");
        FAIL() << "accepted";
    } catch (const SyncError& error) {
        EXPECT_EQ(error.errorCase(), SyncError::Case::decodingFailed);
        EXPECT_EQ(std::string(error.what()).rfind("Failed to decode response: ", 0), 0U);
    }
}

}  // namespace
}  // namespace qvrn

namespace qvrn {
namespace {

// The prefix makes the fake serve the site under /blog. A suffix of no slash, one slash or three
// slashes must reach the same verify path.
TEST(SyncClientSubfolder, ASiteInASubfolderIsReachedWithOrWithoutTrailingSlashes) {
    test::FakePluginOptions options;
    options.prefix = "/blog";
    options.secondHost = false;
    test::FakePluginServer server(options);
    for (const std::string suffix : {"", "/", "///"}) {
        SCOPED_TRACE(suffix);
        SyncClientOptions clientOptions;
        clientOptions.diagnostics = [](const std::string&) {};
        const SyncClient client(server.remoteUrl() + suffix, server.apiKey(), std::move(clientOptions));
        EXPECT_NO_THROW(client.verify());
    }
    for (const auto& entry : server.requestsTo("/verify")) {
        // Trailing slashes on the site URL collapse before the API path is added.
        EXPECT_EQ(entry["path"], "/blog/wp-json/qvrn/v1/verify/");
    }
}

}  // namespace
}  // namespace qvrn
