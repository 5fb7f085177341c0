/*
 * Checks that reconcile turns a model into a new list of rows without a model reset. Each row is
 * keyed on its first letter, and a row counts as changed only when its whole string differs. Each
 * case starts from one list and reconciles to another, under QAbstractItemModelTester. It then
 * checks three things: the rows now equal the new list, dataChanged fired once per changed row,
 * and every persistent index taken before still points at a row with its key.
 */
#include "kit/KeyedListModel.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qvrn {
namespace {

// A row keyed on its first letter; the rest is its value.
using Row = std::string;
// row.at(0) throws on an empty string, so every row in the cases has at least one letter.
struct FirstLetter {
    char operator()(const Row& row) const { return row.at(0); }
};
// With this equality "a1" and "a2" share key 'a' but differ, so such a pair counts toward
// changedRows.
struct Equal {
    bool operator()(const Row& a, const Row& b) const { return a == b; }
};

class Letters : public KeyedListModel<Row, FirstLetter, Equal> {
public:
    explicit Letters(std::vector<Row> rows) : KeyedListModel(std::move(rows), nullptr) {}
    QVariant data(const QModelIndex& index, int role) const override {
        return role == Qt::DisplayRole ? QString::fromStdString(rowAt(index.row())) : QVariant();
    }
    using KeyedListModel::reconcile;
};

TEST(KeyedListModel, FollowsANewListRowByRowKeepingIndexesOnTheirKeys) {
    struct Case {
        const char* name;
        std::vector<Row> from;
        std::vector<Row> to;
        // In "all at once", a and c go, e and f come, b stays as b1 and d turns from d1 to d2,
        // giving exactly 1.
        int changedRows;  // dataChanged signals: only rows whose value differs
    };
    const std::vector<Case> cases{
        {"nothing changes", {"a1", "b1"}, {"a1", "b1"}, 0},
        {"from empty", {}, {"a1", "b1"}, 0},
        {"to empty", {"a1", "b1"}, {}, 0},
        {"one removed in the middle", {"a1", "b1", "c1"}, {"a1", "c1"}, 0},
        {"one inserted in front", {"b1", "c1"}, {"a1", "b1", "c1"}, 0},
        {"reversed", {"a1", "b1", "c1", "d1"}, {"d1", "c1", "b1", "a1"}, 0},
        {"moved and changed", {"a1", "b1", "c1"}, {"c2", "a1", "b1"}, 1},
        {"values change in place", {"a1", "b1"}, {"a2", "b2"}, 2},
        {"all at once", {"a1", "b1", "c1", "d1"}, {"e1", "d2", "b1", "f1"}, 1},
        {"a key the old list held twice", {"a1", "b1", "a1"}, {"b1", "a1"}, 0},
        {"a key the new list holds twice", {"a1"}, {"a1", "b1", "a1"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Letters model(c.from);
        // Fatal makes any broken model rule raised during reconcile's signals stop the test at
        // once.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        std::map<char, QPersistentModelIndex> kept;
        // With a key held twice, as in {"a1","b1","a1"}, the later row wins: kept['a'] is row 2.
        for (int row = 0; row < model.rowCount(); ++row) kept[model.rowAt(row).at(0)] = model.index(row);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        model.reconcile(c.to);

        EXPECT_EQ(model.rows(), c.to);
        // A reset would invalidate every kept index, so reconcile must reach the new list by finer
        // signals.
        EXPECT_EQ(resets.count(), 0);
        EXPECT_EQ(changed.count(), c.changedRows);
        for (const auto& [key, index] : kept) {
            // Indexes of removed rows become invalid and are skipped; only surviving keys are
            // checked.
            if (!index.isValid()) continue;
            EXPECT_EQ(model.rowAt(index.row()).at(0), key) << "the index of " << key << " moved with its row";
        }
    }
}

}  // namespace
}  // namespace qvrn
