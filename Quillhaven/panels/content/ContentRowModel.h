#pragma once

#include "kit/KeyedListModel.h"
#include "panels/content/ContentRow.h"

#include <cstdint>
#include <vector>

namespace qvrn {

struct ContentRowKey {
    std::int64_t operator()(const ContentRow& row) const { return row.id; }
};
struct SameContentRow {
    bool operator()(const ContentRow& a, const ContentRow& b) const { return a == b; }
};
using ContentRows = KeyedListModel<ContentRow, ContentRowKey, SameContentRow>;

// The rows the content browser lists, updated by post ID: a refresh inserts, removes,
// moves and changes single rows and never resets the model.
class ContentRowModel : public ContentRows {
    Q_OBJECT
public:
    using ContentRows::ContentRows;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void setRows(const std::vector<ContentRow>& rows) { reconcile(rows); }
};

}  // namespace qvrn
