#pragma once

#include "kit/Card.h"
#include "site/ContainerInfo.h"

#include <QString>

#include <optional>
#include <vector>

class QLabel;

namespace qvrn {

class Spinner;
class ContainerRow;

// The "Containers" card: one row per container of the site, a spinner while a read runs,
// and what the last read found (nothing, or why it failed) when there are no rows.
class ContainerHealthView : public Card {
    Q_OBJECT
public:
    explicit ContainerHealthView(QWidget* parent = nullptr);

    void setContents(const std::vector<ContainerInfo>& containers, bool isLoading, const std::optional<QString>& error);

    std::vector<ContainerRow*> rows() const { return rows_; }
    bool isSpinnerShown() const;
    // The text shown instead of rows ("No containers running" or the read's error).
    QString emptyText() const;

private:
    bool sameAsShown(const std::vector<ContainerInfo>& containers) const;

    Spinner* spinner_;
    QLabel* empty_;
    QWidget* rowsBox_;
    std::vector<ContainerRow*> rows_;
};

}  // namespace qvrn
