#include "window/QuitConfirmation.h"

#include "kit/Confirmation.h"

#include <QPushButton>

namespace qvrn {

QuitConfirmation::QuitConfirmation(const QStringList& running, QWidget* parent) : QMessageBox(parent) {
    setObjectName("quitConfirmation");
    setIcon(QMessageBox::Warning);
    setWindowTitle("Quit Quillhaven");
    setRunning(running);
    QPushButton* quit = addButton("Quit", QMessageBox::DestructiveRole);
    quit->setObjectName("quitButton");
    QPushButton* cancel = addButton(QMessageBox::Cancel);
    setDefaultButton(cancel);
    setEscapeButton(cancel);
    quit_ = quit;
    setAttribute(Qt::WA_DeleteOnClose);
    connect(this, &QMessageBox::finished, this, [this] { emit answered(clickedButton() == quit_); });
}

// One entry may wrap over several lines: a mark at each start keeps them apart.
QString QuitConfirmation::bulleted(const QStringList& running) {
    return running.isEmpty() ? QString() : QString::fromUtf8("\u2022 ") + running.join(QString::fromUtf8("\n\u2022 "));
}

void QuitConfirmation::setRunning(const QStringList& running) {
    setText(running.isEmpty() ? QStringLiteral("Quit Quillhaven?") : QStringLiteral("Quit while work is running?"));
    const QString text = running.isEmpty() ? QStringLiteral("The work that ran has ended.")
                                           : bulleted(running) + "\n\nQuillhaven quits once this is done.";
    if (text == informativeText()) return;
    // The running work is named by its sites, whose names are the user's own text.
    setInformativeText(text);
    Confirmation::makeTextsPlain(*this);
}

}  // namespace qvrn
