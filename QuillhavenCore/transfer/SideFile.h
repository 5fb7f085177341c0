#pragma once

#include "transfer/RootFolder.h"

#include <string>
#include <string_view>

namespace qvrn {

// "<path>.qvrn-tmp" beside a file being replaced: removed when dropped unless it was
// moved into place, so a failed transfer leaves the old file and no half-written one.
class SideFile {
public:
    static constexpr std::string_view suffix = ".qvrn-tmp";

    SideFile(const RootFolder& root, const std::string& target) : root_(root), path_(target + std::string(suffix)) {}
    ~SideFile() {
        if (!kept_) root_.remove(path_);
    }
    SideFile(const SideFile&) = delete;
    SideFile& operator=(const SideFile&) = delete;

    const std::string& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    const RootFolder& root_;
    std::string path_;
    bool kept_ = false;
};

}  // namespace qvrn
