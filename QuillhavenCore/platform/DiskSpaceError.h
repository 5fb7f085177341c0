#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace qvrn {

// A step that would fill the disk: it writes into `folder` and needs `needed` bytes there
// (more than that when `neededIsLowerBound`: a download or decompression stopped at the
// limit), while only `room` may be used (the free space less the margin of
// roomForUnpacking). Thrown before the step writes, or as soon as it reaches the limit.
class DiskSpaceError : public std::runtime_error {
public:
    enum class Step { download, decompressDatabase, rewriteDatabase };

    DiskSpaceError(Step step, std::filesystem::path folder, std::uint64_t needed, std::uint64_t room,
                   bool neededIsLowerBound = false);

    Step step() const { return step_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::uint64_t needed() const { return needed_; }
    std::uint64_t room() const { return room_; }

private:
    Step step_;
    std::filesystem::path folder_;
    std::uint64_t needed_;
    std::uint64_t room_;
};

}  // namespace qvrn
