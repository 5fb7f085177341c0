#include "window/InterruptedWorkBanner.h"

#include "runtime/AppState.h"

#include <QLabel>
#include <QPushButton>

namespace qvrn {

InterruptedWorkBanner::InterruptedWorkBanner(AppState& appState, QWidget* parent)
    : Banner(Kind::warning, Size::compact, parent), appState_(appState) {
    setObjectName("interruptedWorkBanner");
    textLabel()->setObjectName("interruptedWorkMessage");
    QPushButton* dismissButton = addButton("Dismiss");
    dismissButton->setObjectName("interruptedWorkDismiss");
    connect(dismissButton, &QPushButton::clicked, &appState_, &AppState::dismissInterruptedWork);
    connect(&appState_, &AppState::interruptedWorkChanged, this, &InterruptedWorkBanner::showFindings);
    showFindings();
}

QString InterruptedWorkBanner::message(const std::vector<InterruptedWork>& found) {
    QStringList lines;
    for (const InterruptedWork& work : found) lines << QString::fromStdString(work.message());
    return lines.join('\n');
}

void InterruptedWorkBanner::showFindings() {
    const QString text = message(appState_.interruptedWork());
    setMessage(text.isEmpty() ? std::nullopt : std::optional(text));
}

}  // namespace qvrn
