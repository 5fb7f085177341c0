#pragma once

#include "sync/SyncProgress.h"

#include <QAbstractListModel>
#include <QString>

#include <cstdint>
#include <deque>

namespace qvrn {

// The log of one SyncProgress as a list model that follows it line by line: new lines are
// inserted at the end and lines the progress dropped are removed from the start, so a view
// keeps its scroll position and nothing is reset while an operation runs.
class SyncLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit SyncLogModel(QObject* parent = nullptr);

    // Brings the rows up to date with the progress's log.
    void follow(const SyncProgress& progress);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    // Forgets every row, when the progress's numbering no longer matches the rows.
    void clear();

    std::deque<QString> lines_;
    std::uint64_t first_ = 0;  // sequence number of lines_.front()
};

}  // namespace qvrn
