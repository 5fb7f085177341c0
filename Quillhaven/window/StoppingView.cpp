#include "window/StoppingView.h"

#include "window/QuitConfirmation.h"
#include "window/QuitController.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace qvrn {

StoppingView::StoppingView(QuitController& quit, QWidget* parent)
    : QWidget(parent, Qt::Dialog), quit_(quit), running_(new QLabel(this)) {
    setObjectName("stoppingView");
    setWindowTitle("Quillhaven");
    auto* title = new QLabel(QStringLiteral("Stopping\u2026"), this);
    title->setObjectName("stoppingTitle");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    running_->setObjectName("stoppingList");
    running_->setTextFormat(Qt::PlainText);
    running_->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(running_);
    setMinimumWidth(360);
    refresh();
}

void StoppingView::closeEvent(QCloseEvent* event) {
    if (quit_.hasLeft()) return QWidget::closeEvent(event);
    event->ignore();
}

void StoppingView::refresh() { running_->setText(QuitConfirmation::bulleted(quit_.runningDescriptions())); }

}  // namespace qvrn
