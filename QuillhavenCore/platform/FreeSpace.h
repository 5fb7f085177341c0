#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace qvrn {

// Bytes an unprivileged process may still write on the file system that holds `folder`;
// 0 when it cannot be asked.
std::uint64_t freeDiskSpace(const std::filesystem::path& folder);

// A seam for code that checks sizes from outside against the disk.
using FreeSpaceSource = std::function<std::uint64_t(const std::filesystem::path&)>;
inline FreeSpaceSource systemFreeSpaceSource() { return [](const auto& folder) { return freeDiskSpace(folder); }; }

}  // namespace qvrn
