/*
 * Tests ZipEntryNames::read against hand-built Zip64 archives in which every 32-bit size, offset
 * and count holds its all-ones marker, so names can only be reached through the 64-bit records.
 * The names checked contain embedded NUL bytes, and a Unicode path extra field is expected as a
 * name of its own. Damaged or non-zip input must raise the single ImportError shown.
 */
#include "import/ImportError.h"
#include "import/ZipEntryNames.h"
#include "platform/AtomicFile.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace qvrn;
using qvrn::test::TestFolder;

namespace {

// Writes the low `width` bytes of value, least significant first: le(0x1234, 2) gives 0x34 then
// 0x12.
std::string le(std::uint64_t value, int width) {
    std::string bytes;
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return bytes;
}

// An extra field is its 2-byte id, its 2-byte data length, then the data.
std::string field(std::uint16_t id, const std::string& data) { return le(id, 2) + le(data.size(), 2) + data; }

// One stored entry in Zip64 form after `lead` bytes of something else: every 32-bit size
// and offset holds the marker, so only the 64-bit values find the entry and the directory.
std::string zip64Archive(const std::string& lead, const std::string& name, const std::string& centralExtra = "") {
    const std::string data = "<?php";
    const std::string sizes = le(data.size(), 8) + le(data.size(), 8);
    // The extra length of 20 is the Zip64 field's 4-byte header plus its two 8-byte sizes.
    const std::string local = le(0x04034b50, 4) + le(45, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) +
                              le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) + le(name.size(), 2) + le(20, 2) + name +
                              field(1, sizes) + data;
    // The central copy adds the local header's offset, which is lead.size() because the local
    // header follows the lead directly.
    const std::string extra = field(1, sizes + le(lead.size(), 8)) + centralExtra;
    const std::string central = le(0x02014b50, 4) + le(45, 2) + le(45, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) +
                                le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) + le(name.size(), 2) + le(extra.size(), 2) +
                                le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0xFFFFFFFF, 4) + name + extra;
    const std::uint64_t centralAt = lead.size() + local.size();
    const std::uint64_t endAt = centralAt + central.size();
    // The 44 counts the bytes after the size field: 2 + 2 + 4 + 4 + 8 + 8 + 8 + 8.
    const std::string end64 = le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(1, 8) +
                              le(1, 8) + le(central.size(), 8) + le(centralAt, 8);
    const std::string locator = le(0x07064b50, 4) + le(0, 4) + le(endAt, 8) + le(1, 4);
    // The 32-bit end record holds only markers, so a reader has to go through the locator to the
    // 64-bit record.
    const std::string end = le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(0xFFFF, 2) + le(0xFFFF, 2) +
                            le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) + le(0, 2);
    return lead + local + central + end64 + locator + end;
}

}  // namespace

TEST(ZipEntryNames, ReadsWholeNamesOfZip64Archives) {
    TestFolder work{"zipnames"};
    const auto zip = work / "a.zip";
    // The length argument keeps the NUL: 20 characters, the NUL byte and ".jpg" make 25.
    const std::string name("wp-content/shell.php\0.jpg", 25);
    writeFileAtomically(zip, zip64Archive("prefix!", name));
    // The name is read twice, from the central record and from the local header.
    EXPECT_EQ(ZipEntryNames::read(zip), (std::vector<std::string>{name, name}));

    // A Unicode path field counts as a name of its own.
    const std::string unicodeName("x.php\0.png", 10);
    writeFileAtomically(zip, zip64Archive("", "x.png", field(0x7075, std::string(5, '\1') + unicodeName)));
    // The central record's name and its Unicode field come before the local header's name, which
    // carries no such field.
    EXPECT_EQ(ZipEntryNames::read(zip), (std::vector<std::string>{"x.png", unicodeName, "x.png"}));
}

TEST(ZipEntryNames, RefusesArchivesWithoutAReadableDirectory) {
    TestFolder work{"zipnames"};
    const auto zip = work / "a.zip";
    const std::string whole = zip64Archive("", "a.txt");
    const std::vector<std::string> broken{
        "", "not a zip archive at all, only text", whole.substr(0, whole.size() - 1),  // the end record cut short
        whole.substr(0, 40) + whole.substr(41),  // everything after the entry's data one byte off
    };
    for (const auto& bytes : broken) {
        writeFileAtomically(zip, bytes);
        try {
            ZipEntryNames::read(zip);
            ADD_FAILURE() << bytes.size();
        } catch (const ImportError& error) {
            // Every broken input gives this same message.
            EXPECT_STREQ(error.what(), "Extraction failed: the package's list of entries cannot be read");
        }
    }
}
