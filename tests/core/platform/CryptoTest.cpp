/*
 * Checks the hashing, HMAC, Base64 and random-byte helpers against fixed expected outputs and
 * round trips. The file test writes its bytes through TestFolder, so the streaming file hash can
 * be compared with the in-memory hash of the same bytes.
 */
#include "platform/Crypto.h"

#include "support/TestFolder.h"

#include <gtest/gtest.h>

using namespace qvrn;

TEST(Crypto, Sha256KnownAnswers) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, FileHashMatchesBytesHashAcrossReadPieces) {
    test::TestFolder folder;
    // 3 MiB plus 17 bytes makes the file larger than a single small read, with a length that is
    // not a multiple of a power of two. The filler i*31 % 251 keeps the bytes from repeating on a
    // power-of-two period.
    std::string content(3 * (1 << 20) + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
    const auto file = folder.write("big.bin", content);
    EXPECT_EQ(sha256HexOfFile(file), sha256Hex(content));
    // A missing file throws std::system_error rather than returning the hash of nothing.
    EXPECT_THROW(sha256HexOfFile(folder / "missing"), std::system_error);
}

TEST(Crypto, HmacKnownAnswer) {
    // RFC 4231 test case 2.
    EXPECT_EQ(hmacSha256Hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, Base64RoundTripsEveryLength) {
    // Each length from 0 through 69 is round-tripped. The check runs before push_back, so the
    // empty string comes first, and all three remainders of length mod 3, which decide the
    // padding, occur many times.
    std::string bytes;
    for (int i = 0; i < 70; ++i) {
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << i;
        bytes.push_back(static_cast<char>(i * 37));
    }
    // "fo" is two bytes, so its four-character encoding ends with a single '=' pad.
    EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64Encode("fo"), "Zm8=");
}

TEST(Crypto, Base64DecodeIsStrict) {
    const char* rejected[] = {
        "Zm8",  // missing padding
        "Zm9=Zm9v",  // padding in the middle
        "Zm9v\n",  // white space
        "Zm-v",  // URL-safe alphabet
        "Zg=a",  // padding before data
        "Zh==",  // non-zero bits after the last byte
        "====",
    };
    // Every text must yield an empty optional, not a partly decoded string.
    for (const char* text : rejected) EXPECT_FALSE(base64Decode(text).has_value()) << text;
    // A bad character anywhere in a long text, not only in its last group.
    const std::string good = base64Encode(std::string(300, 'x'));
    // 300 bytes encode to 400 characters with no padding. Stepping by 37 puts the bad character at
    // each offset within a 4-character group, and in early groups as well as late ones.
    for (std::size_t at = 0; at < good.size(); at += 37) {
        for (char bad : {'=', '-', '\n', '\x80', '\0'}) {
            std::string text = good;
            text[at] = bad;
            EXPECT_FALSE(base64Decode(text).has_value()) << at << " " << int(bad);
        }
    }
    // Empty input decodes to an empty string, not to a failure.
    EXPECT_EQ(base64Decode(""), "");
    EXPECT_EQ(base64Decode("Zg=="), "f");
}

TEST(Crypto, RandomBytesDiffer) {
    EXPECT_EQ(randomBytes(32).size(), 32u);
    EXPECT_NE(randomBytes(16), randomBytes(16));
}
