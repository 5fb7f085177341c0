#include "support/Unprivileged.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace qvrn::test {

namespace {

struct Account {
    uid_t uid;
    gid_t gid;
};

// "nobody" when we are root, else ourselves.
Account unprivilegedAccount() {
    if (::geteuid() != 0) return {::geteuid(), ::getegid()};
    const passwd* entry = ::getpwnam("nobody");
    if (entry == nullptr) return {65534, 65534};
    return {entry->pw_uid, entry->pw_gid};
}

}  // namespace

UnprivilegedFolder::UnprivilegedFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvrn-unprivileged-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
    ::chmod(path_.c_str(), 0755);
    handOver(path_);
}

UnprivilegedFolder::~UnprivilegedFolder() {
    // Closed folders must be opened again before a non-root user can remove them.
    for (const auto& folder : closed_) ::chmod(folder.c_str(), 0700);
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

void UnprivilegedFolder::handOver(const std::filesystem::path& path) const {
    const Account account = unprivilegedAccount();
    if (::lchown(path.c_str(), account.uid, account.gid) != 0) {
        throw std::system_error(errno, std::generic_category(), "lchown " + path.string());
    }
}

std::filesystem::path UnprivilegedFolder::write(std::string_view relative, std::string_view bytes) const {
    const std::filesystem::path file = path_ / relative;
    for (std::filesystem::path parent = file.parent_path(); parent != path_; parent = parent.parent_path()) {
        if (!std::filesystem::exists(parent)) {
            std::filesystem::create_directories(parent);
        }
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("Cannot write " + file.string());
    for (std::filesystem::path step = file; step != path_; step = step.parent_path()) handOver(step);
    return file;
}

std::filesystem::path UnprivilegedFolder::makeUnreadableFolder(std::string_view relative) const {
    const std::filesystem::path folder = path_ / relative;
    std::filesystem::create_directories(folder);
    for (std::filesystem::path step = folder.parent_path(); step != path_; step = step.parent_path()) handOver(step);
    // Root's own folder, closed to everyone else; when we are not root, closed to us too.
    if (::geteuid() != 0) handOver(folder);
    ::chmod(folder.c_str(), ::geteuid() == 0 ? 0700 : 0000);
    closed_.push_back(folder);
    return folder;
}

std::string runUnprivileged(const std::function<std::string()>& body) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    const Account account = unprivilegedAccount();
    const pid_t child = ::fork();
    if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string result;
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0)) {
            result = "exception: cannot drop privileges";
        } else {
            try {
                result = body();
            } catch (const std::exception& error) {
                result = std::string("exception: ") + error.what();
            }
        }
        std::size_t done = 0;
        while (done < result.size()) {
            ssize_t count = ::write(pipeFds[1], result.data() + done, result.size() - done);
            if (count <= 0) break;
            done += static_cast<std::size_t>(count);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(pipeFds[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        result.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("unprivileged child failed");
    return result;
}

}  // namespace qvrn::test
