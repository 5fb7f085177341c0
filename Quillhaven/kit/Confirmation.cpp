/*
 * Opens a window-modal warning box built from the struct's texts and choices. When it closes, the
 * clicked button is mapped back to a choice index for the callback. makeTextsPlain forces plain
 * text on both the main and informative labels.
 */
#include "kit/Confirmation.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace qvrn {

QMessageBox* Confirmation::open(QWidget* parent, std::function<void(std::optional<std::size_t>)> done) const {
    auto* box = new QMessageBox(parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    // A window title takes "[*]" for the unsaved-changes mark and drops it: doubled, it stays.
    box->setWindowTitle(QString(title).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")));
    box->setText(title);
    box->setInformativeText(message);
    makeTextsPlain(*box);
    std::vector<QPushButton*> buttons;
    for (const Choice& choice : choices) {
        // The buttons vector follows the order of choices, so an index found in the finished
        // handler is the index of that choice.
        buttons.push_back(box->addButton(choice.text, QMessageBox::DestructiveRole));
        buttons.back()->setObjectName(choice.objectName);
    }
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(cancelName);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Cancel, Escape and closing the window each leave clickedButton matching none of the choice
    // buttons, so done gets an empty optional.
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done = std::move(done)] {
        std::optional<std::size_t> chosen;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (box->clickedButton() == buttons[i]) chosen = i;
        }
        done(chosen);
    });
    box->open();
    return box;
}

void Confirmation::makeTextsPlain(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    // The informative text would otherwise be taken for rich text when it looks like it.
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
    }
}

}  // namespace qvrn
