#pragma once

#include <cstdint>
#include <optional>

namespace qvrn {

// How large a bundle batch may be, and from what size a file goes by chunks instead.
struct ArchiveBatchLimits {
    static constexpr std::int64_t defaultBatchBytes = 26214400;  // 25 MiB, also the ceiling
    static constexpr std::int64_t defaultUploadDerivedBytes = 23592960;  // 0.9 x 25 MiB
    static constexpr std::int64_t minimumLargeFileThreshold = 1048576;  // 1 MiB

    std::int64_t maxBatchBytes = 0;
    std::int64_t largeFileThreshold = 0;

    // From the plugin's announced limits; absent ones take the defaults. With no
    // connection answer at all, pass nothing for both.
    static ArchiveBatchLimits from(std::optional<std::int64_t> maxBatchBytes, std::optional<std::int64_t> maxUpload);
};

}  // namespace qvrn
