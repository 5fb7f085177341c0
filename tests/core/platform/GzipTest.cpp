/*
 * Tests single-stream and parallel gzip compression and the capped gunzip, against each other and
 * against the system gzip tool. GzipTest opens descriptors in its folder through in() and out(),
 * which record them in fds_ so TearDown closes them after each test. out() truncates, so the same
 * name can be reused on every round. sample gives bytes that compress poorly and prose gives
 * repetitive text that compresses well, so both kinds of input are covered.
 */
#include "platform/Gzip.h"
#include "platform/ParallelGzip.h"

#include "platform/AtomicFile.h"
#include "platform/Process.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace qvrn;

namespace {

class GzipTest : public ::testing::Test {
protected:
    test::TestFolder folder{"gzip"};

    // emplace_back returns the new element, so the descriptor is both stored for TearDown and
    // returned. A failed open stores and returns -1.
    int in(const std::string& name) { return fds_.emplace_back(::open((folder / name).c_str(), O_RDONLY)); }
    int out(const std::string& name) {
        return fds_.emplace_back(::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    }
    void TearDown() override {
        for (int fd : fds_) ::close(fd);
    }
    // gzip -d -c writes the decoded bytes to stdout, which checks independently that the output is
    // standard gzip.
    std::string gunzipWithSystemTool(const std::string& name) {
        return runProcess({"/bin/gzip", {"-d", "-c", (folder / name).string()}}).stdoutBytes;
    }

private:
    std::vector<int> fds_;
};

std::string sample(std::size_t size) {
    std::string bytes(size, '\0');
    // Mixing i>>9 into i*31 changes the pattern every 512 bytes, so the data has no short period
    // to exploit.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31) ^ (i >> 9));
    return bytes;
}

}  // namespace

TEST_F(GzipTest, RoundTripAndStandardFraming) {
    // Sizes run from empty to about 700 KB. Passing size as the gunzip cap means output of exactly
    // the cap must be allowed.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{262144}, std::size_t{700001}}) {
        folder.write("plain", sample(size));
        gzipStream(in("plain"), out("packed.gz"));
        EXPECT_EQ(gunzipWithSystemTool("packed.gz"), sample(size)) << size;
        // gunzipStream returns the number of bytes it wrote.
        EXPECT_EQ(gunzipStream(in("packed.gz"), out("back"), size), size);
        EXPECT_EQ(readFile(folder / "back"), sample(size));
        EXPECT_TRUE(hasGzipMagic(in("packed.gz")));
        // Each in() call opens a fresh descriptor at offset 0, so hasGzipMagic reads the first
        // bytes of the file.
        EXPECT_FALSE(hasGzipMagic(in("plain")));
    }
}

TEST_F(GzipTest, ConcatenatedMembersInflateInTurn) {
    folder.write("a", "first ");
    folder.write("b", "second");
    gzipStream(in("a"), out("a.gz"));
    gzipStream(in("b"), out("b.gz"));
    // Gzip members can be concatenated, and gunzipStream must carry on into the second member
    // after the first one ends.
    folder.write("both.gz", readFile(folder / "a.gz") + readFile(folder / "b.gz"));
    gunzipStream(in("both.gz"), out("both"), 100);
    EXPECT_EQ(readFile(folder / "both"), "first second");
}

TEST_F(GzipTest, BadInputFailsClearly) {
    folder.write("plain", sample(5000));
    gzipStream(in("plain"), out("packed.gz"));
    std::string packed = readFile(folder / "packed.gz");
    struct Case {
        std::string name;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"empty", "", "unexpected end of file"},
        {"cut off", packed.substr(0, packed.size() / 2), "unexpected end of file"},
        {"not gzip", "plain text", "incorrect header check"},
        {"garbage after a member", packed + "xyz", "incorrect header check"},
    };
    // Every case must throw GzipError with the listed message; reaching ADD_FAILURE means nothing
    // was thrown. Bytes after a valid member are read as the header of a next member, hence the
    // header error.
    for (const auto& c : cases) {
        folder.write("bad.gz", c.bytes);
        try {
            gunzipStream(in("bad.gz"), out("bad"), 1 << 20);
            ADD_FAILURE() << c.name;
        } catch (const GzipError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
        }
    }
}

TEST_F(GzipTest, OutputCapStopsABomb) {
    // 4 MiB of zeros compresses to a small file that inflates far past the 1 MiB cap.
    folder.write("zeros", std::string(4 << 20, '\0'));
    gzipStream(in("zeros"), out("bomb.gz"));
    EXPECT_THROW(gunzipStream(in("bomb.gz"), out("big"), 1 << 20), GzipError);
    // Whatever was written before the cap was hit stays within 1 MiB.
    EXPECT_LE(readFile(folder / "big").size(), std::size_t{1} << 20);
    // With the cap raised to exactly 4 MiB, the same file inflates fully.
    EXPECT_EQ(gunzipStream(in("bomb.gz"), out("big"), 4 << 20), std::uint64_t{4} << 20);
}

// Text that repeats across block edges: a block that were not primed with the input
// before it would compress far worse than one stream does.
std::string prose(std::size_t size) {
    static const char* const words[] = {"wp-content ", "uploads/", "2026/",   "<?php ",      "echo ", "$post->ID; ",
                                        "function ",   "return ",  "array( ", "'title' => ", "\n"};
    std::string text;
    std::uint32_t state = 12345;
    while (text.size() < size) {
        // A linear congruential step from the fixed seed 12345 makes the text the same on every
        // run. Bits 16 and up pick the word.
        state = state * 1103515245 + 12345;
        text += words[(state >> 16) % std::size(words)];
    }
    // The last word may overshoot the requested size, so the text is cut to exactly size.
    text.resize(size);
    return text;
}

TEST_F(GzipTest, ParallelMemberInflatesToItsInputWhateverTheThreads) {
    constexpr std::size_t block = ParallelGzip::blockBytes;
    // The sizes sit one below, at and one above a block, at a multiple of blocks with and without
    // a remainder, and across many blocks.
    const std::size_t sizes[] = {0, 1, block - 1, block, block + 1, 3 * block, 3 * block + 5, 2'100'000};
    for (std::size_t size : sizes) {
        // Even sizes use prose and odd sizes use sample.
        const std::string plain = size % 2 == 0 ? prose(size) : sample(size);
        folder.write("plain", plain);
        std::string first;
        for (unsigned threads : {1u, 3u, 8u}) {
            const std::string label = std::to_string(size) + " bytes on " + std::to_string(threads) + " threads";
            ParallelGzip::compress(in("plain"), out("packed.gz"), 9, threads);
            EXPECT_EQ(gunzipWithSystemTool("packed.gz"), plain) << label;
            EXPECT_EQ(gunzipStream(in("packed.gz"), out("back"), size), size) << label;
            EXPECT_EQ(readFile(folder / "back"), plain) << label;
            const std::string packed = readFile(folder / "packed.gz");
            if (threads == 1) first = packed;
            // The outputs for 3 and 8 threads must equal the 1-thread output byte for byte, so the
            // thread count never changes the compressed result.
            EXPECT_EQ(packed, first) << label;
        }
    }
}

TEST_F(GzipTest, ParallelMemberMatchesOneStreamsFramingAndRatio) {
    folder.write("plain", prose(3'000'000));
    gzipStream(in("plain"), out("one.gz"), 9);
    ParallelGzip::compress(in("plain"), out("many.gz"), 9, 4);
    const std::string one = readFile(folder / "one.gz");
    const std::string many = readFile(folder / "many.gz");
    // The 10-byte gzip header must match the single stream's header.
    EXPECT_EQ(many.substr(0, 10), one.substr(0, 10));
    EXPECT_EQ(many.substr(many.size() - 8), one.substr(one.size() - 8));  // CRC and length
    // The parallel output may be at most 1% larger than the single stream's output.
    EXPECT_LT(static_cast<double>(many.size()), static_cast<double>(one.size()) * 1.01);
}

TEST_F(GzipTest, ParallelCompressionStopsWhenAsked) {
    folder.write("plain", sample(4 * ParallelGzip::blockBytes));
    int rounds = 0;
    try {
        // The callback returns true on its third call. compress must then throw GzipError
        // "stopped" without calling it again, so rounds stays 3.
        ParallelGzip::compress(in("plain"), out("packed.gz"), 9, 1, [&] { return ++rounds > 2; });
        ADD_FAILURE() << "not stopped";
    } catch (const GzipError& error) {
        EXPECT_STREQ(error.what(), "stopped");
    }
    EXPECT_EQ(rounds, 3);
}
