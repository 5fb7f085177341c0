#include "window/StoppingView.h"

#include "window/QuitConfirmation.h"
#include "window/QuitController.h"

#include <QCloseEvent>
#include <QLabel>
#include <QResizeEvent>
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
    resize(440, 0);
    refresh();
}

// A window does not grow by itself for a wrapped label that needs more lines: without this
// the last line of a longer list would sit on (or below) the window's lower edge.
void StoppingView::fitHeight() {
    const int needed = neededHeight();
    setMinimumHeight(needed);
    resize(width(), needed);
}

// An empty list has no height for a width: then the layout's own height stands.
int StoppingView::neededHeight() const {
    const int forWidth = layout()->totalHeightForWidth(width());
    return forWidth >= 0 ? forWidth : layout()->totalSizeHint().height();
}

void StoppingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) setMinimumHeight(neededHeight());
}

void StoppingView::closeEvent(QCloseEvent* event) {
    if (quit_.hasLeft()) return QWidget::closeEvent(event);
    event->ignore();
}

void StoppingView::refresh() {
    running_->setText(QuitConfirmation::bulleted(quit_.runningDescriptions()));
    fitHeight();
}

}  // namespace qvrn
