#pragma once

#include "sync/ManifestFile.h"
#include "transfer/BundleClass.h"
#include "transfer/FileBatch.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// The division of a file list into bundle batches and files left to chunked transfer.
struct FileBatchPlan {
    std::vector<FileBatch> batches;  // store batches first, then deflate batches
    std::vector<ManifestFile> large;  // at or above the large-file threshold, in input order
};

// Divides files for archive transfer; pure computation, nothing fails.
class FileBatchPlanner {
public:
    // The 25 lower-case extensions of formats that are already compressed.
    static const std::set<std::string, std::less<>>& storedExtensions();

    static FileBatchPlan plan(const std::vector<ManifestFile>& files, std::int64_t maxBatchBytes,
                              std::int64_t largeFileThreshold);

    // Greedy and order-preserving: a batch closes only when the next file would take it
    // strictly past `maxBytes`; a file larger than the limit travels alone.
    static std::vector<FileBatch> pack(const std::vector<ManifestFile>& files, bool deflate, std::int64_t maxBytes);

    static BundleClass bundleClass(std::string_view path);
};

}  // namespace qvrn
