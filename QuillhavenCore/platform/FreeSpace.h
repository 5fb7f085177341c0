#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace qvrn {

// Bytes an unprivileged process may still write on the file system that holds `folder`;
// 0 when it cannot be asked.
std::uint64_t freeDiskSpace(const std::filesystem::path& folder);

// What data from outside may grow to when it is unpacked onto a disk with `freeBytes`
// free: the free space less a margin (a twentieth, at least 64 MiB) that leaves the rest
// of the system room to work.
std::uint64_t roomForUnpacking(std::uint64_t freeBytes);

// A seam for code that checks sizes from outside against the disk.
using FreeSpaceSource = std::function<std::uint64_t(const std::filesystem::path&)>;
inline FreeSpaceSource systemFreeSpaceSource() {
    return [](const auto& folder) { return freeDiskSpace(folder); };
}

}  // namespace qvrn
