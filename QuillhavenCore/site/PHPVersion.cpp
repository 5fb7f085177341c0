/*
 * Maps each PHP version to its raw text and back. Parsing compares the text with toString of every
 * entry of allPHPVersions, so the two directions stay in step.
 */
#include "site/PHPVersion.h"

namespace qvrn {

std::string toString(PHPVersion version) {
    switch (version) {
    case PHPVersion::php74: return "7.4";
    case PHPVersion::php80: return "8.0";
    case PHPVersion::php81: return "8.1";
    case PHPVersion::php82: return "8.2";
    case PHPVersion::php83: return "8.3";
    }
    return "8.3";
}

std::optional<PHPVersion> phpVersionFromString(std::string_view text) {
    for (PHPVersion version : allPHPVersions) {
        if (toString(version) == text) return version;
    }
    return std::nullopt;
}

}  // namespace qvrn
