#include "transfer/ManifestWalk.h"

#include "support/TestFolder.h"

#include <gtest/gtest.h>

using namespace qvrn;

TEST(ManifestWalk, StopsAtOnceWhenTheReceiverRefuses) {
    // A hashing failure ends the walk of a large tree instead of letting it run on.
    test::TestFolder folder("walk");
    for (const char* path : {"a/1", "a/2", "b/3", "b/c/4", "d/5"}) folder.write(path, "x");
    std::vector<std::string> seen;
    ManifestWalk walk(folder.path(), {});
    walk.run([&](ManifestCandidate&& candidate) {
        seen.push_back(candidate.entry.path);
        return seen.size() < 3;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a/1", "a/2", "b/3"}));
}
