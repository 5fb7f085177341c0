#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace qvrn {

// The strip along the top of a main window that tells what no pane is left to show; it
// stays until the user dismisses it or a newer notice takes its place.
class NoticeBanner : public QWidget {
    Q_OBJECT
public:
    explicit NoticeBanner(QWidget* parent = nullptr);

    void showNotice(const QString& message);
    QString text() const;
    QPushButton* dismissButton() const { return dismiss_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* text_;
    QPushButton* dismiss_;
};

}  // namespace qvrn
