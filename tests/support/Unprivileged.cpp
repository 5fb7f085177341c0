#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace qvrn::test {

namespace {

namespace fs = std::filesystem;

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
            if (::stat(above.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) != 0) continue;
            opened.emplace_back(above, info.st_mode & 07777);
            ::chmod(above.c_str(), (info.st_mode & 07777) | S_IXOTH);
        }
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
        int status = 0;
        try {
            body();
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
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) ::chmod(it->first.c_str(), it->second);
    for (const fs::path& path : owned) changeOwner(path, 0, 0);
    ASSERT_GT(child, 0) << "fork failed";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "unprivileged part failed, status " << status;
}

}  // namespace qvrn::test
