#include "panels/content/ContentRowModel.h"

#include <QString>

#include <set>

namespace qvrn {

int ContentRowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ContentRowModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const ContentRow& row = rowAt(index.row());
    if (role == Qt::DisplayRole) return QString::fromStdString(row.displayTitle());
    if (role == Qt::UserRole) return QVariant::fromValue<qint64>(row.id);
    return {};
}

int ContentRowModel::indexOf(std::int64_t id, std::size_t from) const {
    for (std::size_t i = from; i < rows_.size(); ++i) {
        if (rows_[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

void ContentRowModel::setRows(const std::vector<ContentRow>& rows) {
    std::set<std::int64_t> wanted;
    for (const auto& row : rows) wanted.insert(row.id);
    for (int i = static_cast<int>(rows_.size()) - 1; i >= 0; --i) {
        if (wanted.contains(rows_[static_cast<std::size_t>(i)].id)) continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
    // Every row left is wanted, so walking the new order ends with equal lists.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int at = static_cast<int>(i);
        if (i < rows_.size() && rows_[i].id == rows[i].id) {
            if (!(rows_[i] == rows[i])) {
                rows_[i] = rows[i];
                emit dataChanged(index(at), index(at));
            }
            continue;
        }
        const int found = indexOf(rows[i].id, i);
        if (found >= 0) {
            beginMoveRows({}, found, found, {}, at);
            rows_.erase(rows_.begin() + found);
            rows_.insert(rows_.begin() + at, rows[i]);
            endMoveRows();
            emit dataChanged(index(at), index(at));
        } else {
            beginInsertRows({}, at, at);
            rows_.insert(rows_.begin() + at, rows[i]);
            endInsertRows();
        }
    }
}

}  // namespace qvrn
