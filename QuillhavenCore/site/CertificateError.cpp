/*
 * Builds the exception message from openssl's stderr, or from its exit status when stderr is empty
 * or blank, and keeps both raw values.
 */
#include "site/CertificateError.h"

namespace qvrn {
namespace {

std::string describe(int exitCode, const std::string& output) {
    std::string message = "Failed to create the site's TLS certificate: ";
    // Cutting trailing blanks makes "bad key\n" give "...: bad key".
    const auto end = output.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) return message + "openssl exited with status " + std::to_string(exitCode);
    return message + output.substr(0, end + 1);
}

}  // namespace

CertificateError::CertificateError(int exitCode, std::string output)
    : std::runtime_error(describe(exitCode, output)), exitCode_(exitCode), output_(std::move(output)) {}

}  // namespace qvrn
