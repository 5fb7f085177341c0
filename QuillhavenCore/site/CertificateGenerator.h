#pragma once

#include <filesystem>
#include <string>

namespace qvrn {

// Makes a site's self-signed TLS certificate for "localhost" (also "*.localhost" and
// 127.0.0.1), valid 3650 days, with an unencrypted RSA 2048 key:
// <site folder>/ssl/server.crt and <site folder>/ssl/server.key (mode 0600).
class CertificateGenerator {
public:
    static constexpr const char* systemOpenssl = "/usr/bin/openssl";

    // Runs openssl with an argument list, never through a shell, so any site folder path
    // reaches it unchanged. On any failure the ssl folder is removed again, then:
    // std::filesystem::filesystem_error when the folder cannot be made, ProcessStartError when
    // openssl cannot be started, CertificateError when it fails.
    static void generate(const std::filesystem::path& sitePath, const std::string& openssl = systemOpenssl);
};

}  // namespace qvrn
