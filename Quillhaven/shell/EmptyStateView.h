#pragma once

#include <QString>
#include <QWidget>

namespace qvrn {

// The platform's empty-state layout: a centred icon, a title and one line of secondary text.
class EmptyStateView : public QWidget {
    Q_OBJECT
public:
    EmptyStateView(const QString& symbol, const QString& title, const QString& message,
                   QWidget* parent = nullptr);
};

}  // namespace qvrn
