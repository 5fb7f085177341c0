#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// True when `path` (from a remote manifest or bundle) names something strictly below
// `root`: not empty, not absolute, no "..", no backslash, no NUL, and not `root` itself
// once "." components and repeated "/" are dropped. Decided on the text alone.
bool isSafeRelativePath(std::string_view path, std::string_view root);

// True when `path` names a file below `root` in the one form a manifest path may take:
// isSafeRelativePath, and no empty or "." component (so no repeated or trailing "/").
// Two texts of one file would compare as two files, and one of them be deleted.
bool isCanonicalSafePath(std::string_view path, std::string_view root);

// The lexical components of a path: no empty ones (from repeated or trailing "/") and no ".".
std::vector<std::string_view> pathComponents(std::string_view path);

// The components joined by single "/": "a//./b/" becomes "a/b".
std::string normalizedRelativePath(std::string_view path);

// `root` and `relative` joined as text with exactly one "/" between them. Unlike
// std::filesystem::path's operator/, an absolute `relative` cannot replace the root.
std::filesystem::path joinUnderRoot(std::string_view root, std::string_view relative);

}  // namespace qvrn
