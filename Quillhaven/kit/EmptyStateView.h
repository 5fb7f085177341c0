#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace qvrn {

// The platform's empty-state layout: a centred icon, a title and one line of secondary text.
class EmptyStateView : public QWidget {
    Q_OBJECT
public:
    EmptyStateView(const QString& symbol, const QString& title, const QString& message, QWidget* parent = nullptr);

    // Buttons under the message, in a centred row 12 px apart.
    void setActions(const QList<QWidget*>& actions);

private:
    QVBoxLayout* layout_;
};

}  // namespace qvrn
