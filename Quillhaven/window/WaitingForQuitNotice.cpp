/*
 * A Cancel-only information box that tries every 100 ms to become the primary instance. It
 * finishes with becamePrimary on success, timedOut once the limit passes, or cancelled when the
 * box is finished. Every path goes through end, whose ended_ flag lets only the first outcome
 * through.
 */
#include "window/WaitingForQuitNotice.h"

#include "window/SingleInstance.h"

#include <QAbstractButton>

namespace qvrn {

WaitingForQuitNotice::WaitingForQuitNotice(SingleInstance& instance, std::chrono::milliseconds limit, QWidget* parent)
    : QMessageBox(parent), instance_(instance), limit_(limit) {
    setObjectName("waitingForQuit");
    setIcon(QMessageBox::Information);
    setWindowTitle("Quillhaven");
    setText("Quillhaven is still quitting.");
    setInformativeText("It opens again as soon as the earlier one has finished stopping.");
    setTextFormat(Qt::PlainText);
    setStandardButtons(QMessageBox::Cancel);
    button(QMessageBox::Cancel)->setObjectName("cancelButton");
    setEscapeButton(QMessageBox::Cancel);
    // The start goes on after this notice: its closing must not end the application.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_DeleteOnClose);
    // Closing the box from end can itself emit finished; ended_ keeps that from reporting
    // cancelled after the real outcome.
    connect(this, &QMessageBox::finished, this, [this] { end(Outcome::cancelled); });
    connect(&poll_, &QTimer::timeout, this, &WaitingForQuitNotice::poll);
    waited_.start();
    poll_.start(100);
}

void WaitingForQuitNotice::poll() {
    if (instance_.tryToBecomePrimary()) return end(Outcome::becamePrimary);
    // The limit's millisecond count is compared with the time since construction.
    if (waited_.hasExpired(limit_.count())) end(Outcome::timedOut);
}

void WaitingForQuitNotice::end(Outcome outcome) {
    if (ended_) return;
    ended_ = true;
    poll_.stop();
    // With WA_DeleteOnClose, close only schedules the deletion, so the emit that follows still
    // runs on a live object.
    close();
    emit ended(outcome);
}

}  // namespace qvrn
