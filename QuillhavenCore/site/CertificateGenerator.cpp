/*
 * Makes a site's ssl folder and runs openssl once, with a fixed argument list that writes the key
 * and certificate there, then limits the key to its owner. Any exception thrown inside the try
 * block removes the folder and is rethrown unchanged, so callers still see ProcessStartError,
 * CertificateError or std::filesystem::filesystem_error.
 */
#include "site/CertificateGenerator.h"

#include "site/CertificateError.h"
#include "site/ShellRunner.h"

#include <system_error>

namespace qvrn {
namespace {

std::vector<std::string> requestArguments(const std::filesystem::path& folder) {
    return {"req",
            "-x509",
            "-nodes",
            "-days",
            "3650",
            "-newkey",
            "rsa:2048",
            "-keyout",
            (folder / "server.key").string(),
            "-out",
            (folder / "server.crt").string(),
            "-subj",
            "/CN=localhost",
            "-addext",
            "subjectAltName=DNS:localhost,DNS:*.localhost,IP:127.0.0.1"};
}

}  // namespace

void CertificateGenerator::generate(const std::filesystem::path& sitePath, const std::string& openssl) {
    const std::filesystem::path folder = sitePath / "ssl";
    std::filesystem::create_directories(folder);
    auto removeFolder = [&folder] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    };
    try {
        const ShellResult result = ShellRunner::shared().run(openssl, requestArguments(folder));
        // Thrown inside the try so that the catch below removes the folder first.
        if (!result.succeeded()) throw CertificateError(result.exitCode, result.stderr);
        // openssl already writes keys owner-only; the key must never be readable by others
        // whatever the openssl build does.
        std::filesystem::permissions(folder / "server.key",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    } catch (...) {
        // remove_all deletes the whole ssl folder, including anything it held before this call.
        // Its own error is ignored so that the original exception is what propagates.
        removeFolder();
        throw;
    }
}

}  // namespace qvrn
