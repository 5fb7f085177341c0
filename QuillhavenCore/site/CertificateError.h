#pragma once

#include <stdexcept>
#include <string>

namespace qvrn {

// `openssl` ran but did not make the site's certificate. A site cannot serve HTTPS (and its
// web server cannot start) without one, so this ends site creation.
class CertificateError : public std::runtime_error {
public:
    CertificateError(int exitCode, std::string output);

    int exitCode() const noexcept { return exitCode_; }
    const std::string& output() const noexcept { return output_; }  // what openssl wrote on stderr

private:
    int exitCode_;
    std::string output_;
};

}  // namespace qvrn
