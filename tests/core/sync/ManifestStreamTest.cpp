#include "platform/AtomicFile.h"
#include "platform/StrictJson.h"
#include "support/FakePluginServer.h"
#include "support/TestFolder.h"
#include "sync/ManifestStreamReader.h"
#include "sync/SyncClient.h"

#include "PeakHeap.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qvrn {
namespace {

using test::FakePluginServer;

std::optional<ManifestResponse> readDocument(const std::string& text) {
    try {
        return ManifestResponse::fromJson(parseJson(text, "ManifestResponse"));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

std::optional<ManifestResponse> readStream(const test::TestFolder& folder, const std::string& text,
                                           std::string* message = nullptr) {
    const auto file = folder / "manifest.json";
    writeFileAtomically(file, text);
    try {
        return ManifestStreamReader::read(file);
    } catch (const JsonDecodeError& error) {
        if (message != nullptr) *message = error.what();
        return std::nullopt;
    }
}

TEST(ManifestStream, ReadsWhatTheDocumentFormReads) {
    const test::TestFolder folder{"manifest-stream"};
    const std::string entry = R"({"path":"themes/a.css","hash":"sha256:00","size":3,"modified":1700000000})";
    const std::vector<std::string> texts = {
        R"({"files":[],"total_size":0,"count":0})",
        R"({"files":[)" + entry + "," + entry + R"(],"total_size":6,"count":2})",
        R"({"count":1,"total_size":3,"files":[)" + entry + "]}",
        R"({"files":[{"path":"a","hash":"h","size":1.0,"modified":-5,"extra":{"x":[1,{"y":null}]}}],)"
        R"("total_size":1,"count":1,"other":[{"files":[]}],"more":{"files":7}})",
        R"({"files":[{"path":"a","hash":"h","size":1}],"total_size":1,"count":1})",
        R"({"files":[{"path":"a","size":1,"modified":1}],"total_size":1,"count":1})",
        R"({"files":["a"],"total_size":1,"count":1})",
        R"({"files":[[]],"total_size":1,"count":1})",
        R"({"files":[{"path":"a","hash":"h","size":-1,"modified":1}],"total_size":0,"count":1})",
        R"({"files":[{"path":"a","hash":"h","size":1.5,"modified":1}],"total_size":0,"count":1})",
        R"({"files":{},"total_size":0,"count":0})",
        R"({"files":null,"total_size":0,"count":0})",
        R"({"total_size":0,"count":0})",
        R"({"files":[],"total_size":0})",
        R"({"files":[],"total_size":"0","count":0})",
        R"({"files":[],"total_size":0,"count":null})",
        R"({"files":[],"total_size":1e999,"count":0})",
        R"({"files":[],"total_size":0,"count":0} x)",
        R"({"files":[],"total_size":0,"count":0)",
        R"([{"files":[],"total_size":0,"count":0}])",
        R"("files")",
        "",
        "{\"files\":[{\"path\":\"\xff\",\"hash\":\"h\",\"size\":1,\"modified\":1}],\"total_size\":1,\"count\":1}",
        // A repeated key counts with its last value.
        R"({"files":7,"files":[],"total_size":0,"count":0})",
        R"({"files":[],"files":7,"total_size":0,"count":0})",
        R"({"files":["bad"],"files":[],"total_size":0,"count":0})",
        R"({"files":[],"files":["bad"],"total_size":0,"count":0})",
        R"({"files":[],"total_size":"x","total_size":0,"count":0})",
    };
    for (const std::string& text : texts) {
        const auto document = readDocument(text);
        const auto stream = readStream(folder, text);
        ASSERT_EQ(stream.has_value(), document.has_value()) << text;
        if (document) {
            EXPECT_EQ(stream->toJson(), document->toJson()) << text;
        }
    }
    std::string message;
    readStream(folder, R"({"files":[)" + entry + R"(,{"path":"b","hash":"h","size":1}],"total_size":2,"count":2})",
               &message);
    EXPECT_EQ(message, "ManifestResponse.files[1]: key 'modified': missing or null");
}

TEST(ManifestStream, AManifestOfManyFilesCostsAboutItsRecords) {
    // Parsed as a document, 100,000 entries took about six times their text.
    std::string text = R"({"files":[)";
    const std::size_t count = 100'000;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += R"({"path":"uploads/2024/05/a-photo-of-the-garden-)" + std::to_string(i) +
                R"(.jpg","hash":"sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
                R"("size":123456,"modified":1700000000})";
    }
    text += R"(],"total_size":12345600000,"count":100000})";

    FakePluginServer server;
    server.injectFault("/manifest", test::fault::rawBody(text, "application/json"));
    SyncClientOptions options;
    options.diagnostics = [](const std::string&) {};
    const SyncClient client(server.remoteUrl(), server.apiKey(), std::move(options));
    std::size_t added = 0;
    std::size_t files = 0;
    {
        const test::PeakHeap peak;
        files = client.fetchManifest("all").files.size();
        added = peak.added();
    }
    EXPECT_EQ(files, count);
    EXPECT_LT(added, 2 * text.size()) << added << " for " << text.size() << " bytes of text";
}

}  // namespace
}  // namespace qvrn
