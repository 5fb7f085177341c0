/*
 * Lays out the screen shown while Docker is unavailable: symbol, title and explanation, an error
 * line, Download and Check Again buttons, and a card of four tips. Two equal stretches centre them
 * vertically. The error line follows the app state's dockerCheckError signal and is hidden when
 * there is no error. Check Again asks the app state to check Docker and keeps its button busy
 * until the callback runs; isChecking_ makes further clicks do nothing meanwhile.
 */
#include "window/DockerOnboardingView.h"

#include "kit/BusyButton.h"
#include "kit/Card.h"
#include "kit/Icons.h"
#include "kit/Theme.h"
#include "kit/TipRow.h"
#include "runtime/AppState.h"

#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace qvrn {

namespace {

// Centres a label's text and returns the same label, so it can wrap a constructor call inline.
QLabel* centred(QLabel* label) {
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The platform's large control size: the same text on a taller button, with a larger symbol.
void makeLarge(QPushButton* button) {
    button->setIconSize({20, 20});
    // The minimum height is two and a half text lines in integer arithmetic: a font height of 17
    // gives 17 * 5 / 2 = 42 pixels.
    button->setMinimumHeight(button->fontMetrics().height() * 5 / 2);
}

}  // namespace

DockerOnboardingView::DockerOnboardingView(AppState& appState, QWidget* parent) : QWidget(parent), appState_(appState) {
    setObjectName("dockerOnboarding");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(32);
    // This stretch and the one at the end share the free height equally, keeping the content
    // vertically centred.
    layout->addStretch(1);

    auto* symbol = new QLabel(this);
    symbol->setObjectName("onboardingSymbol");
    symbol->setPixmap(Icons::tinted("shippingbox", Theme::secondaryForeground(this)).pixmap(64, 64));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    auto* title = centred(Theme::plainLabel("Docker Required", TextStyle::largeTitle, this));
    auto* message = centred(Theme::plainLabel(
        "Quillhaven uses Docker to run local WordPress sites.\nPlease install and start Docker Desktop to continue.",
        this));
    message->setWordWrap(true);
    // A fixed width lets the label know its height; a wrapping label with only a maximum
    // width is cut off by the layout.
    message->setFixedWidth(450);
    Theme::setSecondaryForeground(message);
    texts->addWidget(title, 0, Qt::AlignHCenter);
    texts->addWidget(message, 0, Qt::AlignHCenter);
    layout->addLayout(texts);

    errorLabel_ = centred(Theme::plainLabel({}, TextStyle::callout, this));
    errorLabel_->setObjectName("dockerCheckError");
    errorLabel_->setWordWrap(true);
    errorLabel_->setContentsMargins(32, 0, 32, 0);
    Theme::setForeground(errorLabel_, Theme::busyOrange);
    layout->addWidget(errorLabel_);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(12);
    auto* download = new QPushButton(Icons::tinted("arrow.down.circle", palette().color(QPalette::HighlightedText)),
                                     "Download Docker Desktop", this);
    download->setObjectName("downloadDocker");
    // Both buttons get the same fixed width of 240 so they line up as one column.
    download->setFixedWidth(240);
    makeLarge(download);
    Theme::makeProminent(download);
    connect(download, &QPushButton::clicked, this, [this] { appState_.openURL(QUrl(downloadURL)); });
    checkButton_ = new BusyButton(Icons::symbol("arrow.clockwise"), "Check Again", this);
    checkButton_->setObjectName("checkAgain");
    checkButton_->setFixedWidth(240);
    makeLarge(checkButton_);
    checkButton_->setAutoDefault(false);
    connect(checkButton_, &QPushButton::clicked, this, &DockerOnboardingView::checkAgain);
    buttons->addWidget(download, 0, Qt::AlignHCenter);
    buttons->addWidget(checkButton_, 0, Qt::AlignHCenter);
    layout->addLayout(buttons);

    auto* tips = new Card(this, 8, 16);
    tips->setObjectName("troubleshooting");
    tips->contentLayout()->setSpacing(6);
    auto* heading = new QLabel("Troubleshooting:", tips);
    heading->setTextFormat(Qt::PlainText);
    QFont headingFont = Theme::font(TextStyle::caption);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    Theme::setSecondaryForeground(heading);
    tips->contentLayout()->addWidget(heading);
    tips->contentLayout()->addWidget(new TipRow("1.circle", "Install Docker Desktop from docker.com", tips));
    tips->contentLayout()->addWidget(new TipRow("2.circle", "Launch Docker Desktop and wait for it to start", tips));
    tips->contentLayout()->addWidget(new TipRow("3.circle", "Look for the whale icon in your menu bar", tips));
    tips->contentLayout()->addWidget(new TipRow("4.circle", "Click \"Check Again\" above", tips));
    layout->addWidget(tips, 0, Qt::AlignHCenter);

    layout->addStretch(1);

    connect(&appState_, &AppState::dockerCheckErrorChanged, this, &DockerOnboardingView::showCheckError);
    // Called once now so an error already recorded by an earlier check shows from the start.
    showCheckError();
}

void DockerOnboardingView::showCheckError() {
    const auto& error = appState_.dockerCheckError();
    errorLabel_->setText(error ? QString::fromStdString(*error) : QString());
    // Hidden, it takes no room in the layout.
    errorLabel_->setVisible(error.has_value());
}

void DockerOnboardingView::checkAgain() {
    // A click while a check is pending is ignored, so this view has at most one check outstanding.
    if (isChecking_) return;
    isChecking_ = true;
    checkButton_->setBusy(true);
    // The check may end after this screen was replaced by the site list.
    appState_.checkDocker([view = QPointer(this)] {
        if (!view) return;
        // The flag and busy state are cleared only here, so they stay set until the check reports
        // back, whatever its outcome.
        view->isChecking_ = false;
        view->checkButton_->setBusy(false);
    });
}

}  // namespace qvrn
