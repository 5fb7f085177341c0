#pragma once

#include <cstdint>
#include <string>

namespace qvrn {

// A byte count in the desktop's file style with decimal units:
// "Zero KB", "1 byte", "532 bytes", "12 KB", "1.2 MB", "3.45 GB".
std::string formatByteCount(std::int64_t bytes);

}  // namespace qvrn
