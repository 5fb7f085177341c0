#pragma once

#include "panels/content/ContentRow.h"

#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace qvrn {

class CapsuleLabel;
class Divider;
class RelativeTimeLabel;
class ElidedLabel;

// One row of the content browser: the sync state, title, slug and status, both sides'
// times, the badge and the Pull and Push buttons.
class ContentRowView : public QWidget {
    Q_OBJECT
public:
    explicit ContentRowView(const ContentRow& row, QWidget* parent = nullptr);

    const ContentRow& row() const { return row_; }
    void setRow(const ContentRow& row);
    // The row at work shows a spinner; while any row is, every other row's buttons are off.
    void setBusyItem(const std::optional<std::int64_t>& busyID);
    // While not empty, the buttons are off and say why.
    void setWaitReason(const QString& reason);
    void setDividerVisible(bool visible);

    QToolButton* pullButton() const { return pullButton_; }
    QToolButton* pushButton() const { return pushButton_; }

    // The symbol, colour, tooltip and badge of a sync state.
    static QString symbolName(ContentRow::SyncState state);
    static QColor colour(ContentRow::SyncState state);
    static QString tooltip(ContentRow::SyncState state);
    static QString badge(ContentRow::SyncState state);

signals:
    void pullRequested(const ContentRow& row);
    void pushRequested(const ContentRow& row);

private:
    void refresh();
    void updateButtons();

    ContentRow row_;
    std::optional<std::int64_t> busyID_;
    QString waitReason_;
    QLabel* stateIcon_;
    ElidedLabel* title_;
    ElidedLabel* slug_;
    CapsuleLabel* status_;
    ElidedLabel* mismatch_;
    RelativeTimeLabel* localTime_;
    RelativeTimeLabel* remoteTime_;
    QLabel* badge_;
    QStackedWidget* actions_;
    QToolButton* pullButton_;
    QToolButton* pushButton_;
    Divider* divider_;
};

}  // namespace qvrn
