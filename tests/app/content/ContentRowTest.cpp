/*
 * Checks the row logic of the content browser without any server: how a row's sync state follows
 * from its local and remote summaries, how two listings are joined and ordered, how rows are
 * filtered, the texts a row gives, how type lists merge, and how `ContentRowModel` applies a new
 * row list. The helpers `item` and `ids` build summaries and read back row order.
 */
#include "panels/content/ContentRow.h"
#include "panels/content/ContentRowModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace qvrn {
namespace {

using State = ContentRow::SyncState;

// Summary fields in order: id, title, slug, status, type and the time as a plain number; most
// cases set only id, slug and time.
ContentItemSummary item(std::int64_t id, std::string slug, std::int64_t modified, std::string title = "T",
                        std::string status = "publish", std::string type = "post") {
    return ContentItemSummary{id, std::move(title), std::move(slug), std::move(status), std::move(type), modified};
}

std::vector<std::int64_t> ids(const std::vector<ContentRow>& rows) {
    std::vector<std::int64_t> result;
    for (const auto& row : rows) result.push_back(row.id);
    return result;
}

TEST(ContentRowTest, SyncStateComparesSlugThenTimes) {
    struct Case {
        std::optional<ContentItemSummary> local;
        std::optional<ContentItemSummary> remote;
        State expected;
    };
    const std::vector<Case> cases{
        {item(1, "a", 100), item(1, "a", 100), State::inSync},
        {item(1, "a", 100), item(1, "a", 90), State::localNewer},
        {item(1, "a", 100), item(1, "a", 110), State::remoteNewer},
        {item(1, "a", 100), item(1, "A", 100), State::mismatch},  // letter case counts
        {item(1, "a", 100), item(1, "b", 300), State::mismatch},  // a slug wins over times
        {item(1, "a", 100), std::nullopt, State::localOnly},
        {std::nullopt, item(1, "a", 100), State::remoteOnly},
    };
    for (const auto& c : cases) {
        // A row's id is given apart from its sides, so a row with either side missing still has
        // one.
        EXPECT_EQ((ContentRow{1, c.local, c.remote}.syncState()), c.expected);
    }
}

TEST(ContentRowTest, JoinMatchesOnIDAndOrdersNewestFirst) {
    const auto rows = ContentRow::join({item(1, "x", 100), item(2, "same", 200), item(5, "e", 50)},
                                       {item(1, "x", 300), item(3, "same", 10), item(4, "d", 50)});
    // Row 1 counts as 300; equal times (4 and 5) keep ascending IDs; equal slugs never join.
    EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{1, 2, 4, 5, 3}));
    // The order traced: 1 at 300, 2 at 200, 4 and 5 at 50, then 3 at 10; only row 1 has both
    // sides.
    EXPECT_TRUE(rows[0].local && rows[0].remote);
    EXPECT_FALSE(rows[1].remote);
    EXPECT_FALSE(rows[4].local);
}

TEST(ContentRowTest, ARepeatedIDKeepsItsFirstItem) {
    // Duplicates are dropped on each side on its own: the local "first" and the remote "r" are
    // kept.
    const auto rows =
        ContentRow::join({item(7, "first", 10), item(7, "second", 20)}, {item(7, "r", 5), item(7, "s", 6)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].local->slug, "first");
    EXPECT_EQ(rows[0].remote->slug, "r");
}

TEST(ContentRowTest, FilterTrimsBlanksAndIgnoresCase) {
    // Row 3 has a local title with accented capitals and a remote slug; row 4 exists only on the
    // remote.
    const auto rows = ContentRow::join({item(1, "hello-world", 30, "Greeting"), item(2, "about", 20, "About Us"),
                                        item(3, "local-slug", 10, "Ünïcode")},
                                       {item(3, "remote-only-word", 10, "R"), item(4, "contact", 5, "Say HELLO")});
    struct Case {
        std::string query;
        std::vector<std::int64_t> expected;
    };
    // "HELLO" finds row 1 through its slug and row 4 through its title; "ÜNÏ" shows that case is
    // ignored beyond ASCII.
    const std::vector<Case> cases{
        {"", {1, 2, 3, 4}},    {" \t\u00a0", {1, 2, 3, 4}},  // blanks only, a no-break space among them
        {"  HELLO\t", {1, 4}},  // title or slug, any case
        {"ÜNÏ", {3}},          {"remote-only", {}},  // a row with a local side is matched on it only
        {"hello\n", {}},  // line breaks are not trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(ids(ContentRow::filter(rows, c.query)), c.expected) << c.query;
}

TEST(ContentRowTest, TextsTakeTheLocalSideFirst) {
    // The local side has an empty title and type "page", the remote a title and the default type
    // "post".
    const ContentRow both{9, item(9, "loc", 1, "", "draft", "page"), item(9, "rem", 1, "Remote title", "publish")};
    // Only `displayTitle` puts in a placeholder; `title` and `itemLabel` keep the empty local
    // title, and the label takes the local type.
    EXPECT_EQ(both.displayTitle(), "(no title)");
    EXPECT_EQ(both.title(), "");
    EXPECT_EQ(both.itemLabel(), "page \"\" (ID 9)");
    // The push message names the remote's title and slug, since the remote item is what gets
    // overwritten.
    EXPECT_EQ(both.pushConfirmMessage(),
              "This will overwrite \"Remote title\" (rem) on the remote site with your local version. A backup of the "
              "remote item will be created first.");
    EXPECT_EQ(both.pullConfirmMessage(), "This will overwrite your local version with the remote one.");

    // With no local side, the label takes the remote's type and title.
    const ContentRow remoteOnly{4, std::nullopt, item(4, "r", 1, "Remote", "publish", "book")};
    EXPECT_EQ(remoteOnly.itemLabel(), "book \"Remote\" (ID 4)");
    EXPECT_EQ(remoteOnly.pullConfirmMessage(), "This will create the item on your local site.");
    const ContentRow localOnly{5, item(5, "l", 1), std::nullopt};
    EXPECT_EQ(localOnly.pushConfirmMessage(), "This will create the item on the remote site.");
}

TEST(ContentRowTest, TypesMergeWithRemoteLabelsAndLargerCounts) {
    // Local types come first in each pair, remote second; product and post appear on both, book
    // and page on one side only.
    const auto merged = mergeContentTypes({{"product", "Product", 3}, {"post", "Post", 7}, {"book", "Book", 2}},
                                          {{"product", "Products", 5}, {"page", "Pages", 1}, {"post", "Posts", 4}});
    std::vector<std::string> names;
    for (const auto& type : merged) names.push_back(type.name);
    EXPECT_EQ(names, (std::vector<std::string>{"page", "post", "book", "product"}));
    // On both sides: the remote's label, with the larger count (7 over 4, 5 over 3); on one side
    // only, the item is kept as it is.
    EXPECT_EQ(merged[1], (ContentTypeInfo{"post", "Posts", 7}));
    EXPECT_EQ(merged[2], (ContentTypeInfo{"book", "Book", 2}));
    EXPECT_EQ(merged[3], (ContentTypeInfo{"product", "Products", 5}));
}

TEST(ContentRowModelTest, UpdatesByIDWithoutReset) {
    ContentRowModel model;
    // The tester checks the model's consistency at every signal and stops the test on the first
    // violation.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    const auto rows = [](std::vector<std::pair<std::int64_t, std::int64_t>> idTimes) {
        std::vector<ContentRow> result;
        for (auto [id, time] : idTimes) result.push_back({id, item(id, "s", time), std::nullopt});
        return result;
    };
    model.setRows(rows({{1, 10}, {2, 20}, {3, 30}}));
    // 3 moves to the front, 4 is new, 1 changes its time from 10 to 11, and 2 goes away.
    model.setRows(rows({{3, 30}, {4, 40}, {1, 11}}));  // moved, inserted, changed, removed
    EXPECT_EQ(ids(model.rows()), (std::vector<std::int64_t>{3, 4, 1}));
    EXPECT_EQ(model.rowAt(2).local->modified_gmt, 11);
    // The same list again must not change anything.
    model.setRows(rows({{3, 30}, {4, 40}, {1, 11}}));
    model.setRows({});
    EXPECT_EQ(model.rowCount(), 0);
    // No reset at all: every update arrives as inserts, removals and data changes; the counts are
    // of signals, not of rows.
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserts.count(), 4);
    EXPECT_EQ(removes.count(), 4);
    EXPECT_GE(changes.count(), 1);
}

}  // namespace
}  // namespace qvrn
