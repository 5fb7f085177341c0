/*
 * Builds and runs the window-modal dialog that guards a push to a production remote. The
 * ProductionGuardState member derives the expected host from the remote URL. Each text change in
 * the field goes to its setTypedHost, and its canConfirmChanged signal turns the confirm button on
 * and off. Clicking the enabled button calls confirm(), which closes the dialog and then runs the
 * stored action once. Cancel only rejects, and the dialog deletes itself once closed.
 */
#include "panels/sync/ProductionGuardSheet.h"

#include "kit/Icons.h"
#include "kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvrn {

namespace {

using Theme::plainLabel;

// Returns Theme::errorRed as a CSS rgba() string whose alpha is the given percent: 8 yields
// "rgba(r, g, b, 8%)" for the faint box background, and 40 gives the disabled button fill.
QString redTint(int percent) {
    const QColor& red = Theme::errorRed;
    return QStringLiteral("rgba(%1, %2, %3, %4%)").arg(red.red()).arg(red.green()).arg(red.blue()).arg(percent);
}

}  // namespace

ProductionGuardSheet::ProductionGuardSheet(QString remoteURL, QString actionTitle, QString message,
                                           std::function<void()> onConfirm, QWidget* parent)
    : QDialog(parent), state_(std::move(remoteURL)), onConfirm_(std::move(onConfirm)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Production push"));
    setFixedWidth(440);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* icon = new QLabel(this);
    // The icon follows the title2 font: its line height plus 4 pixels, so a 20-pixel line gives a
    // 24 by 24 pixmap.
    const int iconSize = QFontMetrics(Theme::font(TextStyle::title2)).height() + 4;
    icon->setPixmap(Icons::symbol(QStringLiteral("exclamationmark.octagon.fill")).pixmap(iconSize, iconSize));
    header->addWidget(icon, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(plainLabel(QStringLiteral("Production push"), TextStyle::headline, this));
    auto* action = plainLabel(actionTitle, TextStyle::callout, this);
    action->setObjectName(QStringLiteral("actionTitleLabel"));
    action->setWordWrap(true);
    Theme::setSecondaryForeground(action);
    titles->addWidget(action);
    header->addLayout(titles, 1);
    stack->addLayout(header);

    auto* body = plainLabel(message, TextStyle::callout, this);
    body->setObjectName(QStringLiteral("messageLabel"));
    body->setWordWrap(true);
    Theme::setSecondaryForeground(body);
    stack->addWidget(body);

    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("confirmationBox"));
    box->setStyleSheet(QStringLiteral("#confirmationBox { background: %1; border-radius: 8px; }").arg(redTint(8)));
    auto* boxStack = new QVBoxLayout(box);
    boxStack->setContentsMargins(12, 12, 12, 12);
    boxStack->setSpacing(6);
    // The host comes from data: escaped, so only the fixed words are bold. Its hyphens do
    // not break the line, or a reader could take one for a hyphenation and leave it out.
    QString host = state_.expectedHost().toHtmlEscaped();
    // QChar 0x2011 is the Unicode non-breaking hyphen. Only the displayed prompt changes; the
    // placeholder below keeps the plain host.
    host.replace(u'-', QChar(0x2011));
    auto* prompt = new QLabel(
        QStringLiteral("This remote is marked as <b>production</b>. Type <b>%1</b> to confirm:").arg(host), box);
    prompt->setObjectName(QStringLiteral("promptLabel"));
    prompt->setTextFormat(Qt::RichText);
    prompt->setWordWrap(true);
    prompt->setFont(Theme::font(TextStyle::callout));
    boxStack->addWidget(prompt);
    field_ = new QLineEdit(box);
    field_->setObjectName(QStringLiteral("typedHostField"));
    field_->setPlaceholderText(state_.expectedHost());
    field_->setFont(Theme::font(TextStyle::body, true));
    boxStack->addWidget(field_);
    stack->addWidget(box);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Without auto-default, focusing Cancel does not make it the default button, so Return stays
    // bound to the confirm button.
    cancelButton->setAutoDefault(false);
    buttons->addWidget(cancelButton);
    confirmButton_ = new QPushButton(QStringLiteral("Push to Production"), this);
    confirmButton_->setObjectName(QStringLiteral("confirmButton"));
    confirmButton_->setDefault(true);
    // Starts disabled because canConfirmChanged fires only when the match result changes, never
    // for the initial empty entry.
    confirmButton_->setEnabled(false);
    confirmButton_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; padding: 4px 12px; }"
                       "QPushButton:disabled { background: %2; color: rgba(255, 255, 255, 70%); }")
            .arg(Theme::errorRed.name(), redTint(40)));
    buttons->addWidget(confirmButton_);
    stack->addLayout(buttons);

    // textChanged, unlike textEdited, also reports programmatic edits, so the state follows every
    // change of the field.
    connect(field_, &QLineEdit::textChanged, &state_, &ProductionGuardState::setTypedHost);
    connect(&state_, &ProductionGuardState::canConfirmChanged, confirmButton_, &QPushButton::setEnabled);
    // Return in the field reaches the dialog, which presses the default button only while
    // it is enabled; a non-matching entry therefore does nothing.
    connect(confirmButton_, &QPushButton::clicked, this, &ProductionGuardSheet::confirm);
    connect(cancelButton, &QPushButton::clicked, this, &ProductionGuardSheet::cancel);
    field_->setFocus();
}

bool ProductionGuardSheet::confirm() {
    // Refuses and returns false while the entry does not match, when no action was given, or on
    // any call after the first successful one, since the action has then been taken out.
    if (!state_.canConfirm() || !onConfirm_) return false;
    // Closing first, as the caller expects; the action is taken out so it runs only once.
    auto action = std::exchange(onConfirm_, nullptr);
    accept();
    action();
    return true;
}

void ProductionGuardSheet::cancel() { reject(); }

}  // namespace qvrn
