/*
 * Runs table-driven checks that the site-sync response records decode only strictly typed JSON and
 * otherwise throw JsonDecodeError. Each record's fromJson is wrapped in a type-erased Reader, so
 * that one table can mix record types. runTable parses each row and expects either no exception or
 * exactly JsonDecodeError. Further tests check VerifyResponse's optional fields, supportsArchive
 * and round trip, the element path named in a decode error, and the ordered file scopes of
 * SyncScope.
 */
#include "platform/StrictJson.h"
#include "sync/ArchiveApplyResponse.h"
#include "sync/DatabaseImportResponse.h"
#include "sync/FileChunkResponse.h"
#include "sync/FinalizeResponse.h"
#include "sync/ManifestResponse.h"
#include "sync/SyncScope.h"
#include "sync/VerifyResponse.h"

#include <gtest/gtest.h>

#include <functional>

namespace qvrn {
namespace {

using Reader = std::function<void(const nlohmann::json&)>;

// Erases the record type and discards the decoded value, leaving only whether fromJson throws.
template <class Record>
Reader readerOf() {
    return [](const nlohmann::json& json) { Record::fromJson(json); };
}

// name and json are borrowed C strings and must outlive the runTable call that reads them.
struct Case {
    const char* name;
    Reader read;
    const char* json;
    bool accepted;
};

// Row texts must be valid JSON. A parse error here escapes the loop and ends the whole test
// instead of counting as a refusal.
void runTable(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // The trace attaches the row name and text to any failure inside this iteration.
        SCOPED_TRACE(std::string(c.name) + ": " + c.json);
        const auto json = nlohmann::json::parse(c.json);
        if (c.accepted) {
            EXPECT_NO_THROW(c.read(json));
        } else {
            // The row passes only if the exception is JsonDecodeError or derives from it; any
            // other exception type fails it.
            EXPECT_THROW(c.read(json), JsonDecodeError);
        }
    }
}

// The four keys without which a verify answer is refused.
constexpr const char* verifyMinimal =
    R"({"status":"ok","wp_version":"6.5","site_url":"https://r.example","plugin_version":"1.2"})";

// Drops the closing brace and appends the extra keys. For example, verifyWith("\"x\":1") gives the
// minimal object ending in "plugin_version":"1.2","x":1}. A repeated key such as wp_version ends
// up holding the appended value, which is how the "null required" row is built.
std::string verifyWith(const std::string& extra) {
    std::string json = verifyMinimal;
    json.pop_back();
    return json + "," + extra + "}";
}

TEST(WireModel, VerifyResponseReading) {
    const auto verify = readerOf<VerifyResponse>();
    // The texts live in this vector for the whole test, so the c_str() pointers in the table below
    // stay valid.
    const std::vector<std::string> texts = {
        verifyWith(R"("capabilities":{})"),
        verifyWith(R"("capabilities":[])"),
        verifyWith(R"("capabilities":{"archive":1})"),
        verifyWith(R"("max_upload":null)"),
        verifyWith(R"("max_upload":"1048576")"),
        verifyWith(R"("max_upload":-1)"),
        verifyWith(R"("max_upload":1.5)"),
        verifyWith(R"("php_version":8.2)"),
        verifyWith(R"("extra":{"anything":[1,2]})"),
        verifyWith(R"("wp_version":null)"),
        R"({"status":"ok","wp_version":"6.5","site_url":"x"})",
        R"([])",
        R"("ok")",
        verifyWith(R"("bundle_version":1,"max_batch_bytes":0,"max_upload":9223372036854775807)"),
        verifyWith(R"("max_batch_bytes":9223372036854775808)"),
    };
    // Absent or null optionals, unknown keys, a negative limit, a zero batch size and INT64_MAX
    // are all accepted. Integers given as text, fractions, numbers where text is expected,
    // capabilities given as an array, and 2^63 are all refused.
    runTable({
        {"minimal", verify, verifyMinimal, true},
        {"empty capabilities", verify, texts[0].c_str(), true},
        {"capabilities as array", verify, texts[1].c_str(), false},
        {"capability as number", verify, texts[2].c_str(), false},
        {"null optional", verify, texts[3].c_str(), true},
        {"digits as text", verify, texts[4].c_str(), false},
        {"negative limit (gives the floors)", verify, texts[5].c_str(), true},
        {"fractional integer", verify, texts[6].c_str(), false},
        {"number for text", verify, texts[7].c_str(), false},
        {"unknown keys", verify, texts[8].c_str(), true},
        {"null required", verify, texts[9].c_str(), false},
        {"missing required", verify, texts[10].c_str(), false},
        {"array at top", verify, texts[11].c_str(), false},
        {"string at top", verify, texts[12].c_str(), false},
        {"all optionals", verify, texts[13].c_str(), true},
        {"beyond 64 bits", verify, texts[14].c_str(), false},
    });
}

TEST(WireModel, VerifyResponseOptionalsAndArchiveSupport) {
    const auto minimal = VerifyResponse::fromJson(nlohmann::json::parse(verifyMinimal));
    EXPECT_EQ(minimal.wp_version, "6.5");
    // The minimal answer leaves every optional field empty.
    EXPECT_FALSE(minimal.php_version || minimal.max_upload || minimal.capabilities || minimal.bundle_version ||
                 minimal.max_batch_bytes);
    EXPECT_FALSE(minimal.supportsArchive());

    // supportsArchive is true only when capabilities has an exact-case "archive" key set to true.
    // Other capability keys do not matter.
    const std::pair<const char*, bool> cases[] = {
        {R"("capabilities":{})", false},
        {R"("capabilities":{"archive":false})", false},
        {R"("capabilities":{"archive":true,"chunks":true})", true},
        {R"("capabilities":{"Archive":true})", false},
    };
    for (const auto& [extra, supported] : cases) {
        EXPECT_EQ(VerifyResponse::fromJson(nlohmann::json::parse(verifyWith(extra))).supportsArchive(), supported)
            << extra;
    }
    const auto full = VerifyResponse::fromJson(
        nlohmann::json::parse(verifyWith(R"("php_version":"8.3","max_upload":1000,"capabilities":{"archive":true},)"
                                         R"("bundle_version":1,"max_batch_bytes":2000)")));
    // The full answer round-trips. The minimal one writes back exactly its four keys, so absent
    // optionals are omitted and not written as null.
    EXPECT_EQ(VerifyResponse::fromJson(full.toJson()).toJson(), full.toJson());
    EXPECT_EQ(minimal.toJson(), nlohmann::json::parse(verifyMinimal));
}

// Every manifest entry needs path, hash, a non-negative size and modified, and files must be an
// array. Chunk offsets must be non-negative integers. Finalize answers need verified and a failed
// list of strings. Finalize and archive answers are told apart by verified versus applied, each
// refusing the other's key.
TEST(WireModel, FileRecordsReading) {
    const auto manifest = readerOf<ManifestResponse>();
    const auto chunk = readerOf<FileChunkResponse>();
    const auto database = readerOf<DatabaseImportResponse>();
    const auto finalize = readerOf<FinalizeResponse>();
    const auto archive = readerOf<ArchiveApplyResponse>();
    runTable({
        {"empty manifest", manifest, R"({"files":[],"total_size":0,"count":0})", true},
        {"manifest entry", manifest,
         R"({"files":[{"path":"themes/a.css","hash":"sha256:00","size":3,"modified":1700000000}],"total_size":3,"count":1})",
         true},
        {"entry without modified", manifest,
         R"({"files":[{"path":"a","hash":"h","size":1,"modified":1},{"path":"b","hash":"h","size":1}],"total_size":2,"count":2})",
         false},
        {"entry without hash", manifest, R"({"files":[{"path":"a","size":1,"modified":1}],"total_size":1,"count":1})",
         false},
        {"entry not an object", manifest, R"({"files":["a"],"total_size":1,"count":1})", false},
        {"negative file size", manifest,
         R"({"files":[{"path":"a","hash":"h","size":-1,"modified":1}],"total_size":0,"count":1})", false},
        {"files as object", manifest, R"({"files":{},"total_size":0,"count":0})", false},
        {"chunk", chunk, R"({"data":"","path":"a","offset":0,"length":0,"total_size":0})", true},
        {"chunk negative offset", chunk, R"({"data":"","path":"a","offset":-4,"length":0,"total_size":0})", false},
        {"chunk length as text", chunk, R"({"data":"","path":"a","offset":0,"length":"4","total_size":4})", false},
        {"database only status", database, R"({"status":"ok"})", true},
        {"database null optionals", database, R"({"status":"ok","rows_affected":null,"backup_id":null})", true},
        {"database backup id as number", database, R"({"status":"ok","backup_id":7})", false},
        {"finalize", finalize, R"({"status":"ok","verified":2,"failed":[]})", true},
        {"finalize without failed", finalize, R"({"status":"ok","verified":2})", false},
        {"finalize failed holds a number", finalize, R"({"status":"ok","verified":2,"failed":["a",1]})", false},
        {"finalize with applied", finalize, R"({"status":"ok","applied":2,"failed":[]})", false},
        {"archive", archive, R"({"status":"ok","applied":2,"failed":["x"]})", true},
        {"archive with verified", archive, R"({"status":"ok","verified":2,"failed":[]})", false},
    });
    const auto database0 = DatabaseImportResponse::fromJson(nlohmann::json::parse(R"({"status":"ok"})"));
    // With only status present, both optional fields stay empty.
    EXPECT_FALSE(database0.rows_affected || database0.backup_id);
}

// The second manifest entry lacks modified. The error text must name both its array position and
// the missing key.
TEST(WireModel, DecodeErrorNamesTheFaultyElement) {
    try {
        ManifestResponse::fromJson(nlohmann::json::parse(
            R"({"files":[{"path":"a","hash":"h","size":1,"modified":1},{"path":"b","hash":"h","size":1}],"total_size":2,"count":2})"));
        // Reached only if the faulty manifest was accepted.
        FAIL() << "accepted";
    } catch (const JsonDecodeError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("files[1]"), std::string::npos) << text;
        EXPECT_NE(text.find("modified"), std::string::npos) << text;
    }
}

TEST(WireModel, SyncScopeFileScopes) {
    // In the aggregate, the first flag is database and the next three are themes, plugins and
    // uploads. So {false,true,false,true} lists themes and uploads in that fixed order. hasFiles
    // is true exactly when that list is non-empty.
    const std::tuple<SyncScope, std::vector<std::string>, bool> cases[] = {
        {SyncScope{}, {}, false},
        {SyncScope::databaseOnly, {}, false},
        {SyncScope{false, true, false, true}, {"themes", "uploads"}, true},
        {SyncScope::all, {"themes", "plugins", "uploads"}, true},
        {SyncScope{false, false, true, false}, {"plugins"}, true},
    };
    for (const auto& [scope, scopes, hasFiles] : cases) {
        EXPECT_EQ(scope.fileScopes(), scopes);
        EXPECT_EQ(scope.hasFiles(), hasFiles);
    }
    EXPECT_TRUE(SyncScope::all.database);
}

}  // namespace
}  // namespace qvrn
