/*
 * Tests that BundleWriter and BundleReader agree on an exact byte layout, checked byte for byte
 * against the helpers below. A bundle is a 16-byte header (the magic "QVRNBND1", a little-endian
 * version, then flags whose lowest bit says that each entry carries a 32-byte digest). Each entry
 * follows as a 32-bit path length, the path, the optional digest, a 64-bit data length and the
 * data. The helpers build such bytes by hand, and readAll drives a reader to the end. The tests
 * cover writing, round trips, size limits and every malformed-input error kind.
 */
#include "transfer/BundleError.h"
#include "transfer/BundleReader.h"
#include "transfer/BundleWriter.h"

#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

using namespace qvrn;

namespace {

// The writer is expected to produce emptySha when it hashes an empty file itself. The tests only
// ever pass abcSha in as given text, never check it against data.
const std::string emptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string abcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Writes the least significant byte first: le32(0x01020304) gives the bytes 04 03 02 01, and
// le32(1) gives "\x01\0\0\0".
std::string le32(std::uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

std::string le64(std::uint64_t v) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// Turns each pair of hex digits into one byte, so a 64-digit hash becomes the 32 raw digest bytes
// an entry holds.
std::string digestBytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The flags come after the version, so header(1) is the magic, then 01 00 00 00 for version 1,
// then 01 00 00 00 for the flags.
std::string header(std::uint32_t flags, std::uint32_t version = 1) { return "QVRNBND1" + le32(version) + le32(flags); }

// A null digestHex leaves the digest out, matching a bundle whose flags have bit 0 clear.
std::string entry(const std::string& path, const std::string& data, const std::optional<std::string>& digestHex) {
    std::string out = le32(static_cast<std::uint32_t>(path.size())) + path;
    if (digestHex) out += digestBytes(*digestHex);
    return out + le64(data.size()) + data;
}

// Only a BundleError is caught. Any other exception, such as std::system_error, passes through to
// the test. If nothing is thrown, a failure is recorded and ioError is returned only so the
// function has a value to return.
BundleError::Kind kindOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const BundleError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no BundleError";
    return BundleError::Kind::ioError;
}

struct ReadEntry {
    BundleEntryHeader header;
    std::string data;
};

// The default limit of 1 << 20 is 1048576 bytes per entry. The malformed-input cases pass 1024
// instead so that the limit is easy to cross.
std::vector<ReadEntry> readAll(const std::filesystem::path& bundle, std::uint64_t maxEntryBytes = 1 << 20) {
    test::TestFolder out("bundle-out");
    BundleReader reader(bundle, maxEntryBytes);
    std::vector<ReadEntry> entries;
    while (auto next = reader.nextHeader()) {
        auto target = out / "data";
        // The same scratch file is truncated and reused for every entry, so its contents are read
        // back right after each copyData.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        reader.copyData(*next, fd);
        ::close(fd);
        entries.push_back({*next, readFile(target)});
    }
    reader.close();
    return entries;
}

class BundleFormat : public ::testing::Test {
protected:
    test::TestFolder folder{"bundle"};
    std::filesystem::path bundle = folder / "b.bundle";
};

}  // namespace

// An empty bundle is the 16-byte header alone, with flags 1 or 0 depending on whether the writer
// was asked for hashes.
TEST_F(BundleFormat, EmptyBundleIsTheHeaderAlone) {
    for (bool hashes : {true, false}) {
        BundleWriter writer(bundle, hashes);
        writer.close();
        writer.close();  // a second close does nothing
        EXPECT_EQ(readFile(bundle), header(hashes ? 1 : 0));
        EXPECT_EQ(writer.bytesWritten(), 16);
        EXPECT_TRUE(readAll(bundle).empty());
    }
}

TEST_F(BundleFormat, WriterProducesTheExactByteLayout) {
    auto abc = folder.write("src/abc", "abc");
    auto empty = folder.write("src/empty", "");
    {
        BundleWriter writer(bundle, true);
        writer.add("themes/t/a.css", abc, "sha256:" + abcSha);
        // "é" is stored as its two UTF-8 bytes, so this path is 14 bytes long: "uploads/" is 8,
        // "é" is 2 and ".txt" is 4.
        writer.add("uploads/é.txt", empty);  // no hash given: the file is hashed
        writer.close();
        EXPECT_EQ(writer.bytesWritten(), static_cast<std::int64_t>(readFile(bundle).size()));
    }
    EXPECT_EQ(readFile(bundle),
              header(1) + entry("themes/t/a.css", "abc", abcSha) + entry("uploads/\xc3\xa9.txt", "", emptySha));
    {
        BundleWriter writer(bundle, false);
        // Without digests the hash text is neither checked nor written, so the entry is just the
        // path, the length and the data.
        writer.add("a", abc, "not a hash, and ignored without digests");
        writer.close();
    }
    EXPECT_EQ(readFile(bundle), header(0) + entry("a", "abc", std::nullopt));
}

TEST_F(BundleFormat, RoundTripReportsPathsDigestsAndData) {
    std::string big(600000, '\0');
    // The pattern is i*7+3, truncated to a byte. It spreads many different values over all 600000
    // bytes, so a misplaced chunk would show in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
    auto bigFile = folder.write("src/big", big);
    auto small = folder.write("src/small", "hello");
    {
        BundleWriter writer(bundle, true);
        writer.add("plugins/p/big.bin", bigFile);
        // Upper-case digits with the prefix and lower-case without give the same digest.
        std::string upper = abcSha;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        writer.add("a", small, "sha256:" + upper);
        writer.add("b", small, abcSha);
        writer.close();
    }
    auto entries = readAll(bundle);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].header.path, "plugins/p/big.bin");
    EXPECT_EQ(entries[0].header.dataLen, big.size());
    EXPECT_EQ(entries[0].data, big);
    // The reader reports a digest as "sha256:" followed by lower-case hex.
    EXPECT_EQ(entries[0].header.sha256, "sha256:" + sha256Hex(big));
    EXPECT_EQ(entries[1].header.sha256, "sha256:" + abcSha);  // trusted, not checked
    EXPECT_EQ(entries[2].header.sha256, "sha256:" + abcSha);
    EXPECT_EQ(entries[1].data, "hello");
}

TEST_F(BundleFormat, PathLengthLimitsCountUtf8Bytes) {
    auto src = folder.write("src", "x");
    std::string accented;
    // 2048 two-byte characters make exactly 4096 bytes. That byte count is accepted, while one
    // byte more is refused with pathTooLong even though it is only 2049 characters.
    for (int i = 0; i < 2048; ++i) accented += "\xc3\xa9";  // 4096 bytes
    {
        BundleWriter writer(bundle, false);
        writer.add(accented, src);
        EXPECT_EQ(kindOf([&] { writer.add(accented + "a", src); }), BundleError::Kind::pathTooLong);
        // An empty path counts as pathTooLong on the writer side. The reader refuses a zero path
        // length as badPath instead.
        EXPECT_EQ(kindOf([&] { writer.add("", src); }), BundleError::Kind::pathTooLong);
        writer.close();
    }
    auto entries = readAll(bundle);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].header.path, accented);
}

TEST_F(BundleFormat, InvalidHashTextsAreRefusedOnlyWithDigests) {
    auto src = folder.write("src", "x");
    // The refused forms are 63 digits, 65 digits, empty text, the bare prefix, and 64 characters
    // ending in non-hex "zz". The writer without digests accepts every one of them.
    for (std::string hash : {abcSha.substr(1), abcSha + "0", std::string(), std::string("sha256:"),
                             "sha256:" + abcSha.substr(0, 62) + "zz"}) {
        BundleWriter with(bundle, true);
        EXPECT_EQ(kindOf([&] { with.add("a", src, hash); }), BundleError::Kind::invalidHash) << hash;
        BundleWriter without(folder / "other.bundle", false);
        EXPECT_NO_THROW(without.add("a", src, hash));
    }
}

TEST_F(BundleFormat, BadHashFailsBeforeTheSourceIsOpened) {
    BundleWriter writer(bundle, true);
    // The hash is checked first, so a missing source still gives invalidHash. With a valid hash,
    // opening the source fails with std::system_error rather than a BundleError.
    EXPECT_EQ(kindOf([&] { writer.add("a", folder / "missing", ""); }), BundleError::Kind::invalidHash);
    EXPECT_THROW(writer.add("a", folder / "missing", abcSha), std::system_error);
    EXPECT_THROW(writer.add("a", folder.path(), abcSha), std::system_error);  // a folder is no file
}

TEST_F(BundleFormat, ReaderRefusesMalformedBundles) {
    struct Case {
        std::string name;
        std::string bytes;
        BundleError::Kind kind;
    };
    const std::string good = header(1) + entry("a", "abc", abcSha);
    std::vector<Case> cases;
    // Cutting the good bundle anywhere inside its 8-byte magic gives truncated, not badMagic.
    for (std::size_t n = 0; n < 8; ++n)
        cases.push_back({"short magic " + std::to_string(n), good.substr(0, n), BundleError::Kind::truncated});
    cases.push_back({"wrong magic", "QVRNBND2" + le32(1) + le32(0), BundleError::Kind::badMagic});
    cases.push_back({"short version", "QVRNBND1" + std::string("\x01\x00", 2), BundleError::Kind::truncated});
    cases.push_back({"short flags", "QVRNBND1" + le32(1) + "\x01", BundleError::Kind::truncated});
    cases.push_back({"version 2", header(0, 2), BundleError::Kind::unsupportedVersion});
    // The two extra bytes start a path-length field that needs four, so they read as a cut-short
    // entry rather than a clean end.
    cases.push_back({"two bytes after the last entry", good + "\x01\x00", BundleError::Kind::truncated});
    cases.push_back({"path length 0", header(0) + le32(0), BundleError::Kind::badPath});
    // The reader refuses 4097 bytes as badPath, while the writer refuses the same length as
    // pathTooLong.
    cases.push_back(
        {"path length 4097", header(0) + le32(4097) + std::string(4097, 'a') + le64(0), BundleError::Kind::badPath});
    cases.push_back({"path not UTF-8", header(0) + entry("a\xff", "", std::nullopt), BundleError::Kind::badPath});
    cases.push_back({"short path", header(0) + le32(5) + "ab", BundleError::Kind::truncated});
    // With flag bit 0 set, the digest needs 32 bytes and only 31 follow.
    cases.push_back({"short digest", header(1) + le32(1) + "a" + std::string(31, 'x'), BundleError::Kind::truncated});
    cases.push_back({"short length", header(0) + le32(1) + "a" + "\x01\x02", BundleError::Kind::truncated});
    cases.push_back({"short data", header(0) + le32(1) + "a" + le64(10) + "abc", BundleError::Kind::truncated});
    // A data length over the reader's limit (1025 against 1024) is reported as truncated, the same
    // kind as a huge length of ~0.
    cases.push_back({"data over the limit", header(0) + le32(1) + "a" + le64(1025), BundleError::Kind::truncated});
    cases.push_back({"huge data length", header(0) + le32(1) + "a" + le64(~0ull), BundleError::Kind::truncated});

    for (const auto& c : cases) {
        writeFileAtomically(bundle, c.bytes);
        EXPECT_EQ(kindOf([&] { readAll(bundle, 1024); }), c.kind) << c.name;
    }
}

TEST_F(BundleFormat, DataLengthAtTheLimitIsAccepted) {
    // The limit is inclusive: exactly 1024 bytes is read whole.
    writeFileAtomically(bundle, header(0) + entry("a", std::string(1024, 'z'), std::nullopt));
    EXPECT_EQ(readAll(bundle, 1024).at(0).data.size(), 1024u);
}

TEST_F(BundleFormat, UnknownFlagBitsAreIgnored) {
    // Only bit 0 of the flags is read. 0xFFFFFFFE has it clear, so no digest is expected, and
    // 0xFFFFFFFF has it set.
    writeFileAtomically(bundle, header(0xFFFFFFFE) + entry("a", "abc", std::nullopt));
    auto entries = readAll(bundle);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].header.sha256);
    writeFileAtomically(bundle, header(0xFFFFFFFF) + entry("a", "abc", abcSha));
    EXPECT_EQ(readAll(bundle).at(0).header.sha256, "sha256:" + abcSha);
}

TEST_F(BundleFormat, SkipMovesPastDataButNotPastTheEnd) {
    writeFileAtomically(bundle, header(0) + entry("a", "abc", std::nullopt) + entry("b", "de", std::nullopt));
    BundleReader reader(bundle, 1024);
    auto first = reader.nextHeader();
    ASSERT_TRUE(first);
    reader.skip(*first);
    auto second = reader.nextHeader();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->path, "b");
    // Data that runs past the end is a cut-short bundle, not a clean end after it.
    EXPECT_THROW(reader.skip(BundleEntryHeader{"b", std::nullopt, 3}), BundleError);
    reader.skip(*second);
    EXPECT_FALSE(reader.nextHeader());
    reader.close();
    reader.close();
}

TEST_F(BundleFormat, MissingFilesNameThePath) {
    try {
        BundleReader reader(folder / "none.bundle", 1);
        FAIL();
    } catch (const BundleError& error) {
        // what() is "Bundle I/O error: " followed by the text that text() returns on its own.
        EXPECT_STREQ(
            error.what(),
            ("Bundle I/O error: Could not open bundle for reading at " + (folder / "none.bundle").string()).c_str());
    }
    try {
        BundleWriter writer(folder / "no/such/folder.bundle", true);
        FAIL();
    } catch (const BundleError& error) {
        EXPECT_EQ(error.kind(), BundleError::Kind::ioError);
        EXPECT_EQ(error.text(), "Could not open bundle for writing at " + (folder / "no/such/folder.bundle").string());
    }
}

// These strings are compared exactly, so any change to a message has to be made here too.
TEST(BundleErrorText, MessagesAreFixed) {
    EXPECT_STREQ(BundleError::unsupportedVersion(2).what(), "Unsupported bundle version 2.");
    EXPECT_STREQ(BundleError::ioError("disk full").what(), "Bundle I/O error: disk full");
    EXPECT_STREQ(BundleError::badMagic().what(), "Not a valid QVRN bundle (bad magic).");
    EXPECT_STREQ(BundleError::truncated().what(), "Bundle is truncated or corrupt.");
    EXPECT_STREQ(BundleError::pathTooLong().what(), "Bundle entry path is empty or too long.");
    EXPECT_STREQ(BundleError::badPath().what(), "Bundle entry path is invalid.");
    EXPECT_STREQ(BundleError::invalidHash().what(), "Bundle entry hash is invalid.");
}
