/*
 * Exercises KeychainHelper against a live Secret Service reached over the session D-Bus. It covers
 * saving, reading, checking and removing secrets keyed by account, and the KeychainError codes and
 * texts thrown on failure. The fixture skips each test when no session bus address is set, and
 * removes the test's account on teardown. The secretTool helper runs the secret-tool command to
 * inspect or plant items without going through KeychainHelper, so tests can count stored items and
 * feed in bytes that are not UTF-8. The last test runs a death-test child whose bus address points
 * at a socket that does not exist.
 */
#include "platform/Process.h"
#include "platform/Uuid.h"
#include "site/KeychainError.h"
#include "site/KeychainHelper.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qvrn {
namespace {

// These tests talk to the Secret Service of the test session (a private unlocked keyring).
class KeychainHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // An unset address and an empty one both mean no session bus, and the skip happens before
        // any keychain call.
        if (bus == nullptr || *bus == '\0') GTEST_SKIP() << "needs the D-Bus session of scripts/test";
    }
    void TearDown() override {
        try {
            // remove on an account with no item does not throw, as the delete test shows, so only
            // a real Secret Service failure reaches the catch; it is ignored so cleanup never
            // fails a test.
            KeychainHelper::remove(account);
        } catch (const KeychainError&) {
        }
    }

    // Each test its own account: tests run in parallel against one keyring.
    const std::string account = "https://example.test/" + makeUuid() + "?a='b' \"c\" \xC3\xBC";
};

// Runs secret-tool with the given arguments and optional standard input, and returns its exit code
// and both output streams.
ProcessResult secretTool(std::vector<std::string> arguments, std::string input = {}) {
    ProcessSpec spec;
    spec.executable = "/usr/bin/secret-tool";
    spec.arguments = std::move(arguments);
    // The tool converts labels through the locale and fails on a non-ASCII one without a
    // UTF-8 locale (CI runs with none); the code under test does not depend on it.
    spec.environment["LC_ALL"] = "C.UTF-8";
    // secret-tool store reads the secret from standard input.
    spec.input = StdinBytes{std::move(input)};
    return runProcess(spec);
}

TEST_F(KeychainHelperTest, SecondSaveReplacesTheFirstInOneItem) {
    KeychainHelper::save("first-key", account);
    // Spaces, quotes and multi-byte UTF-8 in the second secret show it round-trips byte for byte.
    KeychainHelper::save("second key \xE2\x9C\x93 with 'quotes'", account);
    EXPECT_EQ(KeychainHelper::read(account), "second key \xE2\x9C\x93 with 'quotes'");
    EXPECT_TRUE(KeychainHelper::exists(account));

    // --all lists every matching item, not just the first, so a duplicate left by the first save
    // would appear here.
    const ProcessResult found = secretTool({"search", "--all", "service", KeychainHelper::service, "account", account});
    ASSERT_EQ(found.exitCode, 0) << found.stderrBytes;
    // Both streams are joined, so each item's label line is counted whichever stream carried it.
    const std::string listing = found.stdoutBytes + found.stderrBytes;
    std::size_t items = 0;
    // Each label prefix marks one listed item; resuming the search at at + 1 moves past the last
    // match so none is counted twice.
    for (std::size_t at = listing.find("label = "); at != std::string::npos; at = listing.find("label = ", at + 1)) {
        ++items;
    }
    EXPECT_EQ(items, 1u) << listing;
    // The item's label is a fixed prefix followed by the account.
    EXPECT_NE(listing.find("label = Quillhaven - " + account), std::string::npos) << listing;
}

TEST_F(KeychainHelperTest, DeleteRemovesAndMissingItemsAreNoError) {
    KeychainHelper::save("key", account);
    KeychainHelper::remove(account);
    EXPECT_FALSE(KeychainHelper::exists(account));
    // read of a missing item must throw itemNotFound; returning any value is a failure.
    try {
        KeychainHelper::read(account);
        ADD_FAILURE() << "read of a deleted item succeeded";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.code(), KeychainError::Code::itemNotFound);
        EXPECT_STREQ(error.what(), "Keychain item not found.");
    }
    // Removing the same account again, and removing an account never saved, both count as success.
    EXPECT_NO_THROW(KeychainHelper::remove(account));
    EXPECT_NO_THROW(KeychainHelper::remove("never saved " + makeUuid()));
}

TEST_F(KeychainHelperTest, AccountsAreSeparate) {
    const std::string other = account + "/other";
    KeychainHelper::save("one", account);
    KeychainHelper::save("two", other);
    EXPECT_EQ(KeychainHelper::read(account), "one");
    EXPECT_EQ(KeychainHelper::read(other), "two");
    KeychainHelper::remove(other);
    EXPECT_EQ(KeychainHelper::read(account), "one");
}

TEST_F(KeychainHelperTest, SecretsThatAreNotUtf8AreUnexpectedData) {
    try {
        // Secret bytes that are not valid UTF-8 are refused with unexpectedData, and nothing is
        // stored, as the exists check confirms.
        KeychainHelper::save("bad \xFF\xFE", account);
        ADD_FAILURE() << "saved a secret that is not UTF-8";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.code(), KeychainError::Code::unexpectedData);
        EXPECT_STREQ(error.what(), "Unexpected Keychain data format.");
    }
    EXPECT_FALSE(KeychainHelper::exists(account));

    // An item made by another program with bytes that are not UTF-8.
    const ProcessResult stored = secretTool(
        {"store", "--label=foreign", "service", KeychainHelper::service, "account", account}, "raw \xFF\xFE bytes");
    ASSERT_EQ(stored.exitCode, 0) << stored.stderrBytes;
    try {
        KeychainHelper::read(account);
        ADD_FAILURE() << "read bytes that are not UTF-8";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.code(), KeychainError::Code::unexpectedData);
    }
}

// Each factory puts a fixed phrase for its operation before the detail text, and deleteFailed also
// sets the matching code.
TEST(KeychainErrorMessages, FixedTexts) {
    EXPECT_STREQ(KeychainError::saveFailed("Cannot create an item in a locked collection").what(),
                 "Keychain save failed: Cannot create an item in a locked collection");
    EXPECT_STREQ(KeychainError::readFailed("x").what(), "Keychain read failed: x");
    EXPECT_STREQ(KeychainError::deleteFailed("y").what(), "Keychain delete failed: y");
    EXPECT_EQ(KeychainError::deleteFailed("y").code(), KeychainError::Code::deleteFailed);
}

TEST(KeychainWithoutSecretService, ErrorSaysSoAndNothingFallsBack) {
    // The threadsafe style re-executes the test binary for the death test, so the child starts
    // without state from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process whose session bus does not exist.
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillhaven-test-bus", 1);
            try {
                KeychainHelper::save("secret", "account");
            } catch (const KeychainError& error) {
                std::fprintf(stderr, "[%s]", error.what());
                // Exit 0 only for saveFailed, 2 for any other KeychainError and 1 when save does
                // not throw, so ExitedWithCode(0) together with the stderr pattern checks both the
                // code and the message.
                std::exit(error.code() == KeychainError::Code::saveFailed ? 0 : 2);
            }
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "\\[Keychain save failed: no Secret Service is available \\(.*\\)\\]");
}

}  // namespace
}  // namespace qvrn
