/*
 * Tests LocalManifest::build, which walks a wp-content folder and returns one entry per kept file:
 * the path relative to the root, a "sha256:"-prefixed digest, the size and the modification time
 * in whole seconds. Entries come out depth first with names in byte order, whatever number of
 * hashing threads is asked for. An optional list of top-level folder names limits the walk, and
 * folders that cannot be listed are reported in a separate vector. The fixture's tree mixes files
 * the walk keeps with ones it drops, and the later tests cover old times, unreadable files and
 * folders, hashFile alone and indexByPath.
 */
#include "transfer/LocalManifest.h"

#include "platform/Crypto.h"
#include "support/TestFolder.h"

#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

using namespace qvrn;
namespace fs = std::filesystem;

namespace {

// The digest hashFile gives for a zero-byte file, in the same "sha256:" plus hex form each entry
// carries.
const std::string emptyHash = "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The digest of the three bytes "abc", which is the content of themes/t/style.css.
const std::string abcHash = "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Sets access and modification time to the same instant. An ASSERT inside a void helper returns
// only from the helper, so a failed utimensat does not stop the calling test.
void setModified(const fs::path& path, time_t seconds, long nanoseconds, int flags = 0) {
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, flags), 0);
}

// Keeps the manifest's order, so comparing with an expected vector checks the order as well as the
// membership.
std::vector<std::string> pathsOf(const std::vector<ManifestFile>& files) {
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    return paths;
}

// A small wp-content with every kind of file the walk must judge.
class LocalManifestTest : public ::testing::Test {
protected:
    test::TestFolder folder{"manifest"};
    // The root is a child of the test folder, so "outside" is a sibling that can be reached from
    // the root only through a link.
    fs::path root = folder / "wp-content";

    // Of all of this, the expected lists keep only six files: index.php, plugins/p/p.php, the two
    // css files under themes/t, uploads/2024/a.jpg and the inside link. The dot files, the dot
    // folders, the backup and export names, the .qvrn-tmp file, the outside, folder and dangling
    // links and the FIFO are all left out.
    void SetUp() override {
        folder.write("wp-content/index.php", "<?php");
        folder.write("wp-content/.htaccess", "deny");
        folder.write("wp-content/themes/t/style.css", "abc");
        folder.write("wp-content/themes/t/.DS_Store", "x");
        folder.write("wp-content/themes/t/empty.css", "");
        folder.write("wp-content/themes/.hidden/inside.css", "x");
        folder.write("wp-content/plugins/p/p.php", "<?php // p");
        folder.write("wp-content/plugins/p/.git/config", "x");
        folder.write("wp-content/uploads/qvrn-backups/x.sql", "x");
        folder.write("wp-content/uploads/old-qvrn-exports-2.zip", "x");
        folder.write("wp-content/uploads/2024/a.jpg", "jpeg");
        folder.write("wp-content/uploads/2024/a.jpg.qvrn-tmp", "half");
        folder.write("outside/secret", "private key");
        // A relative target is read from the link's own folder, uploads/, so this link points to
        // themes/t/style.css inside the root.
        fs::create_symlink("../themes/t/style.css", root / "uploads/inside-link.css");
        fs::create_symlink(folder / "outside/secret", root / "uploads/outside-link.jpg");
        // The walk does not go into this folder link. If it did, the themes files would appear a
        // second time under uploads.
        fs::create_directory_symlink("../themes", root / "uploads/folder-link");
        fs::create_symlink("nowhere", root / "uploads/dangling");
        ASSERT_EQ(::mkfifo((root / "uploads/fifo").c_str(), 0600), 0);
    }
};

}  // namespace

TEST_F(LocalManifestTest, ScopesSelectTopLevelFolders) {
    // The list build gives with no usable scope, in walk order.
    const std::vector<std::string> everything = {"index.php",          "plugins/p/p.php",    "themes/t/empty.css",
                                                 "themes/t/style.css", "uploads/2024/a.jpg", "uploads/inside-link.css"};
    struct Case {
        std::vector<std::string> scopes;
        std::vector<std::string> paths;
    };
    // The entries for "uploads" and "plugins" come out in walk order, with plugins first, and not
    // in the order the scopes were given. A repeated name selects nothing more.
    const Case cases[] = {
        {{}, everything},
        {{"database"}, everything},
        {{"themes"}, {"themes/t/empty.css", "themes/t/style.css"}},
        {{"themes", "themes"}, {"themes/t/empty.css", "themes/t/style.css"}},
        {{"Themes"}, everything},  // names match exactly; no usable name means no filter
        {{"uploads", "plugins"}, {"plugins/p/p.php", "uploads/2024/a.jpg", "uploads/inside-link.css"}},
    };
    for (const auto& c : cases) {
        // PrintToString labels a failed case with its scope list.
        EXPECT_EQ(pathsOf(LocalManifest::build(root, c.scopes)), c.paths) << ::testing::PrintToString(c.scopes);
    }
}

TEST_F(LocalManifestTest, EntriesCarryHashSizeAndTime) {
    // 1700000000 s plus 0.9 s. The expected time is 1700000000, so the fraction is dropped rather
    // than rounded up.
    setModified(root / "themes/t/style.css", 1700000000, 900000000);
    auto files = LocalManifest::build(root, {});
    // operator[] creates an empty entry for a path that is missing, so a missing path fails on its
    // values instead of throwing.
    std::map<std::string, ManifestFile> byPath;
    for (const auto& f : files) byPath[f.path] = f;

    EXPECT_EQ(byPath["themes/t/style.css"].hash, abcHash);
    EXPECT_EQ(byPath["themes/t/style.css"].size, 3);
    EXPECT_EQ(byPath["themes/t/style.css"].modified, 1700000000);
    EXPECT_EQ(byPath["themes/t/empty.css"].hash, emptyHash);
    EXPECT_EQ(byPath["themes/t/empty.css"].size, 0);
    // A link inside the tree describes its target: size, time and hash of the same file.
    EXPECT_EQ(byPath["uploads/inside-link.css"].hash, abcHash);
    EXPECT_EQ(byPath["uploads/inside-link.css"].size, 3);
    // The link and its target report the same time, so the walk reads the link's target rather
    // than the link.
    EXPECT_EQ(byPath["uploads/inside-link.css"].modified, 1700000000);
}

TEST_F(LocalManifestTest, TimesBefore1970AreCutTowardZero) {
    // Rounding down would give -2. The expected -1 shows the value is cut toward zero.
    setModified(root / "index.php", -2, 500000000);  // -1.5 seconds
    auto files = LocalManifest::build(root, {});
    // index.php is the first kept entry, because .htaccess is dropped and "i" sorts before "p",
    // "t" and "u".
    EXPECT_EQ(files.front().path, "index.php");
    EXPECT_EQ(files.front().modified, -1);
}

// The file is still listed. Its size of 5 ("<?php") comes from the file's metadata, and the digest
// is left empty.
TEST_F(LocalManifestTest, UnreadableFileIsListedWithAnEmptyHash) {
    // Root reads every file: the check runs as an unprivileged user.
    test::runUnprivileged({root}, [&] {
        ::chmod((root / "index.php").c_str(), 0);
        auto files = LocalManifest::build(root, {});
        // An ASSERT inside the lambda returns only from the lambda.
        ASSERT_FALSE(files.empty());
        EXPECT_EQ(files.front().path, "index.php");
        EXPECT_EQ(files.front().hash, "");
        EXPECT_EQ(files.front().size, 5);
    });
}

// A missing root and a root that is a plain file both give an empty list rather than an exception.
TEST_F(LocalManifestTest, MissingOrPlainFileRootGivesNothing) {
    EXPECT_TRUE(LocalManifest::build(folder / "absent", {}).empty());
    EXPECT_TRUE(LocalManifest::build(root / "index.php", {}).empty());
}

// "themes" is a file here, and "themes2" only shares its first letters, so neither matches the
// scope. A scope matches a folder with exactly that name.
TEST_F(LocalManifestTest, TopLevelFileNamedLikeAScopeIsNotInIt) {
    fs::path other = folder / "other";
    folder.write("other/themes", "not a folder");
    folder.write("other/themes2/a.css", "x");
    EXPECT_TRUE(LocalManifest::build(other, {"themes"}).empty());
}

TEST_F(LocalManifestTest, ParallelHashingKeepsTheWalkOrder) {
    // 150 files spread over seven folders by i % 7, with sizes of i * 911 bytes, up to 135739.
    for (int i = 0; i < 150; ++i) {
        folder.write("wp-content/uploads/many/" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt",
                     std::string(static_cast<std::size_t>(i * 911), static_cast<char>('a' + i % 26)));
    }
    folder.write("wp-content/uploads/zz.txt", "last");
    auto serial = LocalManifest::build(root, {}, 1);
    // The third argument is the thread count. One thread gives the reference order, and eight must
    // reproduce it entry by entry.
    auto parallel = LocalManifest::build(root, {}, 8);
    ASSERT_EQ(serial.size(), parallel.size());
    for (std::size_t i = 0; i < serial.size(); ++i) {
        EXPECT_EQ(serial[i].path, parallel[i].path);
        EXPECT_EQ(serial[i].hash, parallel[i].hash);
        EXPECT_EQ(serial[i].size, parallel[i].size);
    }
    // Depth first: a folder's contents follow the folder, before its next sibling.
    auto paths = pathsOf(serial);
    // Returns the path's index in the list. A missing path gives paths.size().
    auto at = [&](const std::string& p) { return std::find(paths.begin(), paths.end(), p) - paths.begin(); };
    // 146 % 7 == 6, so f146 is in the last folder under "many", and that folder comes before the
    // later sibling zz.txt.
    EXPECT_LT(at("uploads/many/6/f146.txt"), at("uploads/zz.txt"));
    // "2024" comes before "many" because "2" sorts below "m".
    EXPECT_LT(at("uploads/2024/a.jpg"), at("uploads/many/0/f0.txt"));
    EXPECT_LT(at("themes/t/style.css"), at("uploads/2024/a.jpg"));
}

// Depth first with names in byte order is the order of the paths compared folder name by
// folder name: a folder's files come before a sibling named like the folder plus more.
std::vector<std::string> expectedWalkOrder(const fs::path& root) {
    // Each file is stored as its list of names so that sorting compares names one by one. For
    // example, {"a","b.txt"} sorts before {"a-c.txt"} because "a" is a prefix. Comparing the whole
    // strings "a/b.txt" and "a-c.txt" would put a-c.txt first, because "-" sorts below "/".
    std::vector<std::vector<std::string>> split;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Only regular files appear in a manifest. Folders contribute only through the files
        // inside them.
        if (!entry.is_regular_file()) continue;
        std::vector<std::string> names;
        for (const auto& name : fs::relative(entry.path(), root)) names.push_back(name.native());
        split.push_back(names);
    }
    std::ranges::sort(split);
    std::vector<std::string> paths;
    for (const auto& names : split) {
        std::string path;
        // Joins the names with "/", the separator the manifest uses.
        for (const auto& name : names) path += (path.empty() ? "" : "/") + name;
        paths.push_back(path);
    }
    return paths;
}

TEST(LocalManifestOrder, ManyThreadsGiveTheWalkOrderWithEachFilesOwnDigest) {
    // Hashing starts while the walk goes on, and large files take far longer than small
    // ones: entries must still come out in walk order, each with its own file's digest.
    test::TestFolder folder("order");
    fs::path root = folder / "wp-content";
    // The names test byte order: "a/b.txt", "a-c.txt" and "a.txt" test the separator against "-"
    // and "."; "B.txt" sorts before lowercase names; the two non-ASCII names sort by raw byte
    // (0xC3 before 0xE9). The 3 MiB and 5 MiB files keep a worker busy while later small files
    // finish.
    const std::vector<std::pair<std::string, std::size_t>> files = {{"a/b.txt", 10},
                                                                    {"a-c.txt", 20},
                                                                    {"a.txt", 30},
                                                                    {"B.txt", 40},
                                                                    {"\xC3\xA9t\xC3\xA9.txt", 50},
                                                                    {"\xE9t\xE9.txt", 60},
                                                                    {"big-first.bin", 3 << 20},
                                                                    {"m/n/o/p.txt", 70},
                                                                    {"z/big-last.bin", 5 << 20},
                                                                    {"z/zz.txt", 80}};
    for (const auto& [path, size] : files) {
        // The filler byte depends on the length of the path, so files of equal size still differ
        // in content.
        folder.write("wp-content/" + path, std::string(size, static_cast<char>('a' + path.size() % 26)));
    }
    for (int i = 0; i < 400; ++i) {
        // 400 more files over nine folders, with sizes of i * 397 % 70000. The first one (i = 0)
        // is empty.
        folder.write("wp-content/many/" + std::to_string(i % 9) + "/f" + std::to_string(i),
                     std::string(static_cast<std::size_t>(i * 397 % 70000), static_cast<char>('a' + i % 26)));
    }
    const std::vector<std::string> expected = expectedWalkOrder(root);
    for (unsigned threads : {16u, 3u}) {
        auto manifest = LocalManifest::build(root, {}, threads);
        ASSERT_EQ(pathsOf(manifest), expected) << threads;
        for (const auto& file : manifest) {
            std::error_code error;
            // The error_code overload does not throw, so a file missing on disk fails this check
            // instead of ending the test.
            EXPECT_EQ(file.size, static_cast<std::int64_t>(fs::file_size(root / file.path, error))) << file.path;
            EXPECT_EQ(file.hash, "sha256:" + sha256HexOfFile(root / file.path)) << file.path;
        }
    }
}

TEST(LocalManifestOrder, FolderThatCannotBeListedIsReportedWhileTheRestIsHashed) {
    // The walk meets the folder after hashing has begun and goes on past it.
    test::UnprivilegedFolder local;
    // The report line expected first: the path relative to the root, then the errno. The seeded
    // "stale" entry does not appear, so build clears the vector before filling it.
    std::string expected = "uploads/private: " + std::to_string(EACCES) + "\n";
    // The folders "a" and "z" come before and after "private" in byte order. The walk therefore
    // meets the unreadable folder after hashing of a/ has started, and must go on into z/.
    for (const char* folder : {"uploads/a/", "uploads/z/"}) {
        for (int i = 10; i < 70; ++i) {
            const std::string path = folder + std::to_string(i) + ".jpg";
            // Sizes run from 15000 to 103500 bytes in steps of 1500.
            const std::string bytes(static_cast<std::size_t>(i * 1500), static_cast<char>('a' + i % 26));
            local.write("wp-content/" + path, bytes);
            expected += path + " sha256:" + sha256Hex(bytes) + " " + std::to_string(bytes.size()) + "\n";
        }
    }
    local.makeUnreadableFolder("wp-content/uploads/private");
    const fs::path root = local / "wp-content";
    const std::string listed = test::runUnprivileged([&] {
        // The vector is passed in already holding an entry, to show that build replaces the
        // contents instead of adding to them.
        std::vector<LocalManifest::UnreadableFolder> unreadable{{"stale", 1}};
        // Scope "uploads" with eight threads. The folder is reported and every file in a/ and z/
        // is still hashed.
        auto files = LocalManifest::build(root, {"uploads"}, 8, unreadable);
        std::string text;
        for (const auto& folder : unreadable) text += folder.path + ": " + std::to_string(folder.error) + "\n";
        for (const auto& file : files) text += file.path + " " + file.hash + " " + std::to_string(file.size) + "\n";
        return text;
    });
    EXPECT_EQ(listed, expected);
}

TEST(LocalManifestHash, KnownDigestsAndUnreadablePaths) {
    test::TestFolder folder("hash");
    EXPECT_EQ(LocalManifest::hashFile(folder.write("abc", "abc")), abcHash);
    EXPECT_EQ(LocalManifest::hashFile(folder.write("empty", "")), emptyHash);
    // A missing path and a folder both give an empty string instead of throwing.
    EXPECT_EQ(LocalManifest::hashFile(folder / "missing"), "");
    EXPECT_EQ(LocalManifest::hashFile(folder.path()), "");
    // Hashing reads in pieces; a file across several of them hashes like the whole.
    std::string big(200000, 'q');
    EXPECT_EQ(LocalManifest::hashFile(folder.write("big", big)), "sha256:" + sha256Hex(big));
}

TEST(LocalManifestIndex, FirstEntryOfAPathWins) {
    auto index =
        LocalManifest::indexByPath({{"a", "sha256:1", 1, 0}, {"b", "sha256:2", 2, 0}, {"a", "sha256:3", 3, 0}});
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(index.at("a").hash, "sha256:1");
}
