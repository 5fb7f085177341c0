#pragma once

#include <QAbstractListModel>

#include <cstddef>
#include <utility>
#include <vector>

namespace qvrn {

// A flat list model of value rows that follows a new list of them by key: removes, moves,
// inserts and single-row changes, never a reset, so that a view's selection and scroll
// position survive every refresh. `KeyOf` gives a row's key, `Same` tells two rows of one
// key apart from a change.
template <class Row, class KeyOf, class Same>
class KeyedListModel : public QAbstractListModel {
public:
    explicit KeyedListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }

    const std::vector<Row>& rows() const { return rows_; }
    const Row& rowAt(int row) const { return rows_.at(static_cast<std::size_t>(row)); }

protected:
    KeyedListModel(std::vector<Row> rows, QObject* parent) : QAbstractListModel(parent), rows_(std::move(rows)) {}

    void reconcile(const std::vector<Row>& target) {
        removeUnwanted(target);
        for (std::size_t i = 0; i < target.size(); ++i) placeAt(i, target[i]);
        // Rows the old list held twice are left over at the end.
        if (rows_.size() > target.size()) {
            beginRemoveRows({}, static_cast<int>(target.size()), static_cast<int>(rows_.size()) - 1);
            rows_.resize(target.size());
            endRemoveRows();
        }
    }

private:
    void removeUnwanted(const std::vector<Row>& target) {
        const KeyOf key;
        for (int row = static_cast<int>(rows_.size()) - 1; row >= 0; --row) {
            const auto& id = key(rows_[static_cast<std::size_t>(row)]);
            bool wanted = false;
            for (const Row& candidate : target) wanted = wanted || key(candidate) == id;
            if (wanted) continue;
            beginRemoveRows({}, row, row);
            rows_.erase(rows_.begin() + row);
            endRemoveRows();
        }
    }

    // Rows before `at` already match the target.
    void placeAt(std::size_t at, const Row& wanted) {
        const KeyOf key;
        const int row = static_cast<int>(at);
        std::size_t from = at;
        while (from < rows_.size() && !(key(rows_[from]) == key(wanted))) ++from;
        if (from == rows_.size()) {
            beginInsertRows({}, row, row);
            rows_.insert(rows_.begin() + row, wanted);
            endInsertRows();
            return;
        }
        if (from != at) {
            beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, row);
            Row moved = std::move(rows_[from]);
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(from));
            rows_.insert(rows_.begin() + row, std::move(moved));
            endMoveRows();
        }
        if (!Same()(rows_[at], wanted)) {
            rows_[at] = wanted;
            emit dataChanged(index(row), index(row));
        }
    }

    std::vector<Row> rows_;
};

}  // namespace qvrn
