#pragma once

#include "platform/Clock.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qvrn {

// The state of a site's certificate as the detail pane shows it.
struct SSLCertStatus {
    enum class Kind { installed, expired, notInstalled, invalid };

    Kind kind = Kind::notInstalled;
    TimePoint date{};  // the end date, for installed and expired only

    static SSLCertStatus installed(TimePoint expiresAt) { return {Kind::installed, expiresAt}; }
    static SSLCertStatus expired(TimePoint expiredAt) { return {Kind::expired, expiredAt}; }
    static SSLCertStatus notInstalled() { return {Kind::notInstalled, {}}; }
    static SSLCertStatus invalid() { return {Kind::invalid, {}}; }

    bool operator==(const SSLCertStatus&) const = default;

    // notInstalled when ssl/server.crt or ssl/server.key is missing (openssl is then not run);
    // otherwise the certificate's end date read by `openssl x509 -enddate`: installed when it
    // is later than `now`, expired when not, invalid when it cannot be read. Never throws.
    static SSLCertStatus check(const std::filesystem::path& sitePath, TimePoint now,
                               const std::string& openssl = "/usr/bin/openssl");

    // The date of the first "notAfter=" line, "Jan  2 03:04:05 2035 GMT".
    static std::optional<TimePoint> parseEndDate(std::string_view output);
};

}  // namespace qvrn
