/*
 * Measures usable disk space with statvfs and derives from it how much may be unpacked.
 */
#include "platform/FreeSpace.h"

#include <algorithm>

#include <limits>
#include <sys/statvfs.h>

namespace qvrn {

std::uint64_t freeDiskSpace(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return 0;
    const std::uint64_t blocks = info.f_bavail;
    // f_bavail counts blocks of f_frsize; a block size of 0 is taken as 1, and a product past 64
    // bits saturates.
    const std::uint64_t blockSize = info.f_frsize == 0 ? 1 : info.f_frsize;
    if (blocks > std::numeric_limits<std::uint64_t>::max() / blockSize)
        return std::numeric_limits<std::uint64_t>::max();
    return blocks * blockSize;
}

std::uint64_t roomForUnpacking(std::uint64_t freeBytes) {
    // Example: 10 GiB free gives a margin of 512 MiB; 100 MiB free gives 64 MiB, leaving 36 MiB of
    // room; under 64 MiB free gives 0.
    const std::uint64_t margin = std::max<std::uint64_t>(std::uint64_t{64} << 20, freeBytes / 20);
    return freeBytes > margin ? freeBytes - margin : 0;
}

}  // namespace qvrn
