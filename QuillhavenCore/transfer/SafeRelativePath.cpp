/*
 * Path checks done on the text alone: paths are split on "/" with empty and "." parts dropped, the
 * safety test joins the path under the root and compares the two component lists, and the
 * canonical test also requires the path to equal its own normalized form.
 */
#include "transfer/SafeRelativePath.h"

namespace qvrn {

std::vector<std::string_view> pathComponents(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // "<=" lets the part after the final "/" be read too; "a//./b/" gives the parts "a", "", ".",
    // "b" and "", of which only "a" and "b" are kept.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

std::string normalizedRelativePath(std::string_view path) {
    std::string joined;
    for (std::string_view part : pathComponents(path)) {
        if (!joined.empty()) joined += '/';
        joined.append(part);
    }
    return joined;
}

bool isSafeRelativePath(std::string_view path, std::string_view root) {
    if (path.empty() || path.front() == '/') return false;
    // Any "..", even inside a name such as "a..b", is refused.
    if (path.find("..") != std::string_view::npos) return false;
    if (path.find('\\') != std::string_view::npos) return false;
    if (path.find('\0') != std::string_view::npos) return false;

    std::string full = joinUnderRoot(root, path).string();
    std::vector<std::string_view> rootParts = pathComponents(root);
    std::vector<std::string_view> fullParts = pathComponents(full);
    bool sameAnchor = root.starts_with('/') == std::string_view(full).starts_with('/');
    // Root "/srv/x" with path "./" joins to "/srv/x/./", whose components match the root's two, so
    // it is refused as the root itself.
    if (!sameAnchor || fullParts.size() <= rootParts.size()) return false;
    for (std::size_t i = 0; i < rootParts.size(); ++i) {
        if (fullParts[i] != rootParts[i]) return false;
    }
    return true;
}

bool isCanonicalSafePath(std::string_view path, std::string_view root) {
    return isSafeRelativePath(path, root) && normalizedRelativePath(path) == path;
}

std::filesystem::path joinUnderRoot(std::string_view root, std::string_view relative) {
    std::string joined(root);
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined.append(relative);
    return std::filesystem::path(std::move(joined));
}

}  // namespace qvrn
