/*
 * Runs test code as an account without root's powers: "nobody" when the tests run as root, the
 * current user otherwise. UnprivilegedFolder is a temporary folder whose files belong to that
 * account, plus folders closed to it, which the destructor opens again before removing everything.
 * Both runUnprivileged forms fork a child that drops its group list, group and user before running
 * the body; one returns the body's text through a pipe, the other reports test failures through
 * the exit status. Around each fork, root lends its private temporary folder to the account and
 * takes it back after.
 */
#include "support/Unprivileged.h"

#include "platform/TempFiles.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace qvrn::test {

namespace {

// The process's private temporary folder is closed to everyone but its owner; the child
// that runs as another user needs it too. Given over before the fork, taken back after.
void lendPrivateTempFolder(uid_t uid, gid_t gid) {
    // lchown changes a symlink itself, not its target; errors are ignored, and the walk stops at
    // the first one.
    const std::filesystem::path& folder = privateTempFolder();
    ::lchown(folder.c_str(), uid, gid);
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        ::lchown(it->path().c_str(), uid, gid);
    }
}

struct Account {
    uid_t uid;
    gid_t gid;
};

// "nobody" when we are root, else ourselves.
Account unprivilegedAccount() {
    // Without root no other user can be taken on, so the code runs as itself.
    if (::geteuid() != 0) return {::geteuid(), ::getegid()};
    const passwd* entry = ::getpwnam("nobody");
    // 65534 when there is no "nobody" entry.
    if (entry == nullptr) return {65534, 65534};
    return {entry->pw_uid, entry->pw_gid};
}

}  // namespace

UnprivilegedFolder::UnprivilegedFolder() {
    // Under the system temporary folder, not the private one, so the other account can reach it;
    // mkdtemp replaces the X's in place, hence the writable buffer.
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
    // The file must lie below the folder: the walk upward ends only at path_.
    for (std::filesystem::path parent = file.parent_path(); parent != path_; parent = parent.parent_path()) {
        if (!std::filesystem::exists(parent)) {
            std::filesystem::create_directories(parent);
        }
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check catches errors from the final flush.
    out.close();
    if (!out) throw std::runtime_error("Cannot write " + file.string());
    // Hands over the file and every folder between it and the root, so "a/b.txt" gives a/b.txt,
    // then a.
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
    // Remembered so the destructor can open it again.
    closed_.push_back(folder);
    return folder;
}

std::string runUnprivileged(const std::function<std::string()>& body) {
    int pipeFds[2];
    // O_CLOEXEC keeps the pipe out of programs the body starts.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    const Account account = unprivilegedAccount();
    if (::geteuid() == 0) lendPrivateTempFolder(account.uid, account.gid);
    const pid_t child = ::fork();
    if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string result;
        // The group list and group go before the user, since once the user is dropped they can no
        // longer be changed.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0)) {
            result = "exception: cannot drop privileges";
        } else {
            try {
                // An exception becomes text beginning "exception: ", and the child still exits 0.
                result = body();
            } catch (const std::exception& error) {
                result = std::string("exception: ") + error.what();
            }
        }
        std::size_t done = 0;
        while (done < result.size()) {
            ssize_t count = ::write(pipeFds[1], result.data() + done, result.size() - done);
            // A failed write ends sending, leaving the result cut short.
            if (count <= 0) break;
            done += static_cast<std::size_t>(count);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buffer[4096];
    // Reads until end of file, which comes once the child exits and its write end closes; EINTR is
    // retried.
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
    if (::geteuid() == 0) lendPrivateTempFolder(::geteuid(), ::getegid());
    // The child always exits 0, so this throws only for a child that did not end normally, such as
    // one killed by a signal.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("unprivileged child failed");
    return result;
}

namespace fs = std::filesystem;

namespace {

// Like lendPrivateTempFolder, but for any tree.
void changeOwner(const fs::path& top, uid_t uid, gid_t gid) {
    ::lchown(top.c_str(), uid, gid);
    std::error_code error;
    for (fs::recursive_directory_iterator it(top, fs::directory_options::none, error), end; !error && it != end;
         it.increment(error)) {
        ::lchown(it->path().c_str(), uid, gid);
    }
}

}  // namespace

void runUnprivileged(const std::vector<fs::path>& owned, const std::function<void()>& body) {
    // Without root the body runs in this process, with no fork.
    if (::geteuid() != 0) {
        body();
        return;
    }
    uid_t uid = 65534;
    gid_t gid = 65534;
    if (const passwd* nobody = ::getpwnam("nobody")) {
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    // Folders above the owned ones must let the user pass; their modes are put back after.
    std::vector<std::pair<fs::path, mode_t>> opened;
    for (const fs::path& path : owned) {
        changeOwner(path, uid, gid);
        for (fs::path above = path.parent_path(); !above.empty() && above != above.root_path();
             above = above.parent_path()) {
            struct stat info {};
            // Folders that cannot be read, or that already let others pass, are left alone; the
            // rest get search permission for others, and their old modes are kept.
            if (::stat(above.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) != 0) continue;
            opened.emplace_back(above, info.st_mode & 07777);
            ::chmod(above.c_str(), (info.st_mode & 07777) | S_IXOTH);
        }
    }
    // Flushes stdio so buffered output is not written twice, once by each process.
    std::fflush(nullptr);
    lendPrivateTempFolder(uid, gid);
    const pid_t child = ::fork();
    if (child == 0) {
        // Exit status 3 means privileges could not be dropped.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
        int status = 0;
        try {
            body();
            // Test failures in the child never reach the parent's results, so they become exit
            // status 1; an exception gives 2.
            status = ::testing::Test::HasFailure() ? 1 : 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "unprivileged body threw: %s\n", error.what());
            status = 2;
        }
        std::fflush(nullptr);
        ::_exit(status);
    }
    int status = -1;
    if (child > 0) ::waitpid(child, &status, 0);
    // Modes are put back in reverse order of opening.
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) ::chmod(it->first.c_str(), it->second);
    // Owned trees go back to uid 0 and gid 0.
    for (const fs::path& path : owned) changeOwner(path, 0, 0);
    lendPrivateTempFolder(::geteuid(), ::getegid());
    // Checked only after every change is undone, so a failed fork still restores modes and owners.
    ASSERT_GT(child, 0) << "fork failed";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "unprivileged part failed, status " << status;
}

}  // namespace qvrn::test
