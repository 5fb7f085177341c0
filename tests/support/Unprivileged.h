#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace qvrn::test {

// Runs `body` as an unprivileged user when the tests run as root (as CI does), where every
// file is readable and removable, so that the cases of a file that cannot be read or
// removed still run. The folders in `owned` are given to that user first (and the folders
// above them made passable), and taken back afterwards. The body runs in a forked child:
// its gtest failures are printed there and fail the calling test through its exit status.
// Without root the body simply runs here.
void runUnprivileged(const std::vector<std::filesystem::path>& owned, const std::function<void()>& body);

}  // namespace qvrn::test
