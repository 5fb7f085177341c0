/*
 * Checks how ArchiveBatchLimits turns optional batch and upload limits into a batch size and a
 * large-file threshold, and how FileBatchPlanner::plan uses those two numbers to split files.
 * Files at or above the threshold go to the plan's large list, and the rest are packed into store
 * batches first, then deflate batches, each kept in input order. The table tests pin worked
 * numbers, and the random test checks the same rules over many generated inputs.
 */
#include "transfer/ArchiveBatchLimits.h"
#include "transfer/FileBatchPlanner.h"

#include <gtest/gtest.h>

#include <random>

using namespace qvrn;

namespace {

constexpr std::int64_t MiB = 1048576;

// Only path and size vary; the other ManifestFile fields are the same for every file these tests
// build.
ManifestFile file(std::string path, std::int64_t size) { return {std::move(path), "sha256:x", size, 0}; }

// Reduces batches to their files' sizes, in order, so the tables can state a plan's shape without
// paths.
std::vector<std::vector<std::int64_t>> sizesOf(const std::vector<FileBatch>& batches) {
    std::vector<std::vector<std::int64_t>> out;
    for (const auto& batch : batches) {
        auto& sizes = out.emplace_back();
        for (const auto& f : batch.files) sizes.push_back(f.size);
    }
    return out;
}

}  // namespace

TEST(ArchiveBatchLimits, Table) {
    struct Case {
        std::string name;
        std::optional<std::int64_t> maxBatch;
        std::optional<std::int64_t> maxUpload;
        std::int64_t expectedBatch;
        std::int64_t expectedThreshold;
    };
    // With no limits the row expects 23592960 (22.5 MiB), and a 2 MiB upload expects 1887436, nine
    // tenths of 2097152 rounded down. Zero, negative and too-small inputs all land on one MiB, and
    // an upload of INT64_MAX is capped at 25 MiB.
    const Case cases[] = {
        {"no limits", std::nullopt, std::nullopt, 23592960, 23592960},
        {"2 MiB upload", std::nullopt, 2 * MiB, 1887436, 1887436},
        {"upload below the floor", std::nullopt, 1000000, MiB, MiB},
        {"large plugin limits", 100 * MiB, 200 * MiB, 25 * MiB, 100 * MiB},
        {"zero batch bytes", 0, std::nullopt, MiB, MiB},
        {"negative batch bytes", -5, std::nullopt, MiB, MiB},
        {"negative upload", std::nullopt, -1, MiB, MiB},
        {"huge upload", std::nullopt, INT64_MAX, 25 * MiB, 25 * MiB},
    };
    for (const auto& c : cases) {
        auto limits = ArchiveBatchLimits::from(c.maxBatch, c.maxUpload);
        EXPECT_EQ(limits.maxBatchBytes, c.expectedBatch) << c.name;
        EXPECT_EQ(limits.largeFileThreshold, c.expectedThreshold) << c.name;
    }
}

TEST(FileBatchPlanner, BundleClassByExtension) {
    // Extensions match without regard to case, and only the final extension of the last path part
    // counts: "archive.tar.gz" is stored, while "dir.jpg/file" and "a.jpg.php" are deflated.
    for (const char* path : {"photo.JPG", "archive.tar.gz", "uploads/a/b.WOFF2", "x.pdf", "v.webm"}) {
        EXPECT_EQ(FileBatchPlanner::bundleClass(path), BundleClass::store) << path;
    }
    for (const char* path : {"style.css", "README", "data.json", "dir.jpg/file", ".htaccess", "a.jpg.php"}) {
        EXPECT_EQ(FileBatchPlanner::bundleClass(path), BundleClass::deflate) << path;
    }
    // Pins the number of stored extensions, so adding or removing one must update this count.
    EXPECT_EQ(FileBatchPlanner::storedExtensions().size(), 25u);
}

TEST(FileBatchPlanner, ExamplesTable) {
    struct Case {
        std::string name;
        std::vector<ManifestFile> files;
        std::int64_t maxBatch;
        std::int64_t threshold;
        std::vector<std::vector<std::int64_t>> batches;
        std::vector<bool> deflate;
        std::vector<std::int64_t> large;
    };
    // A file exactly at the threshold counts as large. A batch may reach maxBatch exactly: 60 + 40
    // = 100 fills it, so the 1 starts a new batch. A file over maxBatch but under the threshold
    // gets a batch of its own. Stored files (jpg, zip) share the first batch even though a css
    // file sits between them in the input.
    const Case cases[] = {
        {"nothing", {}, 100, 1000, {}, {}, {}},
        {"only large", {file("a.css", 1000), file("b.jpg", 5000)}, 100, 1000, {}, {}, {1000, 5000}},
        {"threshold is large, one less is batched",
         {file("a.css", 1000), file("b.css", 999)},
         10000,
         1000,
         {{999}},
         {true},
         {1000}},
        {"batch may reach the limit exactly",
         {file("a.jpg", 60), file("b.png", 40), file("c.gif", 1)},
         100,
         1000,
         {{60, 40}, {1}},
         {false, false},
         {}},
        {"oversized file travels alone",
         {file("a.css", 150), file("b.css", 10)},
         100,
         1000,
         {{150}, {10}},
         {true, true},
         {}},
        {"empty file after an oversized one",
         {file("a.css", 150), file("b.css", 0)},
         100,
         1000,
         {{150}, {0}},
         {true, true},
         {}},
        {"empty file joins the current batch",
         {file("a.css", 100), file("b.css", 0)},
         100,
         1000,
         {{100, 0}},
         {true},
         {}},
        {"store batches come first",
         {file("a.jpg", 10), file("b.css", 20), file("c.zip", 30)},
         100,
         1000,
         {{10, 30}, {20}},
         {false, true},
         {}},
    };
    for (const auto& c : cases) {
        auto plan = FileBatchPlanner::plan(c.files, c.maxBatch, c.threshold);
        EXPECT_EQ(sizesOf(plan.batches), c.batches) << c.name;
        std::vector<bool> deflate;
        for (const auto& b : plan.batches) deflate.push_back(b.deflate);
        EXPECT_EQ(deflate, c.deflate) << c.name;
        std::vector<std::int64_t> large;
        for (const auto& f : plan.large) large.push_back(f.size);
        EXPECT_EQ(large, c.large) << c.name;
    }
}

TEST(FileBatchPlanner, ThirtyMebibyteFileTravelsAloneUnderLargePluginLimits) {
    // These limits give a 25 MiB batch size and a 100 MiB threshold, so the 30 MiB file is not
    // large but is too big for any batch. It therefore sits alone between the two 1-byte files.
    auto limits = ArchiveBatchLimits::from(100 * MiB, 200 * MiB);
    auto plan = FileBatchPlanner::plan({file("a.css", 1), file("big.sql", 30 * MiB), file("c.css", 1)},
                                       limits.maxBatchBytes, limits.largeFileThreshold);
    EXPECT_TRUE(plan.large.empty());
    EXPECT_EQ(sizesOf(plan.batches), (std::vector<std::vector<std::int64_t>>{{1}, {30 * MiB}, {1}}));
}

TEST(FileBatchPlanner, HugeSizesDoNotWrapTheTotal) {
    // Adding INT64_MAX to the running 50 would overflow, so each huge file must close the batch
    // before it and get one of its own, with a total of exactly INT64_MAX.
    auto batches = FileBatchPlanner::pack({file("a", 50), file("b", INT64_MAX), file("c", 1)}, true, 100);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[1].totalBytes, INT64_MAX);
}

// Whatever the input, every file appears exactly once, each group keeps input order,
// batches stay within the limit unless a single file exceeds it, and a batch closes
// only because the next file would not fit.
TEST(FileBatchPlanner, PlanPropertiesHoldForRandomInputs) {
    // A fixed seed makes every run check the same 500 inputs, so a failure can be reproduced.
    std::mt19937_64 random(20240501);
    const char* names[] = {"a.css", "b.JPG", "c", "d.tar.gz", "e.php", "f.woff2", "g.json"};
    for (int round = 0; round < 500; ++round) {
        std::int64_t maxBatch = std::uniform_int_distribution<std::int64_t>(1, 200)(random);
        std::int64_t threshold = std::uniform_int_distribution<std::int64_t>(1, 400)(random);
        std::vector<ManifestFile> files;
        int count = std::uniform_int_distribution<int>(0, 30)(random);
        for (int i = 0; i < count; ++i) {
            // The index prefix keeps paths unique, so comparing path lists shows that each file
            // appears exactly once.
            std::string path = std::to_string(i) + "/" + names[random() % 7];
            files.push_back(file(path, std::uniform_int_distribution<std::int64_t>(0, 300)(random)));
        }
        auto plan = FileBatchPlanner::plan(files, maxBatch, threshold);

        // Builds the expected groups without the planner: the threshold decides first, then the
        // extension class.
        std::vector<ManifestFile> expectStore, expectDeflate, expectLarge;
        for (const auto& f : files) {
            if (f.size >= threshold)
                expectLarge.push_back(f);
            else if (FileBatchPlanner::bundleClass(f.path) == BundleClass::store)
                expectStore.push_back(f);
            else
                expectDeflate.push_back(f);
        }
        std::vector<std::string> gotStore, gotDeflate, gotLarge, wantStore, wantDeflate, wantLarge;
        for (const auto& f : expectStore) wantStore.push_back(f.path);
        for (const auto& f : expectDeflate) wantDeflate.push_back(f.path);
        for (const auto& f : expectLarge) wantLarge.push_back(f.path);
        for (const auto& f : plan.large) gotLarge.push_back(f.path);
        bool seenDeflate = false;
        for (std::size_t b = 0; b < plan.batches.size(); ++b) {
            const auto& batch = plan.batches[b];
            ASSERT_FALSE(batch.files.empty());
            if (batch.deflate) seenDeflate = true;
            // Once any deflate batch has been seen, a later store batch breaks the rule that store
            // batches come first.
            ASSERT_FALSE(seenDeflate && !batch.deflate) << "store batch after a deflate batch";
            std::int64_t total = 0;
            for (const auto& f : batch.files) {
                total += f.size;
                (batch.deflate ? gotDeflate : gotStore).push_back(f.path);
            }
            EXPECT_EQ(batch.totalBytes, total);
            // A total over maxBatch is allowed only for a batch holding a single oversized file.
            EXPECT_TRUE(total <= maxBatch || batch.files.size() == 1);
            // Within one group, a batch may close only if adding the next batch's first file would
            // push it past maxBatch; closing any earlier fails as "closed too early".
            bool nextInSameGroup = b + 1 < plan.batches.size() && plan.batches[b + 1].deflate == batch.deflate;
            if (nextInSameGroup) {
                EXPECT_GT(total + plan.batches[b + 1].files.front().size, maxBatch) << "closed too early";
            }
        }
        EXPECT_EQ(gotStore, wantStore);
        EXPECT_EQ(gotDeflate, wantDeflate);
        EXPECT_EQ(gotLarge, wantLarge);
    }
}
