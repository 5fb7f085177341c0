#pragma once

namespace qvrn {

// Whether a file's bundle is worth compressing: `store` for formats already compressed.
enum class BundleClass { store, deflate };

}  // namespace qvrn
