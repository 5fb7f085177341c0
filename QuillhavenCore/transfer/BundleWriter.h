#pragma once

#include "platform/Crypto.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qvrn {

// Streams files into one bundle file. A failure leaves a partial bundle, which the
// caller discards whole.
class BundleWriter {
public:
    // Creates (or replaces) the file and writes the header. Throws BundleError.
    BundleWriter(const std::filesystem::path& path, bool includeHashes);
    ~BundleWriter() = default;
    BundleWriter(const BundleWriter&) = delete;
    BundleWriter& operator=(const BundleWriter&) = delete;

    // Appends one entry with the content of `file`: all of it, or its first `maxBytes`
    // when the file has grown past what the caller announced. A given hash ("sha256:"
    // prefix optional) is trusted as the entry's digest; without one the file is hashed
    // first. Throws BundleError, or std::system_error when the source cannot be opened or read.
    void add(std::string_view relativePath, const std::filesystem::path& file,
             const std::optional<std::string>& sha256 = std::nullopt,
             std::optional<std::uint64_t> maxBytes = std::nullopt);

    // The same from a descriptor open for reading at offset 0, which must be a regular file
    // (else std::system_error with EINVAL or EISDIR). The descriptor stays the caller's.
    void addOpenFile(std::string_view relativePath, int sourceFd,
                     const std::optional<std::string>& sha256 = std::nullopt,
                     std::optional<std::uint64_t> maxBytes = std::nullopt);

    // Appends raw bytes. Throws BundleError::ioError.
    void write(std::string_view bytes);

    // Flushes the bundle to storage and closes it; later calls do nothing.
    // Throws std::system_error.
    void close();

    std::int64_t bytesWritten() const noexcept { return bytesWritten_; }

private:
    // Refuses a bad path, and a bad hash when digests are written; the digest of a good one.
    std::optional<Sha256Digest> checkEntry(std::string_view relativePath,
                                           const std::optional<std::string>& sha256) const;
    void append(std::string_view relativePath, int source, std::uint64_t size, const std::string& name,
                const std::optional<std::string>& sha256, std::optional<std::uint64_t> maxBytes);
    void copyFrom(int sourceFd, std::uint64_t size, std::string_view relativePath);

    UniqueFd handle_;
    bool includeHashes_;
    std::int64_t bytesWritten_ = 0;
    bool closed_ = false;
};

}  // namespace qvrn
