#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qvrn {

// PHP version of a site's containers; the raw value goes into the image names.
enum class PHPVersion { php74, php80, php81, php82, php83 };

inline constexpr std::array allPHPVersions{PHPVersion::php74, PHPVersion::php80, PHPVersion::php81, PHPVersion::php82,
                                           PHPVersion::php83};

std::string toString(PHPVersion version);
// Exact, case-sensitive match of a raw value ("8.3"); anything else gives nullopt.
std::optional<PHPVersion> phpVersionFromString(std::string_view text);

}  // namespace qvrn
