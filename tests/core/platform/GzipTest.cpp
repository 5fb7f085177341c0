#include "platform/Gzip.h"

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

    int in(const std::string& name) { return fds_.emplace_back(::open((folder / name).c_str(), O_RDONLY)); }
    int out(const std::string& name) {
        return fds_.emplace_back(::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    }
    void TearDown() override {
        for (int fd : fds_) ::close(fd);
    }
    std::string gunzipWithSystemTool(const std::string& name) {
        return runProcess({"/bin/gzip", {"-d", "-c", (folder / name).string()}}).stdoutBytes;
    }

private:
    std::vector<int> fds_;
};

std::string sample(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31) ^ (i >> 9));
    return bytes;
}

}  // namespace

TEST_F(GzipTest, RoundTripAndStandardFraming) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{262144}, std::size_t{700001}}) {
        folder.write("plain", sample(size));
        gzipStream(in("plain"), out("packed.gz"));
        EXPECT_EQ(gunzipWithSystemTool("packed.gz"), sample(size)) << size;
        EXPECT_EQ(gunzipStream(in("packed.gz"), out("back"), size), size);
        EXPECT_EQ(readFile(folder / "back"), sample(size));
        EXPECT_TRUE(hasGzipMagic(in("packed.gz")));
        EXPECT_FALSE(hasGzipMagic(in("plain")));
    }
}

TEST_F(GzipTest, ConcatenatedMembersInflateInTurn) {
    folder.write("a", "first ");
    folder.write("b", "second");
    gzipStream(in("a"), out("a.gz"));
    gzipStream(in("b"), out("b.gz"));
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
    folder.write("zeros", std::string(4 << 20, '\0'));
    gzipStream(in("zeros"), out("bomb.gz"));
    EXPECT_THROW(gunzipStream(in("bomb.gz"), out("big"), 1 << 20), GzipError);
    EXPECT_LE(readFile(folder / "big").size(), std::size_t{1} << 20);
    EXPECT_EQ(gunzipStream(in("bomb.gz"), out("big"), 4 << 20), std::uint64_t{4} << 20);
}
