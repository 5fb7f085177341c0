#pragma once

#include "panels/content/ContentRow.h"

#include <QAbstractListModel>

#include <vector>

namespace qvrn {

// The rows the content browser lists, updated by post ID: a refresh inserts, removes,
// moves and changes single rows and never resets the model.
class ContentRowModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const ContentRow& rowAt(int index) const { return rows_.at(static_cast<std::size_t>(index)); }
    const std::vector<ContentRow>& rows() const { return rows_; }
    void setRows(const std::vector<ContentRow>& rows);

private:
    int indexOf(std::int64_t id, std::size_t from) const;

    std::vector<ContentRow> rows_;
};

}  // namespace qvrn
