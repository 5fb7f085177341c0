/*
 * Tests PackageExtractor on zip packages that TestPackage writes into a scratch folder. A fixture
 * makes a fresh extractor for each call, collects its log lines and can take a custom free-space
 * source. failureOf runs a full extraction and returns its extractionFailed message. The tests
 * cover what each selection unpacks, and refusing unsafe or clashing names and oversized packages
 * before anything is written. They also cover skipping links and unwritable names with a log line,
 * capping manifest and entry sizes, and what contentsOf reports. Two tests patch the archive bytes
 * to get NUL names and understated sizes.
 */
#include "TestPackage.h"

#include "import/ImportError.h"
#include "import/PackageExtractor.h"
#include "platform/AtomicFile.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <set>

using namespace qvrn;
using qvrn::test::TestFolder;
using qvrn::test::TestPackage;

namespace {

namespace fs = std::filesystem;

// Every path below `root`, relative, with "/" after folders and "@" after links.
std::set<std::string> listing(const fs::path& root) {
    std::set<std::string> paths;
    // The iterator does not follow links, so nothing behind a link is listed. is_symlink is tested
    // first because is_directory follows the link and would list a linked folder as a folder.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string path = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            path += "@";
        else if (it->is_directory())
            path += "/";
        paths.insert(path);
    }
    return paths;
}

class PackageExtractorTest : public ::testing::Test {
protected:
    TestFolder work{"extract"};
    fs::path package = work / "package.zip";
    fs::path destination = work / "out";
    std::vector<std::string> log;

    void SetUp() override { fs::create_directories(destination); }

    // Every extractor logs into the same log, so a test sees the lines from all of its
    // extractions. Free space defaults to the system's.
    PackageExtractor extractor(FreeSpaceSource freeSpace = systemFreeSpaceSource()) {
        return PackageExtractor([this](const std::string& line) { log.push_back(line); }, std::move(freeSpace));
    }

    // Only ImportError is caught, and its case is checked; any other exception propagates, and a
    // normal return yields "no failure".
    std::string failureOf(PackageExtractor::Selection selection = PackageExtractor::Selection::everything()) {
        try {
            extractor().extract(package, destination, selection);
        } catch (const ImportError& error) {
            EXPECT_EQ(error.errorCase(), ImportError::Case::extractionFailed);
            return error.what();
        }
        return "no failure";
    }
};

}  // namespace

TEST_F(PackageExtractorTest, UnpacksOnlyTheSelectedParts) {
    // The package also holds a top-level file and a manifest below a folder, which no selection
    // may unpack.
    TestPackage()
        .manifest("https://a.example")
        .database("SELECT 1;")
        .folder("wp-content/")
        .file("wp-content/themes/t/style.css", "body{}")
        .folder("wp-content/empty/")
        .file("other.txt", "ignored")
        .file("nested/manifest.json", "{}")
        .write(package);

    struct Case {
        PackageExtractor::Selection selection;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {PackageExtractor::Selection::manifestOnly(), {"manifest.json"}},
        {PackageExtractor::Selection::databaseStep(), {"manifest.json", "database.sql.gz"}},
        {PackageExtractor::Selection::everything(),
         {"manifest.json", "database.sql.gz", "wp-content/", "wp-content/themes/", "wp-content/themes/t/",
          "wp-content/themes/t/style.css", "wp-content/empty/"}},
    };
    // The destination is emptied before each case because listing compares the whole tree.
    for (const Case& c : cases) {
        fs::remove_all(destination);
        fs::create_directories(destination);
        extractor().extract(package, destination, c.selection);
        EXPECT_EQ(listing(destination), c.expected);
    }
    EXPECT_EQ(readFile(destination / "wp-content/themes/t/style.css"), "body{}");
    EXPECT_EQ(readFile(destination / "manifest.json"), R"({"site_url":"https://a.example"})");
    // Nothing was skipped, so nothing was logged.
    EXPECT_TRUE(log.empty());
}

TEST_F(PackageExtractorTest, RefusesPackagesWithUnsafeNamesBeforeWritingAnything) {
    // Every name holds a ".." segment with either separator, starts at a root, or is "./". The
    // safe entry beside it must not be written either, because the check runs before any entry is
    // unpacked.
    for (const std::string name : {"../x", "/tmp/qvrn-absolute-x", "wp-content/../../x", "wp-content/a\\..\\b",
                                   "wp-content/..", "./../x", "wp-content\\..\\..\\x", "\\x", "./"}) {
        SCOPED_TRACE(name);
        TestPackage().manifest("u").file("wp-content/good.txt", "g").file(name, "evil").write(package);
        // The zip reader may turn a backslash into a slash before the name reaches us.
        const std::string failure = failureOf();
        EXPECT_TRUE(failure.starts_with("Extraction failed: the package holds an entry with an unsafe path: "))
            << failure;
        EXPECT_TRUE(listing(destination).empty());
        // Neither the folder above the destination nor the absolute path may gain a file.
        EXPECT_FALSE(fs::exists(work / "x"));
        EXPECT_FALSE(fs::exists("/tmp/qvrn-absolute-x"));
    }
}

TEST_F(PackageExtractorTest, LegalNamesAreWrittenAndUnwritableOnesSkipped) {
    // ".." inside a name is legal; only a whole ".." segment leaves the destination.
    TestPackage()
        .manifest("u")
        .file("wp-content/uploads/photo..jpg", "photo")
        .file("wp-content/uploads/..hidden", "dots")
        .file("wp-content/uploads/a\\b.txt", "windows name")
        .file("wp-content/good.txt", "g")
        .write(package);
    extractor().extract(package, destination, PackageExtractor::Selection::everything());
    EXPECT_EQ(readFile(destination / "wp-content/uploads/photo..jpg"), "photo");
    EXPECT_EQ(readFile(destination / "wp-content/uploads/..hidden"), "dots");
    EXPECT_EQ(readFile(destination / "wp-content/good.txt"), "g");
    // The backslash name has no ".." segment, so the package is accepted. That one entry is still
    // skipped with a log line instead of being written under its literal name.
    EXPECT_FALSE(fs::exists(destination / "wp-content/uploads/a\\b.txt"));
    EXPECT_EQ(log,
              (std::vector<std::string>{"Skipped wp-content/uploads/a\\b.txt: a name that cannot be written here"}));
}

TEST_F(PackageExtractorTest, SkipsNamesHoldingANulByte) {
    // The names are written with '#' standing for the NUL, then patched in both headers of each entry.
    TestPackage()
        .manifest("u")
        .file("wp-content/uploads/shell.php#.jpg", "<?php evil();")
        .file("wp-content/uploads/ok.jpg", "jpeg")
        .file("database.sql.gz#x", "not a dump")
        .write(package);
    // Swapping '#' for '\0' keeps each name's length, so the name-length fields and every offset
    // in the archive stay correct.
    std::string zip = readFile(package);
    for (const std::string name : {"wp-content/uploads/shell.php#.jpg", "database.sql.gz#x"}) {
        std::string cut = name;
        cut[cut.find('#')] = '\0';
        int patched = 0;
        for (auto at = zip.find(name); at != std::string::npos; at = zip.find(name, at + 1), ++patched) {
            zip.replace(at, name.size(), cut);
        }
        // Exactly two hits shows the name was found once in each of its two headers, so both were
        // patched.
        ASSERT_EQ(patched, 2) << name;
    }
    writeFileAtomically(package, zip);

    // The dump entry's name now has a NUL and extra bytes, so it no longer counts as a dump.
    EXPECT_FALSE(PackageExtractor::contentsOf(package).database);
    extractor().extract(package, destination, PackageExtractor::Selection::everything());
    EXPECT_EQ(listing(destination), (std::set<std::string>{"manifest.json", "wp-content/", "wp-content/uploads/",
                                                           "wp-content/uploads/ok.jpg"}));
    // The NUL appears in the log as the four characters \x00, with the rest of the name kept as
    // stored.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Skipped wp-content/uploads/shell.php\\x00.jpg: a name that cannot be written here",
                       "Skipped database.sql.gz\\x00x: a name that cannot be written here"}));
}

TEST_F(PackageExtractorTest, AFileAndAFolderOfOneNameAreNamedAsInThePackage) {
    // One package has a file and then a file below it; the other has a folder and then a file of
    // the same name. Each message names the later entry.
    const std::vector<std::pair<TestPackage, std::string>> cases{
        {TestPackage().file("wp-content/a", "file").file("wp-content/a/b", "below"), "wp-content/a/b"},
        {TestPackage().folder("wp-content/c").file("wp-content/c", "file"), "wp-content/c"},
    };
    for (const auto& [contents, path] : cases) {
        contents.write(package);
        // A clash fails the whole extraction instead of skipping one entry.
        EXPECT_EQ(failureOf(),
                  "Extraction failed: " + path + ": a file and a folder in the package clash on this path");
    }
}

TEST_F(PackageExtractorTest, WritesNoLinks) {
    TestFolder outside{"outside"};
    const fs::path secret = outside.write("secret.txt", "private");
    // One link points at a file outside the destination and one at a folder outside it, and a file
    // entry sits below the second link's name.
    TestPackage()
        .manifest("u")
        .symlink("wp-content/key.txt", secret.string())
        .symlink("wp-content/dir", outside.path().string())
        .file("wp-content/dir/planted.txt", "planted")
        .file("wp-content/real.txt", "real")
        .hardlink("wp-content/copy.txt", "wp-content/real.txt")
        .write(package);

    extractor().extract(package, destination, PackageExtractor::Selection::everything());

    // wp-content/dir arrives as a real folder, so planted.txt lands inside the destination and not
    // in the linked folder.
    EXPECT_EQ(listing(destination),
              (std::set<std::string>{"manifest.json", "wp-content/", "wp-content/copy.txt", "wp-content/dir/",
                                     "wp-content/dir/planted.txt", "wp-content/real.txt"}));
    // Zip has no hard links: the writer stores that entry as an empty file, which arrives
    // as a file of its own, not as a second name of real.txt.
    EXPECT_EQ(fs::hard_link_count(destination / "wp-content/real.txt"), 1u);
    EXPECT_EQ(readFile(destination / "wp-content/copy.txt"), "");
    // The outside folder gained nothing, and its file is unchanged.
    EXPECT_EQ(listing(outside.path()), (std::set<std::string>{"secret.txt"}));
    EXPECT_EQ(readFile(secret), "private");
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Skipped wp-content/key.txt: not a regular file or folder",
                       "Skipped wp-content/dir: not a regular file or folder",
                   }));
}

TEST_F(PackageExtractorTest, RefusesPackagesLargerThanTheFreeSpace) {
    TestPackage().manifest("u").file("wp-content/big.bin", std::string(5000, 'x')).write(package);
    // Reports 4000 free bytes for any path.
    const auto tight = [](const fs::path&) -> std::uint64_t { return 4000; };
    try {
        extractor(tight).extract(package, destination, PackageExtractor::Selection::everything());
        FAIL() << "extracted";
    } catch (const ImportError& error) {
        // 5016 is the 5000 bytes of big.bin plus 16 for the manifest text {"site_url":"u"}. That
        // exceeds 4000, so extraction is refused before anything is written.
        EXPECT_STREQ(error.what(), "Extraction failed: the package needs 5016 bytes but only 4000 are free");
    }
    EXPECT_TRUE(listing(destination).empty());
    // Only what is selected counts.
    extractor(tight).extract(package, destination, PackageExtractor::Selection::manifestOnly());
    EXPECT_EQ(listing(destination), (std::set<std::string>{"manifest.json"}));
}

TEST_F(PackageExtractorTest, AManifestOverItsCapIsRefusedUnwritten) {
    // A real manifest is a few hundred bytes; a larger one was written up to the free space.
    TestPackage().file("manifest.json", std::string((1u << 20) + 1, ' ')).write(package);
    try {
        extractor().extract(package, destination, PackageExtractor::Selection::manifestOnly());
        FAIL() << "extracted";
    } catch (const ImportError& error) {
        EXPECT_STREQ(error.what(), "Invalid import package: manifest.json is larger than 1 MiB");
    }
    EXPECT_TRUE(listing(destination).empty());
    TestPackage().file("manifest.json", std::string(1u << 20, ' ')).write(package);
    extractor().extract(package, destination, PackageExtractor::Selection::manifestOnly());
    EXPECT_EQ(listing(destination), (std::set<std::string>{"manifest.json"}));
}

TEST_F(PackageExtractorTest, NeverWritesMoreThanAnEntryDeclares) {
    const std::string name = "wp-content/big.txt";
    TestPackage().manifest("u").file(name, std::string(100000, 'x')).write(package);
    // Make both headers of the entry declare 10 bytes: the local one (size at 22, name at
    // 30) and the central one (size at 24, name at 46).
    std::string zip = readFile(package);
    // Overwrites the four size bytes in the first header with this signature whose name field
    // matches the entry, and reports whether it found one. The archive's length does not change.
    const auto patch = [&](std::string_view signature, std::size_t sizeAt, std::size_t nameAt) {
        for (auto at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 1)) {
            if (zip.compare(at + nameAt, name.size(), name) == 0) {
                zip.replace(at + sizeAt, 4, std::string("\x0a\x00\x00\x00", 4));
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(patch(std::string_view("PK\x03\x04", 4), 22, 30));
    ASSERT_TRUE(patch(std::string_view("PK\x01\x02", 4), 24, 46));
    writeFileAtomically(package, zip);

    // The entry's data holds far more than its headers declare, so extraction must fail. The
    // second failureOf runs only if the expectation fails, to print the message.
    EXPECT_TRUE(failureOf().starts_with("Extraction failed: ")) << failureOf();
    const fs::path written = destination / name;
    // Whatever was written before the failure may be at most the 10 declared bytes; a file that
    // was never created counts as 0.
    EXPECT_LE(fs::exists(written) ? fs::file_size(written) : 0u, 10u);
}

TEST_F(PackageExtractorTest, KeepsNamesBeyondAscii) {
    // The name holds multi-byte UTF-8 sequences, which must reach the file system byte for byte.
    const std::string name = "wp-content/uploads/caf\xC3\xA9 \xE6\x97\xA5.jpg";
    TestPackage().manifest("u").file(name, "jpeg").write(package);
    extractor().extract(package, destination, PackageExtractor::Selection::everything());
    EXPECT_EQ(readFile(destination / name), "jpeg");
}

TEST_F(PackageExtractorTest, ReportsArchivesItCannotRead) {
    writeFileAtomically(package, "this is not a zip archive");
    // Both an archive that is not a zip and a missing one must fail with the extractionFailed
    // case, which failureOf checks.
    EXPECT_TRUE(failureOf().starts_with("Extraction failed: ")) << failureOf();
    fs::remove(package);
    EXPECT_TRUE(failureOf().starts_with("Extraction failed: ")) << failureOf();
}

TEST_F(PackageExtractorTest, TellsWhatAPackageHoldsForTheImportsSteps) {
    using Contents = PackageExtractor::Contents;
    // The cases show the first flag as whether a dump is present and the second as whether there
    // are files under wp-content.
    struct Case {
        const char* name;
        TestPackage contents;
        Contents expected;
    };
    // A dump counts only as a regular top-level file named database.sql.gz, also when written as
    // ./database.sql.gz. Files count for an empty wp-content folder or a regular file below it,
    // but not for a file named wp-content, a lone link below it or a look-alike folder name.
    const std::vector<Case> cases{
        {"dump", TestPackage().manifest("https://a.example").database("SELECT 1;"), {true, false}},
        {"dump behind a ./", TestPackage().manifest("https://a.example").file("./database.sql.gz", "x"), {true, false}},
        {"files", TestPackage().manifest("https://a.example").file("wp-content/a.txt", "a"), {false, true}},
        {"both", TestPackage().database("SELECT 1;").file("wp-content/plugins/p/p.php", "<?php"), {true, true}},
        {"an empty wp-content folder", TestPackage().folder("wp-content/"), {false, true}},
        {"dump below a folder", TestPackage().file("wp-content/database.sql.gz", "x"), {false, true}},
        {"a folder of that name", TestPackage().folder("database.sql.gz"), {false, false}},
        {"a link of that name", TestPackage().symlink("database.sql.gz", "/etc/passwd"), {false, false}},
        {"a file named wp-content", TestPackage().file("wp-content", "x"), {false, false}},
        {"only a link below wp-content", TestPackage().symlink("wp-content/a", "/etc/passwd"), {false, false}},
        {"a look-alike", TestPackage().file("wp-contents/a.txt", "a"), {false, false}},
    };
    for (const auto& c : cases) {
        c.contents.write(package);
        EXPECT_EQ(PackageExtractor::contentsOf(package), c.expected) << c.name;
    }
    // A missing file and one that is not a zip give empty Contents instead of an error.
    EXPECT_EQ(PackageExtractor::contentsOf(work / "missing.zip"), Contents{});
    EXPECT_EQ(PackageExtractor::contentsOf(work.write("text.zip", "not a zip")), Contents{});
}
