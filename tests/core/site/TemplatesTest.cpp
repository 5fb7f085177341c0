/*
 * Checks the compose texts the builder makes for a site against golden fixtures, and tests the
 * password drawing the builder relies on. An injected random source and a fixed file owner make
 * the output deterministic, so it can be compared byte for byte. The system source is used only
 * where the shape of the text matters and not its passwords. The password tests feed scripted
 * 64-bit values to show which draws are kept or redrawn and how each kept draw maps to an alphabet
 * index.
 */
#include "platform/AtomicFile.h"
#include "site/ComposeTemplateBuilder.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace qvrn {
namespace {

using Builder = ComposeTemplateBuilder;
// Holds the 62 characters a password may contain, in index order. The comparisons below use it to
// tell password positions from template text.
constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// r = ceil(i * 2^64 / 62) + 1 maps to alphabet index i and is never rejected, so the
// passwords read "abcdefghijklmnopqrstuvwx", then "yzABCDEFGHIJKLMNOPQRSTUV".
Builder::RandomSource countingSource() {
    // The counter is taken modulo 62, so after 62 draws the indexes wrap back to 'a'.
    return [next = 0u]() mutable {
        // Needs 128 bits because the index shifted left by 64 does not fit in 64 bits.
        __extension__ using Wide = unsigned __int128;
        const Wide scaled = (static_cast<Wide>(next % 62) << 64) + 61;
        ++next;
        return static_cast<std::uint64_t>(scaled / 62) + 1;
    };
}

// Hands out the given values in order, so a test controls every draw exactly.
Builder::RandomSource scriptedSource(std::vector<std::uint64_t> values) {
    return [values = std::move(values), next = std::size_t{0}]() mutable {
        // Throwing makes a test fail when the builder draws more values than were scripted,
        // instead of reading past the vector.
        if (next >= values.size()) throw std::logic_error("random source exhausted");
        return values[next++];
    };
}

// Every field is fixed because the golden fixtures embed these values; changing any of them
// changes the expected text.
Site fixtureSite(WebServer server) {
    Site site;
    site.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    site.name = "My Blog";
    site.slug = "my-blog";
    site.phpVersion = PHPVersion::php74;
    site.webServer = server;
    site.httpPort = 8080;
    site.httpsPort = 4430;
    site.mysqlPort = 33060;
    return site;
}

std::string fixture(std::string_view name) {
    return readFile(std::filesystem::path(QVRN_TEST_FIXTURES_DIR) / "templates" / name);
}

// A fixed uid and gid keep the golden texts independent of the user who runs the tests.
const Builder::FileOwner owner{1000, 1001};

TEST(ComposeTemplates, ApacheMatchesTheGoldenFileByteForByte) {
    EXPECT_EQ(Builder::apacheCompose(fixtureSite(WebServer::apache), countingSource(), owner),
              fixture("compose-apache.yml"));
}

TEST(ComposeTemplates, NginxMatchesTheGoldenFileByteForByte) {
    EXPECT_EQ(Builder::nginxCompose(fixtureSite(WebServer::nginx), countingSource(), owner),
              fixture("compose-nginx.yml"));
}

// Each call gets a fresh counting source, so both texts draw the same passwords and match their
// fixtures.
TEST(ComposeTemplates, GenerateChoosesByWebServer) {
    EXPECT_EQ(Builder::generate(fixtureSite(WebServer::nginx), countingSource(), owner), fixture("compose-nginx.yml"));
    EXPECT_EQ(Builder::generate(fixtureSite(WebServer::apache), countingSource(), owner),
              fixture("compose-apache.yml"));
}

TEST(ComposeTemplates, NginxConfigIsTheFixedText) {
    EXPECT_EQ(Builder::nginxConfig, fixture("nginx.conf"));
    EXPECT_EQ(Builder::nginxConfig.size(), 1247u);
    EXPECT_EQ(Builder::nginxConfig.back(), '}');
}

TEST(ComposeTemplates, FirstMysqlPasswordIsTheUserPassword) {
    for (WebServer server : allWebServers) {
        const std::string text = Builder::generate(fixtureSite(server), countingSource(), owner);
        // The 40 characters are the 16 of "MYSQL_PASSWORD: " plus the 24 of the first password,
        // which holds the first 24 counting draws.
        const auto at = text.find("MYSQL_PASSWORD:");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(text.substr(at, 40), "MYSQL_PASSWORD: abcdefghijklmnopqrstuvwx");
        // The text ends with these 14 characters, with no newline after them.
        EXPECT_EQ(text.substr(text.size() - 14), "driver: bridge");
    }
}

TEST(ComposeTemplates, TwoTextsForOneSiteDifferOnlyInThePasswords) {
    const Site site = fixtureSite(WebServer::nginx);
    const std::string first = Builder::nginxCompose(site, Builder::systemRandom(), owner);
    const std::string second = Builder::nginxCompose(site, Builder::systemRandom(), owner);
    // Passwords have a fixed length, so two random texts can differ in content but not in size.
    ASSERT_EQ(first.size(), second.size());
    EXPECT_NE(first, second);
    // The golden text has passwords from a known source; masking the four password
    // positions of both random texts must give the same text.
    const std::string golden = fixture("compose-nginx.yml");
    std::string maskedFirst = first, maskedSecond = second, maskedGolden = golden;
    ASSERT_EQ(golden.size(), first.size());
    for (std::size_t i = 0; i < golden.size(); ++i) {
        // A position is masked when either random text differs there from the golden text. What
        // stays unmasked must then match in all three texts.
        if (first[i] != golden[i] || second[i] != golden[i]) {
            EXPECT_NE(alphabet.find(first[i]), std::string_view::npos);
            maskedFirst[i] = maskedSecond[i] = maskedGolden[i] = '*';
        }
    }
    EXPECT_EQ(maskedFirst, maskedGolden);
    EXPECT_EQ(maskedSecond, maskedGolden);
}

// A password in a command line (the health check runs every few seconds) is readable by
// every local user; in the container's environment it is not.
TEST(ComposeTemplates, PasswordsAppearOnlyAsEnvironmentValues) {
    for (WebServer server : allWebServers) {
        const std::string text = Builder::generate(fixtureSite(server), Builder::systemRandom(), owner);
        std::vector<std::string> passwords;
        // Each password is the 24 characters after its key.
        for (std::string_view key : {"MYSQL_ROOT_PASSWORD: ", "MYSQL_PASSWORD: "}) {
            const auto at = text.find(key);
            ASSERT_NE(at, std::string::npos) << key;
            passwords.push_back(text.substr(at + key.size(), 24));
        }
        std::size_t start = 0;
        // Walks the text line by line. If a line has no newline after it, find gives npos, which
        // is clamped to the text's size.
        while (start < text.size()) {
            std::size_t end = std::min(text.find('\n', start), text.size());
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            for (const std::string& password : passwords) {
                if (line.find(password) == std::string::npos) continue;
                const auto colon = line.find(": ");
                ASSERT_NE(colon, std::string::npos) << line;
                // The key runs from the first non-blank character to the colon, so indentation is
                // skipped.
                const std::string key = line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
                EXPECT_TRUE(key == "MYSQL_ROOT_PASSWORD" || key == "MYSQL_PASSWORD" || key == "WORDPRESS_DB_PASSWORD")
                    << line;
                EXPECT_EQ(line.substr(colon + 2), password) << line;
            }
        }
        // In a compose file "$$" yields a literal "$", so the shell in the container expands the
        // variable and the password never appears in the command line.
        EXPECT_NE(text.find("MYSQL_PWD=\\\"$$MYSQL_ROOT_PASSWORD\\\" exec mysqladmin ping"), std::string::npos);
    }
}

TEST(ComposeTemplates, CurrentUserOwnsTheContainersFiles) {
    const auto me = Builder::FileOwner::currentUser();
    // These overloads take no source or owner, so the text must name the current user's ids.
    const std::string apache = Builder::apacheCompose(fixtureSite(WebServer::apache));
    EXPECT_NE(apache.find("APACHE_RUN_USER: \"#" + std::to_string(me.uid) + "\"\n"), std::string::npos);
    EXPECT_NE(apache.find("APACHE_RUN_GROUP: \"#" + std::to_string(me.gid) + "\"\n"), std::string::npos);
    const std::string nginx = Builder::nginxCompose(fixtureSite(WebServer::nginx));
    EXPECT_NE(nginx.find("user: \"" + std::to_string(me.uid) + ":" + std::to_string(me.gid) + "\"\n"),
              std::string::npos);
}

TEST(RandomPassword, LengthAndAlphabet) {
    // A length of 0 draws nothing. A negative length is refused.
    EXPECT_EQ(Builder::randomPassword(0), "");
    EXPECT_THROW(Builder::randomPassword(-1), std::invalid_argument);
    for (int i = 0; i < 50; ++i) {
        const std::string password = Builder::randomPassword(24);
        ASSERT_EQ(password.size(), 24u);
        for (char c : password) EXPECT_NE(alphabet.find(c), std::string_view::npos) << password;
    }
}

TEST(RandomPassword, IndexIsTheHighHalfOfTheProductAndBiasedDrawsAreRejected) {
    // Low half of r * 62 below 2^64 mod 62 = 16 is redrawn: r = 0 gives 0, r = 2^64/62 rounded
    // down gives 2^64 - 16. A low half of 16 or more (but below 62) is kept.
    const std::uint64_t below = 297528130221121800u;  // floor(2^64 / 62)
    // r = 0 gives a low half of 0, below 16, so it is redrawn. r = 5 gives 310, with a high half
    // of 0, so 'a'.
    EXPECT_EQ(Builder::randomPassword(1, scriptedSource({0, 5})), "a");
    // Three zeros are redrawn. (below + 1) * 62 = 2^64 + 46, with a high half of 1, so 'b', and 46
    // is kept.
    EXPECT_EQ(Builder::randomPassword(1, scriptedSource({0, 0, 0, below + 1})), "b");
    EXPECT_EQ(Builder::randomPassword(1, scriptedSource({below})), "a");  // low = 2^64 - 16: kept
    // (2^64 - 1) * 62 = 61 * 2^64 + (2^64 - 62), with a high half of 61, the last character '9'.
    EXPECT_EQ(Builder::randomPassword(1, scriptedSource({~std::uint64_t{0}})), "9");
    // Each of 62, 124 and 186 is below 2^64, so the high half is 0 each time.
    EXPECT_EQ(Builder::randomPassword(3, scriptedSource({1, 2, 3})), "aaa");
}

TEST(RandomPassword, EveryCharacterEquallyLikelyFromAUniformSource) {
    std::mt19937_64 generator(20250301);
    const Builder::RandomSource source = [&generator] { return generator(); };
    // 4000 expected draws per character makes the chi-square terms comparable across all 62
    // characters.
    constexpr int draws = 62 * 4000;
    const std::string text = Builder::randomPassword(draws, source);
    std::map<char, int> counts;
    for (char c : text) ++counts[c];
    ASSERT_EQ(counts.size(), 62u);
    double chiSquare = 0;
    for (const auto& [c, count] : counts) {
        const double difference = count - 4000.0;
        chiSquare += difference * difference / 4000.0;
    }
    EXPECT_LT(chiSquare, 120.0);  // 61 degrees of freedom; a fixed seed keeps this deterministic
}

}  // namespace
}  // namespace qvrn
