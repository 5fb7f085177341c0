/*
 * Tests the path checks that keep transfer paths below a root folder: isSafeRelativePath,
 * joinUnderRoot and isCanonicalSafePath.
 */
#include "transfer/SafeRelativePath.h"

#include <gtest/gtest.h>

using namespace qvrn;

TEST(SafeRelativePath, Table) {
    const std::string root = "/home/u/Quillhaven/sites/s/wordpress/wp-content";
    struct Case {
        std::string path;
        bool safe;
    };
    // Repeated slashes, "." parts and a trailing slash are accepted. Accepted paths name something
    // below the root. Paths that are only the root itself, empty paths, absolute paths, any "..",
    // even inside a name like "a..b", backslashes and embedded NUL bytes are all refused.
    const Case cases[] = {
        {"themes/t/style.css", true},
        {"a/./b", true},
        {"a//b", true},
        {"a/", true},
        {"index.php", true},
        {".htaccess", true},
        {".", false},
        {"./.", false},
        {".//./", false},
        {"", false},
        {"/etc/passwd", false},
        {"../x", false},
        {"a/../../x", false},
        {"a..b", false},
        {"a\\b", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSafeRelativePath(c.path, root), c.safe) << c.path;
        // Each case runs again with a trailing slash on the root and must give the same answer.
        EXPECT_EQ(isSafeRelativePath(c.path, root + "/"), c.safe) << c.path << " with a trailing slash on the root";
    }
}

TEST(SafeRelativePath, RootIsNormalisedToo) {
    EXPECT_TRUE(isSafeRelativePath("x", "/a//b/./"));
    EXPECT_FALSE(isSafeRelativePath(".", "/a//b/./"));
    EXPECT_TRUE(isSafeRelativePath("x", "/"));
    EXPECT_FALSE(isSafeRelativePath("x", ""));  // no root, nothing is below it
}

TEST(SafeRelativePath, JoinKeepsTheRootForAbsoluteInput) {
    EXPECT_EQ(joinUnderRoot("/r", "a/b").string(), "/r/a/b");
    EXPECT_EQ(joinUnderRoot("/r/", "a").string(), "/r/a");
    // The absolute input is appended below the root. std::filesystem's operator/ would instead
    // replace the whole path with "/etc/passwd".
    EXPECT_EQ(joinUnderRoot("/r", "/etc/passwd").string(), "/r//etc/passwd");
}

TEST(SafeRelativePath, CanonicalFormAlone) {
    const std::string root = "/r/wp-content";
    for (const char* path : {"themes/t/a.css", "a", ".htaccess", "a/.b"}) {
        EXPECT_TRUE(isCanonicalSafePath(path, root)) << path;
    }
    // The canonical form allows no "//", no "." parts, no trailing "/", no "./" at the start, and
    // none of the refused paths.
    for (const char* path : {"themes/t//a.css", "themes/./t/a.css", "a/", "./a", "a/.", "", "../a", "/a"}) {
        EXPECT_FALSE(isCanonicalSafePath(path, root)) << path;
    }
}
