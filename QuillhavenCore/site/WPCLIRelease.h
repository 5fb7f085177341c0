#pragma once

#include <string_view>

namespace qvrn {

// The one WP-CLI build the application installs into a site's PHP container. Downloaded code
// runs only after its SHA-512 matches, so a new version means changing all three together.
struct WPCLIRelease {
    std::string_view version;
    std::string_view url;
    std::string_view sha512;
};

inline constexpr WPCLIRelease pinnedWPCLIRelease{
    "2.12.0",
    "https://github.com/wp-cli/wp-cli/releases/download/v2.12.0/wp-cli-2.12.0.phar",
    "be928f6b8ca1e8dfb9d2f4b75a13aa4aee0896f8a9a0a1c45cd5d2c98605e6172e6d014dda2e27f88c98befc16c040cbb2bd1bfa121510ea5c"
    "df5f6a30fe8832",
};

}  // namespace qvrn
