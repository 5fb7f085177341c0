/*
 * Gives each content row to Qt views: its display title as text and its post ID under the user
 * role. Any other role, and any invalid or child index, yields an empty value.
 */
#include "panels/content/ContentRowModel.h"

#include <QString>

namespace qvrn {

QVariant ContentRowModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const ContentRow& row = rowAt(index.row());
    if (role == Qt::DisplayRole) return QString::fromStdString(row.displayTitle());
    if (role == Qt::UserRole) return QVariant::fromValue<qint64>(row.id);
    return {};
}

}  // namespace qvrn
