// Checks the safe-relative-path test on arbitrary roots and paths: a path it accepts,
// joined to the root, must lie strictly below the root however ".." and repeated "/" are
// resolved; and for absolute roots its answer must be that of the documented rule.
//
// Input: byte 0 is the length of the root, which follows; the rest is the path.
#include "transfer/SafeRelativePath.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The components of a path with empty ones and "." dropped; with `resolveParents` a ".."
// also removes the component before it, as the kernel would (never above "/", while a
// relative path keeps the ".." it cannot resolve).
std::vector<std::string> components(std::string_view path, bool resolveParents) {
    std::vector<std::string> kept;
    for (std::string& part : split(path)) {
        if (part.empty() || part == ".") continue;
        if (resolveParents && part == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
                continue;
            }
            if (path.starts_with('/')) continue;
        }
        kept.push_back(std::move(part));
    }
    return kept;
}

// Both absolute or both relative, and the root's components a proper prefix of the path's.
bool strictlyBelow(std::string_view path, std::string_view root, bool resolveParents) {
    if (path.starts_with('/') != root.starts_with('/')) return false;
    const auto pathParts = components(path, resolveParents);
    const auto rootParts = components(root, resolveParents);
    if (pathParts.size() <= rootParts.size()) return false;
    for (std::size_t i = 0; i < rootParts.size(); ++i) {
        if (pathParts[i] != rootParts[i]) return false;
    }
    return true;
}

bool documentedRule(std::string_view path, std::string_view root) {
    if (path.empty() || path.starts_with('/')) return false;
    if (path.find("..") != std::string_view::npos || path.find('\\') != std::string_view::npos ||
        path.find('\0') != std::string_view::npos) {
        return false;
    }
    const std::string full = std::string(root) + (root.ends_with('/') ? "" : "/") + std::string(path);
    return strictlyBelow(full, root, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t rootLength = std::min<std::size_t>(data[0], size - 1);
    const std::string_view root(reinterpret_cast<const char*>(data) + 1, rootLength);
    const std::string_view path(reinterpret_cast<const char*>(data) + 1 + rootLength, size - 1 - rootLength);

    const bool safe = qvrn::isSafeRelativePath(path, root);
    if (safe) {
        const std::string joined = qvrn::joinUnderRoot(root, path).string();
        if (!joined.starts_with(root)) std::abort();
        if (!strictlyBelow(joined, root, true)) std::abort();
    }
    if (root.starts_with('/') && root.find('\0') == std::string_view::npos && safe != documentedRule(path, root)) {
        std::abort();
    }
    return 0;
}
