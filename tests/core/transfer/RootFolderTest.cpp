/*
 * Tests RootFolder, which opens a root folder and creates, renames, opens and removes files by
 * paths relative to it, refusing any path that a link leads outside the root. Each test runs
 * twice, once per Resolution value, through the parameterized suite. The cases cover ordinary
 * writes, links pointing out of the root, creation over an existing file or link, and creating the
 * root itself on request.
 */
#include "transfer/RootFolder.h"

#include "platform/AtomicFile.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace qvrn;
namespace fs = std::filesystem;

namespace {

class RootFolderTest : public ::testing::TestWithParam<RootFolder::Resolution> {
protected:
    test::TestFolder folder{"root-folder"};
    fs::path root = folder / "wp-content";
    fs::path outside = folder / "outside";

    void SetUp() override {
        fs::create_directories(root);
        fs::create_directories(outside);
    }
    // Passing false means the root must already exist. RootIsCreatedOnRequest shows that it throws
    // when the root is absent.
    RootFolder open() const { return RootFolder(root, false, GetParam()); }
};

void writeTo(const UniqueFd& fd, std::string_view bytes) {
    // A single write call must take every byte, or the test fails.
    ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

}  // namespace

TEST_P(RootFolderTest, CreatesFoldersAndFilesBelowTheRoot) {
    RootFolder rootFolder = open();
    rootFolder.createParentFolders("themes/t/css/a.css");
    writeTo(rootFolder.createFile("themes/t/css/a.css.qvrn-tmp"), "new");
    // Writes to a temporary name and then renames it into place. The assertions that follow check
    // that only the final name is left.
    rootFolder.rename("themes/t/css/a.css.qvrn-tmp", "themes/t/css/a.css");
    EXPECT_EQ(readFile(root / "themes/t/css/a.css"), "new");
    EXPECT_FALSE(fs::exists(root / "themes/t/css/a.css.qvrn-tmp"));
    EXPECT_TRUE(rootFolder.isFolder("themes/t"));
    EXPECT_FALSE(rootFolder.isFolder("themes/t/css/a.css"));
    EXPECT_FALSE(rootFolder.isFolder("nothing"));
    // remove reports whether a file was removed: true the first time, false once the file is gone,
    // and false for a folder.
    EXPECT_TRUE(rootFolder.remove("themes/t/css/a.css"));
    EXPECT_FALSE(rootFolder.remove("themes/t/css/a.css"));
    EXPECT_FALSE(rootFolder.remove("themes/t"));  // folders are not removed
}

TEST_P(RootFolderTest, LinksLeadingOutsideAreNotFollowed) {
    fs::create_directory_symlink(outside, root / "uploads");
    fs::create_symlink(outside / "secret", root / "link.txt");
    writeFileAtomically(outside / "secret", "keep");
    RootFolder rootFolder = open();

    // uploads is a link to a folder outside the root, so creating folders through it throws
    // instead of creating anything there.
    EXPECT_THROW(rootFolder.createParentFolders("uploads/x/y.jpg"), std::system_error);
    try {
        rootFolder.createFile("uploads/y.jpg");
        ADD_FAILURE() << "created through a link out of the root";
    } catch (const std::system_error& error) {
        // The exact wording is checked only for the kernel resolution.
        if (GetParam() == RootFolder::Resolution::kernel) {
            EXPECT_NE(std::string(error.what()).find("leads outside " + root.string()), std::string::npos)
                << error.what();
        }
    }
    // ".." through the outside link is refused as well. openForReading gives a value that tests
    // false when it refuses.
    EXPECT_FALSE(rootFolder.openForReading("uploads/../outside/secret"));
    EXPECT_FALSE(rootFolder.openForReading("link.txt"));
    EXPECT_FALSE(fs::exists(outside / "x"));
    EXPECT_FALSE(fs::exists(outside / "y.jpg"));

    // A file created where a link stands replaces the link, not its target.
    writeTo(rootFolder.createFile("link.txt"), "mine");
    EXPECT_EQ(readFile(outside / "secret"), "keep");
    EXPECT_EQ(readFile(root / "link.txt"), "mine");
}

TEST_P(RootFolderTest, ReplacedFileKeepsItsPermissions) {
    writeFileAtomically(root / "run.sh", "old", 0750);
    RootFolder rootFolder = open();
    // An existing file keeps its mode. Masking with 07777 compares the permission, setuid, setgid
    // and sticky bits.
    rootFolder.createFile("run.sh");
    struct stat info {};
    ASSERT_EQ(::stat((root / "run.sh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
}

TEST_P(RootFolderTest, RootIsCreatedOnRequest) {
    fs::path fresh = folder / "new/wp-content";
    // With true, the root and its missing parent folder are created.
    RootFolder rootFolder(fresh, true, GetParam());
    rootFolder.createParentFolders("a/b");
    EXPECT_TRUE(fs::is_directory(fresh / "a"));
    EXPECT_THROW(RootFolder(folder / "absent", false, GetParam()), std::system_error);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, RootFolderTest,
                         ::testing::Values(RootFolder::Resolution::kernel, RootFolder::Resolution::componentWalk),
                         [](const auto& param) {
                             // Gives each instantiation a readable name in the test output.
                             return param.param == RootFolder::Resolution::kernel ? "Kernel" : "ComponentWalk";
                         });
