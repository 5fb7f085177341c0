#include "content/LocalContentError.h"
#include "support/TestFolder.h"
#include "sync/ManifestStreamReader.h"
#include "sync/OperationCancelled.h"
#include "transfer/CompressionError.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

namespace qvrn {
namespace {

// A fault of this machine, or a stop the user asked for, never reads as the remote's: the
// words the remote's failures begin with would send the user looking at the wrong site.
TEST(LocalFaultTexts, NameTheLocalStepNotTheRemote) {
    struct Case {
        std::string shown;
        std::string expected;
    };
    const std::vector<Case> cases{
        {OperationCancelled().what(), "Operation cancelled"},
        {CompressionError::gzipFailed("incorrect header check").what(), "Compression failed: incorrect header check"},
        {CompressionError::outputNotOpened("/tmp/out.gz").what(), "Could not open /tmp/out.gz for gzip output"},
        {CompressionError::dumpNotCompressed().what(), "Failed to compress SQL dump"},
        {LocalContentError::postsTableMissing().what(), "Could not locate the posts table in the local database."},
        {LocalContentError::itemMissing(42).what(), "No local content item with ID 42."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shown, c.expected);
        EXPECT_EQ(c.shown.find("Connection failed"), std::string::npos) << c.shown;
        EXPECT_EQ(c.shown.find("Failed to decode response"), std::string::npos) << c.shown;
    }
}

TEST(LocalFaultTexts, AManifestFileThatCannotBeOpenedIsAFileErrorNotABadAnswer) {
    const test::TestFolder folder;
    try {
        ManifestStreamReader::read(folder / "gone.json");
        FAIL() << "read a missing file";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(std::string(error.what()).rfind("Could not read the downloaded manifest", 0), 0U) << error.what();
    }
}

}  // namespace
}  // namespace qvrn
