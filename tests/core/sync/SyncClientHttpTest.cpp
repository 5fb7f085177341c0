/*
 * Exercises SyncClient's HTTP layer against a FakePluginServer with injected faults. It covers
 * gzip-encoded answers being asked for and decoded, and requests and uploads resent with a fresh
 * signature after a reused connection is dropped. It also covers downloads that are refused once
 * their decoded bytes would exceed the disk room the client computes. The helpers build a client
 * with silenced diagnostics and a replaceable free-space source. They count entries in the private
 * temp folder so a test can show a refused download leaves nothing behind, and they gzip a string
 * through temporary files so fault answers carry real compressed bytes.
 */
#include "CaptureSyncError.h"
#include "platform/Crypto.h"
#include "platform/DiskSpaceError.h"
#include "platform/Gzip.h"
#include "platform/TempFiles.h"
#include "support/FakePluginServer.h"
#include "support/TestFolder.h"
#include "sync/SyncClient.h"
#include "transfer/BundleWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace qvrn {
namespace {

using test::FakePluginServer;
namespace fault = test::fault;

// Builds a client for the fake server's URL and key with diagnostics discarded; the free-space
// source defaults to the system one but can be swapped so a test decides how much disk room the
// client believes it has.
SyncClient makeClient(const FakePluginServer& server, FreeSpaceSource freeSpace = systemFreeSpaceSource()) {
    SyncClientOptions options;
    options.diagnostics = [](const std::string&) {};
    options.freeSpace = std::move(freeSpace);
    return SyncClient(server.remoteUrl(), server.apiKey(), std::move(options));
}

// Counts every entry in the private temp folder, not just downloads, so a before/after comparison
// catches any leftover file.
std::size_t tempFileCount() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(privateTempFolder()), std::filesystem::directory_iterator()));
}

// Compresses text by writing it to a file, running gzipStream between two descriptors at level 6,
// and reading the packed file back whole, so the result can serve as a raw fault answer body.
std::string gzipped(const std::string& text) {
    const test::TestFolder folder{"gzip"};
    const auto plain = folder.write("plain", text);
    const auto packed = folder / "packed.gz";
    const int in = ::open(plain.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(packed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    gzipStream(in, out, 6);
    ::close(in);
    ::close(out);
    std::string bytes;
    const int back = ::open(packed.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    // Reads in 4 KiB chunks until read returns 0 at end of file or a negative error, appending
    // only the bytes actually read.
    for (ssize_t n; (n = ::read(back, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(back);
    return bytes;
}

TEST(SyncClientHttp, CompressedAnswersAreAskedForAndDecoded) {
    // A server that compresses its JSON answers (as many do) left gzip bytes to decode.
    FakePluginServer server;
    const auto client = makeClient(server);
    // The fake answers with these raw gzip bytes plus a Content-Encoding header, so a count of 0
    // can only come from decompressing before parsing the JSON.
    nlohmann::json answer = fault::rawBytes(gzipped(R"({"files":[],"total_size":0,"count":0})"), "application/json");
    answer["headers"] = {{"Content-Encoding", "gzip"}};
    server.injectFault("/manifest", answer);
    EXPECT_EQ(client.fetchManifest("all").count, 0);
    const auto requests = server.requestsTo("/manifest");
    ASSERT_EQ(requests.size(), 1u);
    // The single logged request must also have advertised gzip in its Accept-Encoding header; the
    // header dump is printed on failure.
    EXPECT_NE(requests[0]["headers"].value("accept-encoding", "").find("gzip"), std::string::npos)
        << requests[0]["headers"].dump();
}

TEST(SyncClientHttp, ARequestSentAgainAfterADroppedConnectionIsSignedAgain) {
    FakePluginServer server;
    const auto client = makeClient(server);
    client.request("GET", "/verify");  // leaves a connection open for reuse
    server.injectFault("/verify", fault::drop());
    // The drop forces a resend, so the log holds three entries: the first call, the dropped
    // attempt and its retry.
    client.request("GET", "/verify");
    const auto requests = server.requestsTo("/verify");
    ASSERT_EQ(requests.size(), 3u) << requests.dump();
    // Reusing the dropped attempt's nonce would look like a replay, so the retry must carry a
    // different nonce and still pass the server's auth check.
    EXPECT_NE(requests[1]["headers"]["x-qvrn-nonce"], requests[2]["headers"]["x-qvrn-nonce"]);
    EXPECT_EQ(requests[2]["auth"], "ok");
}

TEST(SyncClientHttp, DownloadsToAFileStopWhereTheDiskWouldFillCountingDecodedBytes) {
    // The free space less its margin leaves room for 1 MiB.
    constexpr std::uint64_t room = std::uint64_t{1} << 20;
    // Reports 64 MiB above room as free, so the assertions on error.room() hold only if the client
    // keeps back a 64 MiB margin.
    const auto freeSpace = [](const std::filesystem::path&) { return (std::uint64_t{64} << 20) + room; };
    // 4 MiB of zeros gzips to a small body but decodes to four times the room, so only a limit on
    // decoded bytes refuses it.
    const std::string zeros(4 << 20, '\0');
    const auto encoded = [](const std::string& bytes) {
        nlohmann::json answer = fault::rawBytes(gzipped(bytes), "application/octet-stream");
        answer["headers"] = {{"Content-Encoding", "gzip"}};
        return answer;
    };
    struct Case {
        const char* name;
        const char* route;
        nlohmann::json answer;
        bool fits;
    };
    // Cases straddle the 1 MiB boundary: room + 1 plain bytes must be refused, while exactly room
    // bytes, plain or after decoding, must fit.
    const Case cases[] = {
        {"a small gzip answer that decodes past the room", "/database", encoded(zeros), false},
        {"the same for a bundle", "/files/archive/pull", encoded(zeros), false},
        {"a plain answer one byte over", "/database", fault::rawBytes(std::string(room + 1, 'x'), "text/plain"), false},
        {"a plain answer that just fits", "/database", fault::rawBytes(std::string(room, 'x'), "text/plain"), true},
        {"a gzip answer that decodes to just fit", "/database", encoded(std::string(room, 'y')), true},
    };
    FakePluginServer server;
    const auto client = makeClient(server, freeSpace);
    const auto before = tempFileCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.injectFault(c.route, c.answer);
        const auto download = [&] {
            // Only the /database route uses the database export; every other route goes through
            // the archive pull.
            return std::string(c.route) == "/database" ? client.exportDatabaseToFile("all")
                                                       : client.pullArchive({"a"}, false);
        };
        if (c.fits) {
            // A fitting download must produce a file of exactly room bytes, which for the gzip
            // case is its decoded size.
            const ScopedTempPath pulled(download());
            EXPECT_EQ(std::filesystem::file_size(pulled.path()), room);
            continue;
        }
        try {
            download();
            ADD_FAILURE() << "downloaded";
        } catch (const DiskSpaceError& error) {
            // A refusal must name the download step, the private temp folder it was writing to,
            // and the 1 MiB room it computed.
            EXPECT_EQ(error.step(), DiskSpaceError::Step::download);
            EXPECT_EQ(error.folder(), privateTempFolder());
            EXPECT_EQ(error.room(), room);
        }
        // A refused download must leave no partial file in the temp folder.
        EXPECT_EQ(tempFileCount(), before);
    }
}

TEST(SyncClientHttp, AnUploadSentAgainAfterADroppedConnectionIsSentWholeAndSignedAgain) {
    const test::TestFolder folder{"upload"};
    // Both uploads are read from files on disk, so the server's recorded body hash can be compared
    // with the whole source file.
    const auto dump = folder.write("dump.sql.gz", gzipped(std::string(300000, 'u')));
    const auto content = folder.write("big.txt", std::string(300000, 'b'));
    const auto bundle = folder / "upload.bundle";
    // The bundle holds one entry, which the server reports back as applied: 1.
    BundleWriter writer(bundle, true);
    writer.add("uploads/big.txt", content);
    writer.close();

    FakePluginServer server;
    const auto client = makeClient(server);
    struct Case {
        const char* route;
        std::filesystem::path file;
        std::function<void()> upload;
    };
    const Case cases[] = {
        {"/database", dump, [&] { client.importDatabaseFromFile(dump, false); }},
        {"/files/archive", bundle, [&] { EXPECT_EQ(client.uploadArchive(bundle, false).applied, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        // Reset between cases so the log counted below holds only this case's requests.
        server.reset();
        client.request("GET", "/verify");  // leaves a connection open for reuse
        // Drop one POST to the route; the earlier GET keeps a connection that the upload then
        // reuses.
        server.injectFault(c.route, fault::drop(), 1, "POST");
        c.upload();
        const auto requests = server.requestsTo(c.route);
        ASSERT_EQ(requests.size(), 2u) << requests.dump();
        EXPECT_NE(requests[0]["headers"]["x-qvrn-nonce"], requests[1]["headers"]["x-qvrn-nonce"]);
        EXPECT_EQ(requests[1]["auth"], "ok");
        // The retried body must hash to the whole source file, so a resend that resumed mid-stream
        // or sent an empty body fails here.
        EXPECT_EQ(requests[1]["body_sha256"], sha256HexOfFile(c.file));
    }
}

}  // namespace
}  // namespace qvrn
