#pragma once

#include "sync/ManifestFile.h"

#include <cstdint>
#include <vector>

namespace qvrn {

// Files that travel together in one bundle.
struct FileBatch {
    std::vector<ManifestFile> files;  // in planning order, never empty
    bool deflate = false;  // the bundle travels gzip-compressed
    std::int64_t totalBytes = 0;  // sum of the files' sizes
};

}  // namespace qvrn
