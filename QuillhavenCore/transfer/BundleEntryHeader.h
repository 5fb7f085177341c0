#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qvrn {

// What the bundle reader reports of one entry before its data.
struct BundleEntryHeader {
    std::string path;
    std::optional<std::string> sha256;  // "sha256:" + 64 lower-case hex digits, when the bundle carries digests
    std::uint64_t dataLen = 0;
};

}  // namespace qvrn
