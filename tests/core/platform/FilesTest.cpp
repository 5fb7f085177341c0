/*
 * Exercises the temporary-file helpers, atomic file replacement, capped file reading and the
 * data-folder paths. The TempFiles tests check owner-only modes, suffixes for repeated names, name
 * checks and the sweep that removes leftover folders: a marked folder whose .owner is unlocked, or
 * an unmarked folder that is old. The AtomicFile tests check that a write goes through a side file
 * and a rename, that it keeps symbolic links, and that it leaves the old content when it fails.
 * They also check that it removes side files of killed writes that are no longer locked. modeOf
 * keeps only the permission bits, so results compare with octal literals.
 */
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/TempFiles.h"

#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qvrn;

namespace {

// If stat fails, info stays zeroed and the mode reads 0, so a missing path fails the comparison
// instead of crashing.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

}  // namespace

TEST(TempFiles, PrivateFolderAndFilesAreOwnerOnly) {
    EXPECT_EQ(modeOf(privateTempFolder()), 0700u);
    // Asking twice for the same name gives the plain name first, then the name with "-1" inserted
    // before the extension.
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

TEST(TempFiles, FoldersOfProcessesThatNoLongerRunAreRemoved) {
    test::TestFolder base;
    // Each folder holds a dump under import/ and, when marker is set, an empty .owner file.
    const auto folder = [&](const char* name, bool marker) {
        const auto path = base / name;
        std::filesystem::create_directories(path / "import");
        base.write(std::string(name) + "/import/dump.sql", "gigabytes");
        if (marker) base.write(std::string(name) + "/.owner", "");
        return path;
    };
    const auto killed = folder("qvrn-Ab12Cd", true);
    const auto running = folder("qvrn-Ef34Gh", true);
    const auto unmarkedOld = folder("qvrn-Ij56Kl", false);
    const auto unmarkedNew = folder("qvrn-Mn78Op", false);
    // This name lacks the short six-character suffix of the others, so the sweep keeps it although
    // it is marked and unlocked.
    const auto otherName = folder("qvrn-longer-name", true);
    // Backdating by two hours makes this unmarked folder count as old. The unmarked folder left at
    // the current time is kept.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    std::filesystem::last_write_time(unmarkedOld, old);
    // A running process holds the lock on its marker.
    const int lock = ::open((running / ".owner").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    // An exclusive flock on running's marker keeps that folder from removal. Closing the
    // descriptor after the sweep releases it.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    removeAbandonedTempFolders(base.path());
    EXPECT_FALSE(std::filesystem::exists(killed));
    EXPECT_FALSE(std::filesystem::exists(unmarkedOld));
    EXPECT_TRUE(std::filesystem::exists(running / "import/dump.sql"));
    EXPECT_TRUE(std::filesystem::exists(unmarkedNew));
    EXPECT_TRUE(std::filesystem::exists(otherName));
    ::close(lock);

    // This process's own folder is marked and locked.
    removeAbandonedTempFolders(privateTempFolder().parent_path());
    // The process's own folder survives a sweep of its parent, because its marker is locked.
    EXPECT_TRUE(std::filesystem::is_directory(privateTempFolder()));
    EXPECT_TRUE(std::filesystem::exists(privateTempFolder() / ".owner"));
}

TEST(TempFiles, RejectsNamesThatLeaveTheFolder) {
    // A ".." name or an empty name throws instead of resolving outside the private folder.
    EXPECT_THROW(createTempFile("../escape"), std::system_error);
    EXPECT_THROW(createTempFile(".."), std::system_error);
    EXPECT_THROW(createTempFolder(""), std::system_error);
}

TEST(AtomicFile, ReplacesContentWithTheGivenMode) {
    test::TestFolder folder;
    const auto file = folder / "sites.json";
    writeFileAtomically(file, "first");
    // The second write passes 0600, and the file takes that mode even though the first write
    // created it with the default.
    writeFileAtomically(file, "second", 0600);
    EXPECT_EQ(readFile(file), "second");
    EXPECT_EQ(modeOf(file), 0600u);
    // A single entry means the side file was renamed into place rather than left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);  // no side files
}

TEST(AtomicFile, FailedWriteLeavesTheOldFile) {
    test::TestFolder folder;
    const auto file = folder / "sites.json";
    writeFileAtomically(file, "good");
    // A folder in the way of the rename makes the write fail after the side file was written.
    const auto blocked = folder / "blocked";
    std::filesystem::create_directories(blocked / "child");
    // The target is a non-empty folder, so the rename fails and the call throws.
    EXPECT_THROW(writeFileAtomically(blocked, "new"), std::system_error);
    EXPECT_EQ(readFile(file), "good");
    // The two entries are sites.json and blocked, which shows the side file was removed after the
    // failed rename.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
    // A missing parent folder also throws.
    EXPECT_THROW(writeFileAtomically(folder / "missing" / "x.json", "new"), std::system_error);
}

TEST(AtomicFile, WritesThroughSymbolicLinksAndKeepsThem) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link name, what it points to
        bool targetExists;
    };
    // The cases are a single relative link, a chain of two links, and a link whose target does not
    // exist yet. In each one the link must stay a link, and the final target gets the content and
    // the mode.
    const std::vector<Case> cases = {
        {"relative", {{"sites.json", "real/target.json"}}, true},
        {"chain", {{"sites.json", "middle.json"}, {"middle.json", "real/target.json"}}, true},
        {"dangling", {{"sites.json", "real/target.json"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestFolder folder;
        fs::create_directories(folder / "real");
        if (c.targetExists) writeFileAtomically(folder / "real" / "target.json", "old");
        for (const auto& [name, to] : c.links) fs::create_symlink(to, folder / name);
        writeFileAtomically(folder / "sites.json", "new", 0600);
        EXPECT_TRUE(fs::is_symlink(folder / "sites.json"));
        EXPECT_EQ(readFile(folder / "real" / "target.json"), "new");
        EXPECT_EQ(modeOf(folder / "real" / "target.json"), 0600u);
        // The side file is made beside the final target in real/, so only target.json may remain
        // there.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder / "real"), {}), 1);  // no side files
    }
    test::TestFolder folder;
    // The two links point at each other, forming a loop. The write must throw and leave both links
    // as they are.
    fs::create_symlink(folder / "b.json", folder / "a.json");
    fs::create_symlink(folder / "a.json", folder / "b.json");
    EXPECT_THROW(writeFileAtomically(folder / "a.json", "new"), std::system_error);
    EXPECT_TRUE(fs::is_symlink(folder / "a.json"));
    EXPECT_TRUE(fs::is_symlink(folder / "b.json"));
}

TEST(AtomicFile, ReadFileHonoursItsCap) {
    test::TestFolder folder;
    const auto file = folder.write("manifest.json", std::string(2000, 'x'));
    // The cap is inclusive: the 2000-byte file reads with a cap of 2000 and throws with a cap of
    // 1999.
    EXPECT_EQ(readFile(file, 2000).size(), 2000u);
    EXPECT_THROW(readFile(file, 1999), std::system_error);
}

TEST(AtomicFile, ReadFileRefusesAnythingButARegularFileWithoutWaiting) {
    test::TestFolder folder;
    const auto fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A blocking open of a FIFO for reading would wait for a writer, so readFile must throw at
    // once. A folder also throws, while a link to a regular file is followed.
    EXPECT_THROW(readFile(fifo), std::system_error);
    EXPECT_THROW(readFile(folder.path()), std::system_error);
    const auto link = folder / "link";
    std::filesystem::create_symlink(folder.write("real.json", "[]"), link);
    EXPECT_EQ(readFile(link), "[]");
}

TEST(AtomicFile, AWriteRemovesSideFilesOfEarlierKilledWritesOfTheSameFile) {
    test::TestFolder folder;
    const auto file = folder / "sites.json";
    // A side file is named "." plus the file name plus ".tmp-" plus six characters. Only those of
    // sites.json are candidates for removal.
    const auto killed = folder.write(".sites.json.tmp-a1B2c3", "half");
    const auto other = folder.write(".history.json.tmp-a1B2c3", "another file's");
    // The suffix here is not six characters, so the name does not match and the file is kept.
    const auto unlike = folder.write(".sites.json.tmp-long-name", "not a side file");
    // A side file whose writer still runs holds a lock and is left alone.
    const auto live = folder.write(".sites.json.tmp-zzzzzz", "in progress");
    const int liveFd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(liveFd, 0);
    ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);

    // Before writing, the call removes matching side files that no process holds locked. The
    // locked live file stays.
    writeFileAtomically(file, "new");
    EXPECT_EQ(readFile(file), "new");
    EXPECT_FALSE(std::filesystem::exists(killed));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::exists(unlike));
    EXPECT_TRUE(std::filesystem::exists(live));
    ::close(liveFd);
}

// HOME and XDG_DATA_HOME are changed for the whole process and are not restored afterwards.
TEST(Paths, FollowTheDataHomeConvention) {
    ::setenv("HOME", "/home/tester", 1);
    ::unsetenv("XDG_DATA_HOME");
    auto paths = Paths::fromEnvironment();
    EXPECT_EQ(paths.dataFolder(), "/home/tester/.local/share/Quillhaven");
    // sitesRoot sits directly under HOME, not under the data folder.
    EXPECT_EQ(paths.sitesRoot(), "/home/tester/Quillhaven/sites");
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(Paths::fromEnvironment().dataFolder(), "/data/Quillhaven");
    ::setenv("XDG_DATA_HOME", "relative", 1);  // ignored, as the convention says
    // A relative XDG_DATA_HOME falls back to HOME/.local/share.
    EXPECT_EQ(Paths::fromEnvironment().dataFolder(), "/home/tester/.local/share/Quillhaven");
}
