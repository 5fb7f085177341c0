#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qvrn {

// A fault of the bundle format: a bundle that cannot be written or read as one.
class BundleError : public std::runtime_error {
public:
    enum class Kind { unsupportedVersion, ioError, badMagic, truncated, pathTooLong, badPath, invalidHash };

    static BundleError unsupportedVersion(std::uint32_t version);
    static BundleError ioError(std::string text);
    static BundleError badMagic();
    static BundleError truncated();
    static BundleError pathTooLong();
    static BundleError badPath();
    static BundleError invalidHash();

    Kind kind() const noexcept { return kind_; }
    std::uint32_t version() const noexcept { return version_; }  // unsupportedVersion only
    const std::string& text() const noexcept { return text_; }  // ioError only

private:
    BundleError(Kind kind, std::uint32_t version, std::string text);
    static std::string message(Kind kind, std::uint32_t version, const std::string& text);

    Kind kind_;
    std::uint32_t version_;
    std::string text_;
};

}  // namespace qvrn
