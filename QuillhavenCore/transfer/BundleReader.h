#pragma once

#include "platform/UniqueFd.h"
#include "transfer/BundleEntryHeader.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qvrn {

// Streams the entries of one bundle file. After nextHeader() returns an entry, its data
// must be consumed with copyData() or skip() before the next header is read.
class BundleReader {
public:
    // Opens the bundle and checks its header. `maxEntryBytes` is the largest data length
    // accepted; a larger one reads as a corrupt bundle. Throws BundleError.
    BundleReader(const std::filesystem::path& path, std::uint64_t maxEntryBytes);
    ~BundleReader() = default;
    BundleReader(const BundleReader&) = delete;
    BundleReader& operator=(const BundleReader&) = delete;

    // The next entry, or nullopt at the clean end. Throws BundleError or std::system_error.
    std::optional<BundleEntryHeader> nextHeader();

    // Copies entry data to an open output descriptor. Throws BundleError or std::system_error.
    void copyData(std::uint64_t count, int output);
    void copyData(const BundleEntryHeader& header, int output) { copyData(header.dataLen, output); }

    // Moves past the entry's data without reading it. Throws BundleError::truncated when the
    // data would run past the end, or std::system_error.
    void skip(const BundleEntryHeader& header);

    // Exactly `count` bytes, or BundleError::truncated.
    std::string readExactly(std::size_t count);

    void close() noexcept;

private:
    std::size_t readUpTo(char* buffer, std::size_t count);

    UniqueFd handle_;
    bool hasHashes_ = false;
    std::uint64_t maxEntryBytes_;
    bool closed_ = false;
};

}  // namespace qvrn
