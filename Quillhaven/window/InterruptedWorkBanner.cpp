#include "window/InterruptedWorkBanner.h"

#include <QLabel>
#include <QPushButton>

namespace qvrn {

InterruptedWorkBanner::InterruptedWorkBanner(std::vector<InterruptedWork> found, QWidget* parent)
    : Banner(Kind::warning, Size::compact, parent), found_(std::move(found)) {
    setObjectName("interruptedWorkBanner");
    textLabel()->setObjectName("interruptedWorkMessage");
    QPushButton* dismissButton = addButton("Dismiss");
    dismissButton->setObjectName("interruptedWorkDismiss");
    connect(dismissButton, &QPushButton::clicked, this, &InterruptedWorkBanner::dismiss);
    const QString text = message(found_);
    setMessage(text.isEmpty() ? std::nullopt : std::optional(text));
}

QString InterruptedWorkBanner::message(const std::vector<InterruptedWork>& found) {
    QStringList lines;
    for (const InterruptedWork& work : found) lines << QString::fromStdString(work.message());
    return lines.join('\n');
}

void InterruptedWorkBanner::dismiss() {
    for (const InterruptedWork& work : found_) InterruptedWork::dismiss(work);
    found_.clear();
    setMessage(std::nullopt);
}

}  // namespace qvrn
