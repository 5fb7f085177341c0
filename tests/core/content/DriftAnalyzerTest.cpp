/*
 * Tests DriftAnalyzer, which sorts manifest files into plugin and theme items and compares a local
 * manifest against a remote one item by item. group() maps each path to an item keyed by kind and
 * name and keeps each path's hash. analyze() counts each item's changed, local-only and
 * remote-only files, gives it a status and sorts the items. The helper file() builds entries and
 * ids() flattens results, so the ordering tests compare whole vectors.
 */
#include "content/DriftAnalyzer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qvrn;

namespace {

// The default hash lets grouping tests ignore hashes.
ManifestFile file(std::string path, std::string hash = "h") {
    ManifestFile entry;
    entry.path = std::move(path);
    entry.hash = std::move(hash);
    return entry;
}

// The ids keep the result's order, so comparing them checks the sort as well.
std::vector<std::string> ids(const std::vector<DriftItem>& items) {
    std::vector<std::string> result;
    for (const auto& item : items) result.push_back(item.id());
    return result;
}

}  // namespace

// The first segment must be exactly "plugins" or "themes", with case mattering, and the next
// segment names the item. A file lying directly in the folder is an item named after the file,
// except themes/index.php. Leading and doubled slashes are skipped, while a bare folder or any
// other top folder gives nothing.
TEST(DriftGrouping, DecidesWhichPathsBelongToWhichItem) {
    struct Case {
        std::string path;
        std::string expectedId;  // empty: left out
    };
    const std::vector<Case> cases = {
        {"plugins/akismet/akismet.php", "plugin/akismet"},
        {"plugins/hello.php", "plugin/hello.php"},
        {"themes/index.php", ""},
        {"themes/style.css", "theme/style.css"},
        {"themes/twenty/inc/a.php", "theme/twenty"},
        {"/plugins//akismet/readme.txt", "plugin/akismet"},
        {"plugins/akismet/", "plugin/akismet"},
        {"uploads/2024/a.jpg", ""},
        {"mu-plugins/x/y.php", ""},
        {"plugins", ""},
        {"Plugins/akismet/a.php", ""},
        {"THEMES/twenty/style.css", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // A one-file manifest gives at most one group.
        const auto groups = DriftAnalyzer::group({file(c.path)});
        if (c.expectedId.empty()) {
            EXPECT_TRUE(groups.empty()) << c.path;
            continue;
        }
        ASSERT_EQ(groups.size(), 1u) << c.path;
        const auto& [key, paths] = *groups.begin();
        EXPECT_EQ(toString(key.kind) + "/" + key.name, c.expectedId) << c.path;
        // The item keeps the path exactly as the manifest wrote it.
        EXPECT_EQ(paths.begin()->first, c.path);
    }
}

// A repeated path keeps the hash of its later entry.
TEST(DriftGrouping, LaterEntryForTheSamePathWins) {
    const auto groups = DriftAnalyzer::group({file("plugins/a/x.php", "1"), file("plugins/a/x.php", "2")});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups.begin()->second.at("plugins/a/x.php"), "2");
}

// Equal hashes on both sides give inSync with an empty summary, and any difference gives modified.
// The summary lists the nonzero counts in the order changed, only local, only remote, so for mixed
// b differs, c is local only, and d and e are remote only. An item on one side only is localOnly
// or remoteOnly. themes/theirs/index.php counts because it lies inside a theme folder.
TEST(DriftAnalysis, CountsAndVerdictsPerItem) {
    const std::vector<ManifestFile> local = {
        file("plugins/same/a.php", "1"),
        file("plugins/same/b.php", "2"),
        file("plugins/extra/a.php", "1"),  // remote has one more file
        file("plugins/mixed/a.php", "1"),
        file("plugins/mixed/b.php", "2"),
        file("plugins/mixed/c.php", "3"),
        file("themes/mine/style.css", "s"),
        file("plugins/prefixed/a.php", "sha256:ab"),
    };
    const std::vector<ManifestFile> remote = {
        file("plugins/same/a.php", "1"),      file("plugins/same/b.php", "2"),
        file("plugins/extra/a.php", "1"),     file("plugins/extra/new.php", "9"),
        file("plugins/mixed/a.php", "1"),     file("plugins/mixed/b.php", "X"),
        file("plugins/mixed/d.php", "4"),     file("plugins/mixed/e.php", "5"),
        file("themes/theirs/style.css", "s"), file("themes/theirs/index.php", "i"),
        file("plugins/prefixed/a.php", "ab"),
    };
    const auto items = DriftAnalyzer::analyze(local, remote);
    // On a missing id, find records a failure and returns an empty item so the checks after it
    // fail instead of crashing.
    auto find = [&](const std::string& id) {
        for (const auto& item : items) {
            if (item.id() == id) return item;
        }
        ADD_FAILURE() << "no item " << id;
        return DriftItem{};
    };

    const auto same = find("plugin/same");
    EXPECT_EQ(same.status, DriftStatus::inSync);
    EXPECT_EQ(same.summary(), "");
    EXPECT_EQ(same.localFileCount, 2);
    EXPECT_EQ(same.remoteFileCount, 2);

    const auto extra = find("plugin/extra");
    EXPECT_EQ(extra.status, DriftStatus::modified);
    EXPECT_EQ(extra.summary(), "1 only remote");

    const auto mixed = find("plugin/mixed");
    EXPECT_EQ(mixed.status, DriftStatus::modified);
    EXPECT_EQ((std::vector<std::int64_t>{mixed.changedFiles, mixed.localOnlyFiles, mixed.remoteOnlyFiles}),
              (std::vector<std::int64_t>{1, 1, 2}));
    EXPECT_EQ(mixed.summary(), "1 changed, 1 only local, 2 only remote");

    const auto mine = find("theme/mine");
    EXPECT_EQ(mine.status, DriftStatus::localOnly);
    EXPECT_EQ(mine.localOnlyFiles, 1);
    EXPECT_EQ(mine.remoteFileCount, 0);

    const auto theirs = find("theme/theirs");
    EXPECT_EQ(theirs.status, DriftStatus::remoteOnly);
    EXPECT_EQ(theirs.localFileCount, 0);
    EXPECT_EQ(theirs.localOnlyFiles, 0);
    EXPECT_EQ(theirs.remoteOnlyFiles, 2);
    EXPECT_EQ(theirs.summary(), "2 only remote");

    // Hashes compare as text: a scheme prefix on one side is a difference.
    EXPECT_EQ(find("plugin/prefixed").summary(), "1 changed");
    // Six items: same, extra, mixed, prefixed, mine and theirs.
    EXPECT_EQ(items.size(), 6u);
}

// Items that drifted come first (alpha, beta, aardvark, gamma), then the in-sync ones; within each
// part plugins come before themes, then names ignoring case.
TEST(DriftAnalysis, DriftedFirstThenPluginsThenNamesIgnoringCase) {
    const std::vector<ManifestFile> local = {
        file("plugins/alpha/a", "1"), file("plugins/Zeta/a", "1"), file("plugins/beta/a", "1"),
        file("themes/gamma/a", "1"),  file("themes/Delta/a", "1"),
    };
    const std::vector<ManifestFile> remote = {
        file("plugins/alpha/a", "2"), file("plugins/Zeta/a", "1"),    file("themes/gamma/a", "2"),
        file("themes/Delta/a", "1"),  file("themes/aardvark/a", "1"),
    };
    EXPECT_EQ(ids(DriftAnalyzer::analyze(local, remote)),
              (std::vector<std::string>{"plugin/alpha", "plugin/beta", "theme/aardvark", "theme/gamma", "plugin/Zeta",
                                        "theme/Delta"}));
}

// All five items are local only, so only names decide. foo, Foo and FOO tie when case is ignored
// and then fall in a fixed order, upper case first, with FOO2 after them. Reversing the input
// gives the same order.
TEST(DriftAnalysis, NamesEqualButForCaseSortTogetherTheSameWayEveryTime) {
    const std::vector<ManifestFile> local = {
        file("plugins/foo/a", "1"), file("plugins/FOO2/a", "1"), file("plugins/Foo/a", "1"),
        file("plugins/eve/a", "1"), file("plugins/FOO/a", "1"),
    };
    const std::vector<std::string> expected{"plugin/eve", "plugin/FOO", "plugin/Foo", "plugin/foo", "plugin/FOO2"};
    EXPECT_EQ(ids(DriftAnalyzer::analyze(local, {})), expected);
    EXPECT_EQ(ids(DriftAnalyzer::analyze({local.rbegin(), local.rend()}, {})), expected);
}

// Paths outside any plugin or theme folder give no items, even when the manifests are not empty.
TEST(DriftAnalysis, EmptyManifestsGiveNoItems) {
    EXPECT_TRUE(DriftAnalyzer::analyze({}, {}).empty());
    EXPECT_TRUE(DriftAnalyzer::analyze({file("uploads/a.jpg")}, {file("themes/index.php")}).empty());
}

// label() gives the display text and toString() the raw value.
TEST(DriftText, RawValuesAndLabels) {
    EXPECT_EQ(label(DriftStatus::inSync), "In sync");
    EXPECT_EQ(label(DriftStatus::remoteOnly), "Remote only");
    EXPECT_EQ(toString(DriftStatus::modified), "modified");
    EXPECT_EQ(label(DriftItem::Kind::theme), "Theme");
}
