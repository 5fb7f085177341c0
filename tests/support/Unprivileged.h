#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qvrn::test {

// Tests of what an ordinary user cannot read must also run where the tests run as root
// (CI does), and root reads everything. These run the test's body in a child process
// under an unprivileged user instead of skipping.

// A folder the unprivileged user owns, in the system temporary folder (the process's
// private one is closed to other users); removed with its contents afterwards.
class UnprivilegedFolder {
public:
    UnprivilegedFolder();
    ~UnprivilegedFolder();
    UnprivilegedFolder(const UnprivilegedFolder&) = delete;
    UnprivilegedFolder& operator=(const UnprivilegedFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

    // Writes a file below the folder (making its parents), all owned by the unprivileged user.
    std::filesystem::path write(std::string_view relative, std::string_view bytes) const;
    // A folder below this one that the unprivileged user can neither list nor enter.
    std::filesystem::path makeUnreadableFolder(std::string_view relative) const;

private:
    void handOver(const std::filesystem::path& path) const;

    std::filesystem::path path_;
    mutable std::vector<std::filesystem::path> closed_;
};

// Runs `body` in a forked child under the unprivileged user (as the current user when
// that is not root) and returns what it returned; an exception's what() is returned
// prefixed with "exception: ". The child must not use GoogleTest assertions.
std::string runUnprivileged(const std::function<std::string()>& body);

}  // namespace qvrn::test
