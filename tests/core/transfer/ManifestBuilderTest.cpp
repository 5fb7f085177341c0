/*
 * Tests ManifestBuilder, which takes a ManifestWalk and a callback run on each candidate file, and
 * whose run(threads, unreadable) returns the finished entries. The first test makes the first
 * callback throw and checks that the exception reaches run's caller and that most files are never
 * handed out. The second test checks that each of 501 files is passed to the callback exactly
 * once, whatever the thread count, and that the order is kept.
 */
#include "transfer/ManifestBuilder.h"

#include "platform/Crypto.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace qvrn;

TEST(ManifestBuilder, AFailingHashEndsTheOperationAndStopsTheRest) {
    // Thrown on a helper thread it would end the program; ignored, it would leave a file
    // without its digest in a manifest that looks complete.
    test::TestFolder folder("builder");
    // 600 one-byte files spread over 40 folders by i % 40.
    for (int i = 0; i < 600; ++i) folder.write("d" + std::to_string(i % 40) + "/f" + std::to_string(i), "x");
    const ManifestWalk walk(folder.path(), {});
    // Hashing 256 KiB on each call keeps every call slow enough that the other threads cannot get
    // through all 600 files before the stop takes effect.
    const std::string work(256 * 1024, 'w');  // a file's worth of hashing
    for (unsigned threads : {1u, 4u, 16u}) {
        std::atomic<int> calls{0};
        std::string failed;
        ManifestBuilder builder(walk, [&](ManifestCandidate& candidate) {
            // Exactly one thread sees the atomic count reach 1, so exactly one call throws.
            if (++calls == 1) {
                failed = candidate.entry.path;
                throw std::runtime_error("cannot hash " + failed);
            }
            candidate.entry.hash = sha256Hex(work);
        });
        std::vector<LocalManifest::UnreadableFolder> unreadable;
        try {
            builder.run(threads, unreadable);
            ADD_FAILURE() << "no exception with " << threads << " threads";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), "cannot hash " + failed);
        }
        // Those already hashing finish their file; nothing new is handed out.
        EXPECT_LT(calls.load(), 300) << threads;
    }
}

TEST(ManifestBuilder, EveryFileIsHashedOnceWhateverTheThreads) {
    test::TestFolder folder("builder");
    for (int i = 0; i < 500; ++i) folder.write("a/" + std::to_string(i % 7) + "/b/" + std::to_string(i), "x");
    folder.write("top", "x");
    const ManifestWalk walk(folder.path(), {});
    // A thread count of 0 is accepted and still hashes every file.
    for (unsigned threads : {0u, 1u, 2u, 32u}) {
        std::atomic<int> calls{0};
        ManifestBuilder builder(walk, [&](ManifestCandidate& candidate) {
            ++calls;
            // Appending, and then expecting exactly "hashed", shows both that the hash starts out
            // empty and that no file passes through the callback twice.
            candidate.entry.hash += "hashed";
        });
        std::vector<LocalManifest::UnreadableFolder> unreadable;
        const auto files = builder.run(threads, unreadable);
        EXPECT_EQ(calls.load(), 501) << threads;
        ASSERT_EQ(files.size(), 501u) << threads;
        for (const auto& file : files) EXPECT_EQ(file.hash, "hashed") << file.path;
        // "top" is last because "a" sorts before "t".
        EXPECT_EQ(files.back().path, "top");
        EXPECT_TRUE(unreadable.empty());
    }
}
