/*
 * Keeps a list model in step with a SyncProgress log by sequence number. follow() asks the
 * progress for the lines from the model's end onward, removes from the front the rows the progress
 * no longer holds, and appends the new ones, with a remove or insert notification for each change
 * so views keep their place. first_ numbers the front row, so first_ plus the row count is the
 * next line expected.
 */
#include "runtime/SyncLogModel.h"

#include "kit/PlainToolTip.h"

namespace qvrn {

SyncLogModel::SyncLogModel(QObject* parent) : QAbstractListModel(parent) {}

void SyncLogModel::follow(const SyncProgress& progress) {
    // One past the last line held. For example, first_ 100 with 20 rows asks for lines from 120.
    const std::uint64_t end = first_ + lines_.size();
    SyncProgress::LogWindow window = progress.logWindow(end);
    if (window.end < end) {
        // Another progress, or a numbering we never saw: start over rather than guess.
        clear();
        window = progress.logWindow(0);
    }
    // Rows numbered below the window's first line were dropped by the progress. For example,
    // first_ 100 and window.first 105 remove 5 rows, never more than the rows held.
    const std::uint64_t stale =
        std::min<std::uint64_t>(window.first > first_ ? window.first - first_ : 0, lines_.size());
    if (stale > 0) {
        beginRemoveRows({}, 0, static_cast<int>(stale) - 1);
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(stale));
        endRemoveRows();
    }
    // When no rows are left, the front is renumbered from the window itself: its end minus the
    // count of lines it brings.
    first_ = lines_.empty() ? window.end - window.lines.size() : first_ + stale;
    if (window.lines.empty()) return;
    const int row = static_cast<int>(lines_.size());
    beginInsertRows({}, row, row + static_cast<int>(window.lines.size()) - 1);
    for (const std::string& line : window.lines) lines_.push_back(QString::fromStdString(line));
    endInsertRows();
}

void SyncLogModel::clear() {
    if (!lines_.empty()) {
        beginRemoveRows({}, 0, static_cast<int>(lines_.size()) - 1);
        lines_.clear();
        endRemoveRows();
    }
    // Reset so that follow() goes on to ask for the log from its start.
    first_ = 0;
}

int SyncLogModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invalid root index has rows.
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant SyncLogModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const QString& line = lines_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) return line;
    if (role == Qt::ToolTipRole) return plainToolTip(line);
    return {};
}

}  // namespace qvrn
