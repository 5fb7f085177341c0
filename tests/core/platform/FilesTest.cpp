#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/TempFiles.h"

#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace qvrn;

namespace {

mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

}  // namespace

TEST(TempFiles, PrivateFolderAndFilesAreOwnerOnly) {
    EXPECT_EQ(modeOf(privateTempFolder()), 0700u);
    const auto first = createTempFile("qvrn-dump.sql");
    const auto second = createTempFile("qvrn-dump.sql");
    EXPECT_EQ(first.filename(), "qvrn-dump.sql");
    EXPECT_EQ(second.filename(), "qvrn-dump-1.sql");
    EXPECT_EQ(first.parent_path(), privateTempFolder());
    EXPECT_EQ(modeOf(first), 0600u);
    removeTemporaryFile(first);
    removeTemporaryFile(second);
    EXPECT_FALSE(std::filesystem::exists(first));
}

TEST(TempFiles, RejectsNamesThatLeaveTheFolder) {
    EXPECT_THROW(createTempFile("../escape"), std::system_error);
    EXPECT_THROW(createTempFile(".."), std::system_error);
    EXPECT_THROW(createTempFolder(""), std::system_error);
}

TEST(AtomicFile, ReplacesContentWithTheGivenMode) {
    test::TestFolder folder;
    const auto file = folder / "sites.json";
    writeFileAtomically(file, "first");
    writeFileAtomically(file, "second", 0600);
    EXPECT_EQ(readFile(file), "second");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);  // no side files
}

TEST(AtomicFile, FailedWriteLeavesTheOldFile) {
    test::TestFolder folder;
    const auto file = folder / "sites.json";
    writeFileAtomically(file, "good");
    // A folder in the way of the rename makes the write fail after the side file was written.
    const auto blocked = folder / "blocked";
    std::filesystem::create_directories(blocked / "child");
    EXPECT_THROW(writeFileAtomically(blocked, "new"), std::system_error);
    EXPECT_EQ(readFile(file), "good");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
    EXPECT_THROW(writeFileAtomically(folder / "missing" / "x.json", "new"), std::system_error);
}

TEST(AtomicFile, ReadFileHonoursItsCap) {
    test::TestFolder folder;
    const auto file = folder.write("manifest.json", std::string(2000, 'x'));
    EXPECT_EQ(readFile(file, 2000).size(), 2000u);
    EXPECT_THROW(readFile(file, 1999), std::system_error);
}

TEST(Paths, FollowTheDataHomeConvention) {
    ::setenv("HOME", "/home/tester", 1);
    ::unsetenv("XDG_DATA_HOME");
    auto paths = Paths::fromEnvironment();
    EXPECT_EQ(paths.dataFolder(), "/home/tester/.local/share/Quillhaven");
    EXPECT_EQ(paths.sitesRoot(), "/home/tester/Quillhaven/sites");
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(Paths::fromEnvironment().dataFolder(), "/data/Quillhaven");
    ::setenv("XDG_DATA_HOME", "relative", 1);  // ignored, as the convention says
    EXPECT_EQ(Paths::fromEnvironment().dataFolder(), "/home/tester/.local/share/Quillhaven");
}
