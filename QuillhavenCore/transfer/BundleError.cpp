/*
 * Each factory goes through the one private constructor, which hands the readable message to
 * std::runtime_error and keeps kind, version and text for callers that inspect them. A factory
 * fills only the field its kind uses (version for unsupportedVersion, text for ioError); the
 * others stay zero or empty.
 */
#include "transfer/BundleError.h"

namespace qvrn {

BundleError::BundleError(Kind kind, std::uint32_t version, std::string text)
    : std::runtime_error(message(kind, version, text)), kind_(kind), version_(version), text_(std::move(text)) {}

BundleError BundleError::unsupportedVersion(std::uint32_t version) { return {Kind::unsupportedVersion, version, {}}; }
BundleError BundleError::ioError(std::string text) { return {Kind::ioError, 0, std::move(text)}; }
BundleError BundleError::badMagic() { return {Kind::badMagic, 0, {}}; }
BundleError BundleError::truncated() { return {Kind::truncated, 0, {}}; }
BundleError BundleError::pathTooLong() { return {Kind::pathTooLong, 0, {}}; }
BundleError BundleError::badPath() { return {Kind::badPath, 0, {}}; }
BundleError BundleError::invalidHash() { return {Kind::invalidHash, 0, {}}; }

// The switch covers every Kind; the trailing empty return is reached only for a value outside the
// enumerators.
std::string BundleError::message(Kind kind, std::uint32_t version, const std::string& text) {
    switch (kind) {
    case Kind::unsupportedVersion: return "Unsupported bundle version " + std::to_string(version) + ".";
    case Kind::ioError: return "Bundle I/O error: " + text;
    case Kind::badMagic: return "Not a valid QVRN bundle (bad magic).";
    case Kind::truncated: return "Bundle is truncated or corrupt.";
    case Kind::pathTooLong: return "Bundle entry path is empty or too long.";
    case Kind::badPath: return "Bundle entry path is invalid.";
    case Kind::invalidHash: return "Bundle entry hash is invalid.";
    }
    return {};
}

}  // namespace qvrn
