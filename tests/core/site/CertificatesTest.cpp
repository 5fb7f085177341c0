/*
 * Tests TLS certificate creation and status checks against the real openssl program. One
 * suite-wide fixture generates a single key and certificate into a folder whose name holds a quote
 * and blanks, and each fixture test reads that output back through openssl or
 * SSLCertStatus::check. The standalone tests cover the status answer for missing or unreadable
 * files, parsing of openssl's notAfter output, and the error raised and the cleanup done when
 * openssl fails or cannot be started. Every fixture test depends on SetUpTestSuite having filled
 * site_ and before_.
 */
#include "platform/DateFormat.h"
#include "platform/Process.h"
#include "site/CertificateError.h"
#include "site/CertificateGenerator.h"
#include "site/SSLCertStatus.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qvrn {
namespace {

using test::TestFolder;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the same openssl program the generator uses and returns its standard output for text
// checks. A non-zero exit is a non-fatal failure that shows openssl's standard error, so the
// calling test continues and reports the rest.
std::string openssl(const std::vector<std::string>& arguments) {
    ProcessSpec spec;
    spec.executable = CertificateGenerator::systemOpenssl;
    spec.arguments = arguments;
    const ProcessResult result = runProcess(spec);
    EXPECT_EQ(result.exitCode, 0) << result.stderrBytes;
    return result.stdoutBytes;
}

// Callers pass only fixed UTC literals that parse, so the optional result is dereferenced
// directly.
TimePoint at(const char* iso) { return *parseIso8601(iso); }

// One real certificate for the suite: RSA key generation takes a moment. The folder name
// holds a quote and blanks, which must reach openssl unchanged.
class Certificates : public ::testing::Test {
protected:
    // before_ is taken just before generation, so the certificate's end date must be at least ten
    // years after it. The ten-year test uses it as its lower bound.
    static void SetUpTestSuite() {
        folder_ = new TestFolder("certificates");
        site_ = new fs::path(folder_->path() / "it's a \"site\"");
        fs::create_directories(*site_);
        before_ = std::chrono::system_clock::now();
        CertificateGenerator::generate(*site_);
    }
    // site_ is a path inside folder_, so it is freed first.
    static void TearDownTestSuite() {
        delete site_;
        delete folder_;
    }

    // These are static pointers because gtest makes a new fixture object for each test, while this
    // state must outlive all of them. They are built in SetUpTestSuite.
    static TestFolder* folder_;
    static fs::path* site_;
    static TimePoint before_;
};

TestFolder* Certificates::folder_ = nullptr;
fs::path* Certificates::site_ = nullptr;
TimePoint Certificates::before_;

TEST_F(Certificates, WritesCertificateAndOwnerOnlyKey) {
    const fs::path certificate = *site_ / "ssl" / "server.crt";
    const fs::path key = *site_ / "ssl" / "server.key";
    ASSERT_TRUE(fs::is_regular_file(certificate));
    ASSERT_TRUE(fs::is_regular_file(key));
    // The 0777 mask drops the file-type bits from st_mode, so the key must be exactly owner read
    // and write (0600) with no group or other access.
    struct stat info {};
    ASSERT_EQ(stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The subject and the issuer are both CN=localhost, so the certificate is self-signed. Its
    // alternative names must cover localhost, its subdomains and the IPv4 loopback address, in
    // that order.
    const std::string text =
        openssl({"x509", "-noout", "-subject", "-issuer", "-ext", "subjectAltName", "-in", certificate.string()});
    EXPECT_NE(text.find("subject=CN = localhost"), std::string::npos) << text;
    EXPECT_NE(text.find("issuer=CN = localhost"), std::string::npos) << text;
    EXPECT_NE(text.find("DNS:localhost, DNS:*.localhost, IP Address:127.0.0.1"), std::string::npos) << text;

    const std::string keyText = openssl({"pkey", "-in", key.string(), "-noout", "-text"});
    EXPECT_NE(keyText.find("Private-Key: (2048 bit"), std::string::npos) << keyText.substr(0, 80);
    // The public key derived from the private key must match the one inside the certificate byte
    // for byte, which proves the two files form a pair.
    EXPECT_EQ(openssl({"pkey", "-in", key.string(), "-pubout"}),
              openssl({"x509", "-in", certificate.string(), "-noout", "-pubkey"}));
}

TEST_F(Certificates, FreshCertificateIsInstalledForTenYears) {
    const SSLCertStatus status = SSLCertStatus::check(*site_, std::chrono::system_clock::now());
    ASSERT_EQ(status.kind, SSLCertStatus::Kind::installed);
    // Ten years is counted as 3650 days (315,360,000 s) from before_. One minute of slack below
    // allows for the end date's whole-second precision, and five minutes above allows for the time
    // generation takes.
    const auto validity = status.date - before_;
    EXPECT_GE(validity, std::chrono::days(3650) - 1min);
    EXPECT_LE(validity, std::chrono::days(3650) + 5min);
}

// The boundary is inclusive. Checking at exactly the end date, or one second later, gives expired;
// one second earlier gives installed. Each answer carries the certificate's own date.
TEST_F(Certificates, EndDateNotLaterThanNowIsExpired) {
    const SSLCertStatus installed = SSLCertStatus::check(*site_, std::chrono::system_clock::now());
    ASSERT_EQ(installed.kind, SSLCertStatus::Kind::installed);
    EXPECT_EQ(SSLCertStatus::check(*site_, installed.date), SSLCertStatus::expired(installed.date));
    EXPECT_EQ(SSLCertStatus::check(*site_, installed.date + 1s), SSLCertStatus::expired(installed.date));
    EXPECT_EQ(SSLCertStatus::check(*site_, installed.date - 1s), SSLCertStatus::installed(installed.date));
}

// A default TimePoint stands in for now. The program path points to no file, so if openssl were
// started the answer would be invalid. notInstalled with only the certificate, or only the key,
// therefore shows that openssl runs only when both files exist.
TEST(CertificateStatus, MissingFileIsNotInstalledWithoutRunningOpenssl) {
    TestFolder folder("certificate-status");
    // A program that does not exist: starting it would turn the answer into invalid.
    const std::string missingProgram = (folder / "no-openssl").string();
    EXPECT_EQ(SSLCertStatus::check(folder.path(), {}, missingProgram), SSLCertStatus::notInstalled());
    folder.write("ssl/server.crt", "certificate");
    EXPECT_EQ(SSLCertStatus::check(folder.path(), {}, missingProgram), SSLCertStatus::notInstalled());
    fs::remove(folder / "ssl/server.crt");
    folder.write("ssl/server.key", "key");
    EXPECT_EQ(SSLCertStatus::check(folder.path(), {}, missingProgram), SSLCertStatus::notInstalled());
}

// With both files present, a PEM frame with a junk body is invalid. Both the real openssl
// rejecting it and openssl failing to start give that same answer.
TEST(CertificateStatus, UnreadableCertificateIsInvalid) {
    TestFolder folder("certificate-status");
    folder.write("ssl/server.crt", "-----BEGIN CERTIFICATE-----\nnot really\n-----END CERTIFICATE-----\n");
    folder.write("ssl/server.key", "key");
    EXPECT_EQ(SSLCertStatus::check(folder.path(), {}), SSLCertStatus::invalid());
    EXPECT_EQ(SSLCertStatus::check(folder.path(), {}, (folder / "no-openssl").string()), SSLCertStatus::invalid());
}

// The first notAfter line wins, and tabs and runs of blanks between fields are accepted. The
// nullopt cases are: Feb 29 2030 (not a leap year), an unknown month, missing seconds, a missing
// or non-GMT zone, an empty value, a blank before the key, notBefore alone, and empty output.
TEST(CertificateStatus, ParsesTheFirstNotAfterLine) {
    const std::vector<std::pair<std::string, std::optional<TimePoint>>> cases{
        {"notAfter=Jan  2 03:04:05 2035 GMT\n", at("2035-01-02T03:04:05Z")},
        {"notAfter=Dec 31 23:59:59 2034 GMT", at("2034-12-31T23:59:59Z")},
        {"subject=CN = localhost\nnotAfter=Mar 14 15:09:26 2036 GMT\nnotAfter=Jan  1 00:00:00 2000 GMT\n",
         at("2036-03-14T15:09:26Z")},
        {"notAfter=\tFeb 28 12:00:00\t 2030   GMT ", at("2030-02-28T12:00:00Z")},
        {"notAfter=Feb 29 12:00:00 2030 GMT", std::nullopt},
        {"notAfter=Foo  2 03:04:05 2035 GMT", std::nullopt},
        {"notAfter=Jan  2 03:04 2035 GMT", std::nullopt},
        {"notAfter=Jan  2 03:04:05 2035", std::nullopt},
        {"notAfter=Jan  2 03:04:05 2035 PST", std::nullopt},
        {"notAfter=", std::nullopt},
        {" notAfter=Jan  2 03:04:05 2035 GMT", std::nullopt},
        {"notBefore=Jan  2 03:04:05 2025 GMT\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [output, expected] : cases) {
        EXPECT_EQ(SSLCertStatus::parseEndDate(output), expected) << output;
    }
}

// /bin/false exits with 1, which must become a CertificateError carrying that status. The ssl
// subfolder is removed but the site folder itself is kept.
TEST(CertificateGeneration, FailingOpensslRemovesTheFolderAndIsAnError) {
    TestFolder folder("certificate-failure");
    try {
        CertificateGenerator::generate(folder.path(), "/bin/false");
        ADD_FAILURE() << "no error";
    } catch (const CertificateError& error) {
        EXPECT_EQ(error.exitCode(), 1);
        EXPECT_STREQ(error.what(), "Failed to create the site's TLS certificate: openssl exited with status 1");
    }
    EXPECT_FALSE(fs::exists(folder / "ssl"));
    EXPECT_TRUE(fs::exists(folder.path()));

    // A program that cannot be started surfaces as ProcessStartError rather than CertificateError,
    // and it too leaves no ssl folder.
    EXPECT_THROW(CertificateGenerator::generate(folder.path(), (folder / "no-openssl").string()), ProcessStartError);
    EXPECT_FALSE(fs::exists(folder / "ssl"));
}

// A directory at the key's path makes the real openssl fail. The error must carry a non-zero
// status and openssl's output, and its message must name server.key. The catch block checks these,
// then rethrows so EXPECT_THROW still sees the type.
TEST(CertificateGeneration, ErrorCarriesWhatOpensslSaid) {
    TestFolder folder("certificate-failure");
    // A file where the key should go makes the real openssl fail.
    fs::create_directories(folder / "ssl" / "server.key");
    EXPECT_THROW(
        {
            try {
                CertificateGenerator::generate(folder.path());
            } catch (const CertificateError& error) {
                EXPECT_NE(error.exitCode(), 0);
                EXPECT_FALSE(error.output().empty());
                EXPECT_NE(std::string(error.what()).find("server.key"), std::string::npos) << error.what();
                throw;
            }
        },
        CertificateError);
    EXPECT_FALSE(fs::exists(folder / "ssl"));
}

}  // namespace
}  // namespace qvrn
