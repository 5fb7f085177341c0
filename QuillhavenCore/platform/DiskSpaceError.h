#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace qvrn {

// A step that would fill the disk: it writes into `folder` and needs `needed` bytes there
// (more than that when `neededIsLowerBound`: a download or decompression stopped at the
// limit), while only `room` may be used (the free space less the margin of
// roomForUnpacking). Thrown before the step writes, or as soon as it reaches the limit;
// a step whose size shows only as it writes says so when the disk filled (filledDuring).
class DiskSpaceError : public std::runtime_error {
public:
    enum class Step { download, decompressDatabase, rewriteDatabase, saveDatabase };

    DiskSpaceError(Step step, std::filesystem::path folder, std::uint64_t needed, std::uint64_t room,
                   bool neededIsLowerBound = false);

    // The check before a step: throws when `needed` bytes do not fit in what may be used of
    // `freeBytes`. A step that cannot tell its size beforehand passes 0: it then needs
    // only some room beyond the margin.
    static void require(Step step, const std::filesystem::path& folder, std::uint64_t needed, std::uint64_t freeBytes);
    // The disk holding `folder` filled up while the step wrote there.
    static DiskSpaceError filledDuring(Step step, std::filesystem::path folder);

    Step step() const { return step_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::uint64_t needed() const { return needed_; }
    std::uint64_t room() const { return room_; }

private:
    DiskSpaceError(Step step, std::filesystem::path folder, const std::string& message);

    Step step_;
    std::filesystem::path folder_;
    std::uint64_t needed_;
    std::uint64_t room_;
};

}  // namespace qvrn
