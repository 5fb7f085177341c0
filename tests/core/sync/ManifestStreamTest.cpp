/*
 * Checks that ManifestStreamReader, which reads a manifest from a file, accepts and refuses the
 * same texts as parsing the whole text with parseJson and ManifestResponse::fromJson, with equal
 * results and equal messages. Each case is written to one file in a per-test folder and read both
 * ways. Further tests bound the stream reader's memory with PeakHeap: deep nesting, unread members
 * and oversized values must pass or fail while the heap grows by less than a fixed amount. A large
 * manifest fetched through SyncClient from a FakePluginServer must cost less than twice its text.
 */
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

// Whole-text form: nullopt when parsing or decoding throws JsonDecodeError. Any other exception
// escapes and fails the test.
std::optional<ManifestResponse> readDocument(const std::string& text) {
    try {
        return ManifestResponse::fromJson(parseJson(text, "ManifestResponse"));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

// Stream form of the same read. Every call rewrites the same manifest.json, so a case never sees
// the previous case's bytes. The error text goes to message when one is given.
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
    // The cases cover valid answers, member order, unknown members, missing or mistyped fields,
    // negative or fractional sizes, repeated keys, trailing or cut-off text, non-object roots,
    // empty input and a byte that is not valid UTF-8.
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
    // Only agreement is asserted. Whether a text is accepted is left to the document form, and
    // when it is accepted, both results must serialize the same way.
    for (const std::string& text : texts) {
        const auto document = readDocument(text);
        const auto stream = readStream(folder, text);
        ASSERT_EQ(stream.has_value(), document.has_value()) << text;
        if (document) {
            EXPECT_EQ(stream->toJson(), document->toJson()) << text;
        }
    }
    // The second entry lacks modified, so the message must name both its index, files[1], and the
    // key.
    std::string message;
    readStream(folder, R"({"files":[)" + entry + R"(,{"path":"b","hash":"h","size":1}],"total_size":2,"count":2})",
               &message);
    EXPECT_EQ(message, "ManifestResponse.files[1]: key 'modified': missing or null");
}

// Worked: nested(2) is [[]], an array two levels deep with nothing inside.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(ManifestStream, RefusesNestingDeeperThanTheDocumentFormDoes) {
    const test::TestFolder folder{"manifest-depth"};
    // With three levels already used, nested(depth - 3) at x reaches the limit exactly, and
    // nested(depth - 2) passes it by one.
    const std::string head = R"({"files":[{"path":"a","hash":"h","size":1,"modified":1,"x":)";
    const std::string tail = R"(}],"total_size":1,"count":1})";
    // The expected message below spells the limit as 128, so it must agree with maxJsonDepth.
    const auto depth = static_cast<std::size_t>(maxJsonDepth);
    struct Case {
        std::string text;
        bool accepted;
    };
    // The answer object is one level, "files" another, an entry a third.
    const std::vector<Case> cases = {
        {R"({"files":[],"total_size":0,"count":0,"x":)" + nested(depth - 1) + "}", true},
        {R"({"files":[],"total_size":0,"count":0,"x":)" + nested(depth) + "}", false},
        {R"({"x":)" + nested(depth) + R"(,"files":[],"total_size":0,"count":0})", false},
        {head + nested(depth - 3) + tail, true},
        {head + nested(depth - 2) + tail, false},
        {R"({"files":[],"total_size":0,"count":)" + nested(depth) + "}", false},
    };
    // Each case runs through parseJson alone and through the stream reader. Both must accept or
    // refuse together, and a refusal must carry the same depth message from both. This holds even
    // where the deep value comes before the required members, or stands in place of count, whose
    // type would otherwise be wrong.
    for (const Case& c : cases) {
        std::string documentMessage;
        try {
            parseJson(c.text, "ManifestResponse");
        } catch (const JsonDecodeError& error) {
            documentMessage = error.what();
        }
        std::string streamMessage;
        const auto stream = readStream(folder, c.text, &streamMessage);
        EXPECT_EQ(stream.has_value(), c.accepted) << streamMessage;
        EXPECT_EQ(documentMessage.empty(), c.accepted) << documentMessage;
        if (!c.accepted) {
            EXPECT_EQ(streamMessage, "ManifestResponse: nested deeper than 128 levels");
            EXPECT_EQ(documentMessage, streamMessage);
        }
    }
}

TEST(ManifestStream, AHostileAnswerCostsLittleMemory) {
    const test::TestFolder folder{"manifest-hostile"};
    const std::string valid = R"("files":[],"total_size":0,"count":0)";
    std::string many = "[";
    // Two million zeros make about 4 MB of text, far over the 1 MiB value limit.
    for (int i = 0; i < 2'000'000; ++i) many += i == 0 ? "0" : ",0";
    many += "]";
    const std::string entry = R"({"files":[{"path":"a","hash":"h","size":1,"modified":1,"x":)";
    struct Case {
        std::string text;
        std::string message;  // empty: read as a valid answer
    };
    // Worked: 1,300,000 levels is about ten thousand times the 128-level limit. The 1 MiB limits
    // are 1 << 20 bytes, so a path of (1 << 20) + 1 letters is one byte over.
    const std::vector<Case> cases = {
        // Nesting ten thousand times deeper than allowed stops at the limit.
        {"{" + valid + R"(,"x":)" + nested(1'300'000) + "}", "ManifestResponse: nested deeper than 128 levels"},
        // A member nothing reads is never held.
        {"{" + valid + R"(,"x":)" + many + "}", ""},
        // A kept value may not grow past a fixed size.
        {entry + many + R"(}],"total_size":1,"count":1})", "ManifestResponse: a value larger than 1048576 bytes"},
        {R"({"files":[{"path":")" + std::string((1 << 20) + 1, 'a') +
             R"(","hash":"h","size":1,"modified":1}],)"
             R"("total_size":1,"count":1})",
         "ManifestResponse: a string longer than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        const auto file = folder / "manifest.json";
        writeFileAtomically(file, c.text);
        std::string message;
        // Constructed after the case text exists and the file is written, so neither counts.
        // added() then covers only the read's own peak.
        const test::PeakHeap peak;
        try {
            ManifestStreamReader::read(file);
        } catch (const JsonDecodeError& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.message);
        // 8 << 20 bytes is 8 MiB, about twice the 4 MB text of the largest cases.
        EXPECT_LT(peak.added(), std::size_t{8} << 20) << c.message;
    }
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
    // total_size is 100,000 × 123,456 = 12,345,600,000, past the 32-bit range.
    text += R"(],"total_size":12345600000,"count":100000})";

    FakePluginServer server;
    // Injected as the raw /manifest body, so the client reads exactly this text.
    server.injectFault("/manifest", test::fault::rawBody(text, "application/json"));
    SyncClientOptions options;
    options.diagnostics = [](const std::string&) {};
    const SyncClient client(server.remoteUrl(), server.apiKey(), std::move(options));
    std::size_t added = 0;
    std::size_t files = 0;
    {
        // The block ends the PeakHeap before the assertions. The peak includes the returned
        // ManifestResponse, which lives until the end of the full expression that takes its size.
        const test::PeakHeap peak;
        files = client.fetchManifest("all").files.size();
        added = peak.added();
    }
    EXPECT_EQ(files, count);
    EXPECT_LT(added, 2 * text.size()) << added << " for " << text.size() << " bytes of text";
}

}  // namespace
}  // namespace qvrn
