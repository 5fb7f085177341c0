#include "transfer/ArchiveBatchLimits.h"

#include <algorithm>

namespace qvrn {

ArchiveBatchLimits ArchiveBatchLimits::from(std::optional<std::int64_t> maxBatchBytes,
                                            std::optional<std::int64_t> maxUpload) {
    std::int64_t batch = maxBatchBytes.value_or(defaultBatchBytes);
    // Nine tenths of the upload limit leave room for the request around the bundle.
    std::int64_t upload =
        maxUpload ? static_cast<std::int64_t>(static_cast<double>(*maxUpload) * 0.9) : defaultUploadDerivedBytes;
    std::int64_t threshold = std::max(std::min(batch, upload), minimumLargeFileThreshold);
    return {std::min(threshold, defaultBatchBytes), threshold};
}

}  // namespace qvrn
