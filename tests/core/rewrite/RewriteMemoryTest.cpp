#include "rewrite/DumpRewriteStream.h"
#include "rewrite/SearchReplace.h"

#include "PeakHeap.h"

#include <gtest/gtest.h>

#include <string>

namespace qvrn {
namespace {

using test::PeakHeap;

const std::string kOld = "http://localhost:8080";
const std::string kNew = "https://example.com";

std::string serialized(const std::string& content) {
    return "s:" + std::to_string(content.size()) + ":\"" + content + "\";";
}

// Feeds the dump in pieces, as a file read would, and counts what comes out.
std::size_t rewrittenSize(const std::string& dump, std::size_t maxLine = DumpRewriteStream::kMaxStatementBytes) {
    std::size_t size = 0;
    DumpRewriteStream stream(
        kOld, kNew, [&size](std::string_view bytes) { size += bytes.size(); }, maxLine);
    for (std::size_t at = 0; at < dump.size(); at += 1u << 20)
        stream.write(std::string_view(dump).substr(at, 1u << 20));
    stream.finish();
    return size;
}

TEST(RewriteMemory, NestedSerializedStringsAreRewrittenWithoutACopyPerLevel) {
    // 1 MB nested 200 deep: a buffer per level held 200 MB.
    std::string value = serialized(kOld + std::string(1u << 20, 'x'));
    std::string expected = serialized(kNew + std::string(1u << 20, 'x'));
    for (int level = 0; level < 200; ++level) {
        value = serialized(value);
        expected = serialized(expected);
    }
    std::string rewritten;
    std::size_t added = 0;
    {
        const PeakHeap peak;
        rewritten = SearchReplace::replaceURLInValue(value, kOld, kNew);
        added = peak.added();
    }
    EXPECT_EQ(rewritten, expected);
    EXPECT_LT(added, 8 * value.size()) << added;
}

TEST(RewriteMemory, ALongLineCostsAFewTimesItsLengthAtMost) {
    const std::size_t length = 32u << 20;
    struct Case {
        const char* name;
        std::string line;
        double maxRatio;
    };
    const std::string row = "INSERT INTO `wp_options` VALUES (1,'";
    // The input line is gathered in a string that grows by doubling, so it alone may
    // briefly cost three times its length. The rewritten line used to be held whole too.
    const Case cases[] = {
        // The line, plus the decoded and the rewritten value; the output goes on in pieces.
        {"one long value with the address", row + kOld + "\\n" + std::string(length, 'a') + "');\n", 5.0},
        {"no address", row + std::string(length, 'a') + "');\n", 3.5},
        {"no statement", std::string(length, 'a') + "\n", 2.0},
    };
    for (const Case& c : cases) {
        const PeakHeap peak;
        EXPECT_GT(rewrittenSize(c.line), length) << c.name;
        EXPECT_LT(static_cast<double>(peak.added()), c.maxRatio * static_cast<double>(c.line.size()))
            << c.name << ": " << peak.added();
    }
}

TEST(RewriteMemory, ALineLongerThanTheLimitIsRefused) {
    const std::string row = "INSERT INTO `wp_options` VALUES (1,'" + kOld + "');";
    EXPECT_EQ(rewrittenSize(row + "\n", row.size()), row.size() - 2 + 1);
    try {
        rewrittenSize(row + "x\n" + row, row.size());
        FAIL() << "no error";
    } catch (const DumpStatementTooLong& error) {
        EXPECT_STREQ(error.what(), ("The database dump holds a statement longer than " + std::to_string(row.size()) +
                                    " bytes, more than a database server accepts.")
                                       .c_str());
    }
    // The last line, without a line feed, counts too.
    EXPECT_THROW(rewrittenSize(row + "\n" + row + "x", row.size()), DumpStatementTooLong);
    EXPECT_STREQ(DumpStatementTooLong(DumpRewriteStream::kMaxStatementBytes).what(),
                 "The database dump holds a statement longer than 1 GiB, more than a database server accepts.");
    // With nothing to rewrite the bytes pass through unheld, whatever their length.
    std::size_t passed = 0;
    DumpRewriteStream idle(
        kOld, kOld, [&passed](std::string_view bytes) { passed += bytes.size(); }, 4);
    idle.write(std::string(100, 'a'));
    idle.finish();
    EXPECT_EQ(passed, 100u);
}

}  // namespace
}  // namespace qvrn
