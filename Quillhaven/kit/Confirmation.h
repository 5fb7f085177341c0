#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

class QMessageBox;
class QWidget;

namespace qvrn {

// A question put to the user before something that cannot be undone: a window-modal warning
// box, deleted on close, with one destructive button per choice and Cancel, which is the
// default and the escape button. Every text in it is plain.
struct Confirmation {
    struct Choice {
        QString text;
        QString objectName;
    };

    QString objectName;
    // The window title and the box's first line.
    QString title;
    QString message;
    std::vector<Choice> choices;
    QString cancelName = QStringLiteral("cancelButton");

    // Opens the box with open() (no nested event loop). `done` runs once when it closes,
    // with the index of the chosen choice, or nothing when it was cancelled.
    QMessageBox* open(QWidget* parent, std::function<void(std::optional<std::size_t> chosen)> done) const;

    // Shows a box's text and informative text as they stand, never as markup; call it once
    // both are set.
    static void makeTextsPlain(QMessageBox& box);
};

}  // namespace qvrn
