/*
 * Shows the remote connection of one site through a SyncConfigController that the form creates and
 * holds through a smart pointer. Two faces are built once, and only their visibility changes. The
 * connected face holds the address, production badge, environment picker, Test and Disconnect,
 * version details and test failure. The connect form holds the URL and key fields, Connect &
 * Verify, the result row, the plugin hint and the download link. User edits and clicks call
 * controller methods, and the controller's changed signal runs refresh(), which fills the visible
 * face from the controller's state.
 */
#include "panels/sync/RemoteConnectionForm.h"

#include "kit/Card.h"
#include "kit/ElidedLabel.h"
#include "kit/Icons.h"
#include "kit/PopUpPicker.h"
#include "kit/Spinner.h"
#include "kit/SymbolLabel.h"
#include "kit/Theme.h"
#include "runtime/AppState.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvrn {

namespace {

using Theme::plainLabel;

// Builds a label that shows only a tinted symbol pixmap, 14 pixels unless a size is given.
QLabel* symbolLabel(const QString& symbol, const QColor& colour, QWidget* parent, int size = 14) {
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolLabel::pixmap(symbol, colour, size));
    return label;
}

// A symbol and a text side by side, as one label of the details row.
QWidget* detail(const QString& symbol, QLabel*& text, QWidget* parent) {
    // Sets the caller's label pointer through the reference, so the caller can fill and name the
    // text later. The symbol's colour is read from the box's secondary foreground once, at build
    // time.
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(symbolLabel(symbol, Theme::secondaryForeground(box), box, 12));
    text = plainLabel(QString(), TextStyle::caption, box);
    Theme::setSecondaryForeground(text);
    row->addWidget(text);
    return box;
}

// Starts empty; refresh() sets its text and shows it only when the controller reports an
// insecure-address warning.
QLabel* warningLabel(QWidget* parent) {
    auto* label = plainLabel(QString(), TextStyle::caption, parent);
    label->setWordWrap(true);
    Theme::setForeground(label, Theme::busyOrange);
    return label;
}

}  // namespace

// controller_ is created in the initialiser list, so both build helpers and the connections below
// can use it.
RemoteConnectionForm::RemoteConnectionForm(AppState& appState, const Site& site, QWidget* parent)
    : QWidget(parent), controller_(SyncConfigController::create(appState, site)) {
    auto* card = Card::filling(this, 16);

    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel(QStringLiteral("Remote Sync"), TextStyle::headline, card));
    header->addStretch(1);
    card->contentLayout()->addLayout(header);

    // Both faces exist from the start; refresh() shows exactly one of them, depending on whether
    // the controller reports a connection.
    connectedFace_ = buildConnectedFace();
    connectForm_ = buildConnectForm(appState);
    card->contentLayout()->addWidget(connectedFace_);
    card->contentLayout()->addWidget(connectForm_);

    connect(controller_.get(), &SyncConfigController::changed, this, &RemoteConnectionForm::refresh);
    // Called before the first refresh(), so the URL field can show the prefilled value straight
    // away.
    controller_->prefillRemoteURL();
    refresh();
}

QWidget* RemoteConnectionForm::buildConnectedFace() {
    auto* face = new QWidget(this);
    auto* stack = new QVBoxLayout(face);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* connectedSymbol = symbolLabel(QStringLiteral("checkmark.circle.fill"), Theme::runningGreen, face);
    connectedSymbol->setObjectName(QStringLiteral("connectedSymbol"));
    top->addWidget(connectedSymbol);
    auto* connectedTo = plainLabel(QStringLiteral("Connected to:"), TextStyle::body, face);
    Theme::setSecondaryForeground(connectedTo);
    top->addWidget(connectedTo);
    // A long address is cut to the card's width rather than widening the whole pane.
    connectedURL_ = new ElidedLabel(Qt::ElideRight, face);
    connectedURL_->setFont(Theme::font(TextStyle::callout, true));
    connectedURL_->setObjectName(QStringLiteral("connectedURL"));
    top->addWidget(connectedURL_);
    productionBadge_ = plainLabel(QStringLiteral("PRODUCTION"), TextStyle::caption2, face);
    productionBadge_->setObjectName(QStringLiteral("productionBadge"));
    QFont bold = productionBadge_->font();
    bold.setBold(true);
    productionBadge_->setFont(bold);
    // The badge text is errorRed, and its background is the same colour at 15 percent alpha, built
    // from the colour's channels.
    productionBadge_->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, 15%); border-radius: 7px; "
                       "padding: 2px 6px; }")
            .arg(Theme::errorRed.name())
            .arg(Theme::errorRed.red())
            .arg(Theme::errorRed.green())
            .arg(Theme::errorRed.blue()));
    top->addWidget(productionBadge_);
    top->addStretch(1);
    stack->addLayout(top);

    connectedWarning_ = warningLabel(face);
    connectedWarning_->setObjectName(QStringLiteral("connectedInsecureWarning"));
    stack->addWidget(connectedWarning_);

    auto* environmentRow = new QHBoxLayout;
    environmentRow->setSpacing(8);
    auto* environmentTitle = plainLabel(QStringLiteral("Environment"), TextStyle::callout, face);
    Theme::setSecondaryForeground(environmentTitle);
    environmentRow->addWidget(environmentTitle);
    environment_ = new PopUpPicker(face);
    environment_->setObjectName(QStringLiteral("environmentPicker"));
    environment_->setMaximumWidth(160);
    // Each item carries the environment's integer value as data, so refresh() finds the item by
    // value through findData rather than by position.
    for (const RemoteEnvironment environment : allRemoteEnvironments) {
        environment_->addItem(QString::fromStdString(displayName(environment)), static_cast<int>(environment));
    }
    environmentRow->addWidget(environment_);
    environmentHint_ = plainLabel(QString(), TextStyle::caption, face);
    environmentHint_->setObjectName(QStringLiteral("environmentHint"));
    Theme::setTertiaryForeground(environmentHint_);
    environmentRow->addWidget(environmentHint_);
    environmentRow->addStretch(1);
    stack->addLayout(environmentRow);
    // activated fires only on a user choice, not when refresh() calls setCurrentIndex, so
    // redrawing never writes back to the controller.
    connect(environment_, &QComboBox::activated, this, [this](int index) {
        controller_->setEnvironment(static_cast<RemoteEnvironment>(environment_->itemData(index).toInt()));
    });

    auto* actions = new QHBoxLayout;
    test_ = new QPushButton(QStringLiteral("Test Connection"), face);
    test_->setObjectName(QStringLiteral("testConnectionButton"));
    actions->addWidget(test_);
    auto* disconnectButton = new QPushButton(QStringLiteral("Disconnect"), face);
    disconnectButton->setObjectName(QStringLiteral("disconnectButton"));
    disconnectButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(Theme::errorRed.name()));
    actions->addWidget(disconnectButton);
    // Visible only while the controller is verifying, which is also when Test is disabled.
    testSpinner_ = new Spinner(face);
    actions->addWidget(testSpinner_);
    actions->addStretch(1);
    stack->addLayout(actions);
    connect(test_, &QPushButton::clicked, this, [this] { controller_->testConnection(); });
    // Disconnect only asks the controller; the switch to the connect form happens when refresh()
    // sees no connection.
    connect(disconnectButton, &QPushButton::clicked, this, [this] { controller_->disconnect(); });

    details_ = new QWidget(face);
    details_->setObjectName(QStringLiteral("verifyDetails"));
    auto* detailsRow = new QHBoxLayout(details_);
    detailsRow->setContentsMargins(0, 0, 0, 0);
    detailsRow->setSpacing(16);
    detailsRow->addWidget(detail(QStringLiteral("globe"), wpLabel_, details_));
    detailsRow->addWidget(detail(QStringLiteral("chevron.left.forwardslash.chevron.right"), phpLabel_, details_));
    detailsRow->addWidget(detail(QStringLiteral("puzzlepiece"), pluginLabel_, details_));
    detailsRow->addStretch(1);
    // These names can only be set here, after detail() has filled the three label pointers.
    wpLabel_->setObjectName(QStringLiteral("wpVersion"));
    phpLabel_->setObjectName(QStringLiteral("phpVersion"));
    pluginLabel_->setObjectName(QStringLiteral("pluginVersion"));
    stack->addWidget(details_);

    testFailure_ = plainLabel(QString(), TextStyle::caption, face);
    testFailure_->setObjectName(QStringLiteral("testFailure"));
    testFailure_->setWordWrap(true);
    Theme::setForeground(testFailure_, Theme::errorRed);
    stack->addWidget(testFailure_);
    return face;
}

QWidget* RemoteConnectionForm::buildConnectForm(AppState& appState) {
    auto* form = new QWidget(this);
    auto* stack = new QVBoxLayout(form);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    auto* intro = plainLabel(QStringLiteral("Connect to a remote WordPress site to enable push/pull sync."),
                             TextStyle::callout, form);
    Theme::setSecondaryForeground(intro);
    stack->addWidget(intro);

    urlField_ = new QLineEdit(form);
    urlField_->setObjectName(QStringLiteral("remoteURLField"));
    urlField_->setAccessibleName(QStringLiteral("Remote Site URL"));
    urlField_->setPlaceholderText(QStringLiteral("https://example.com"));
    stack->addWidget(urlField_);
    formWarning_ = warningLabel(form);
    formWarning_->setObjectName(QStringLiteral("insecureWarning"));
    stack->addWidget(formWarning_);

    keyField_ = new QLineEdit(form);
    keyField_->setObjectName(QStringLiteral("apiKeyField"));
    keyField_->setAccessibleName(QStringLiteral("API Key"));
    // Password echo hides the pasted key on screen; the controller still receives the full text
    // through textEdited.
    keyField_->setEchoMode(QLineEdit::Password);
    keyField_->setPlaceholderText(QStringLiteral("Paste your 64-character API key"));
    stack->addWidget(keyField_);
    // textEdited fires only for typing, not for setText, so refresh() copying the controller's
    // values back into the fields does not re-enter these setters.
    connect(urlField_, &QLineEdit::textEdited, this, [this](const QString& text) { controller_->setRemoteURL(text); });
    connect(keyField_, &QLineEdit::textEdited, this, [this](const QString& text) { controller_->setApiKey(text); });

    auto* actions = new QHBoxLayout;
    connect_ = new QPushButton(QStringLiteral("Connect && Verify"), form);  // "&" alone would be a mnemonic
    connect_->setObjectName(QStringLiteral("connectButton"));
    connect_->setStyleSheet(
        QStringLiteral("QPushButton { background: palette(highlight); color: "
                       "palette(highlighted-text); border-radius: 5px; padding: 5px 12px; } "
                       "QPushButton:disabled { background: palette(mid); }"));
    actions->addWidget(connect_);
    connectSpinner_ = new Spinner(form);
    actions->addWidget(connectSpinner_);
    actions->addStretch(1);
    stack->addLayout(actions);
    // Whether this button is enabled follows canConnect() in refresh(), and the spinner beside it
    // shows while verification runs.
    connect(connect_, &QPushButton::clicked, this, [this] { controller_->connectAndVerify(); });

    resultRow_ = new QWidget(form);
    auto* result = new QHBoxLayout(resultRow_);
    result->setContentsMargins(0, 0, 0, 0);
    result->setSpacing(4);
    resultIcon_ = new QLabel(resultRow_);
    result->addWidget(resultIcon_, 0, Qt::AlignTop);
    resultText_ = plainLabel(QString(), TextStyle::caption, resultRow_);
    resultText_->setObjectName(QStringLiteral("verifyResultText"));
    resultText_->setWordWrap(true);
    result->addWidget(resultText_, 1);
    stack->addWidget(resultRow_);

    // Rich text lets the plugin name appear bold; &gt; is the escaped ">" in the menu path.
    auto* hint = new QLabel(QStringLiteral("Install the <b>Quillhaven Sync</b> plugin on your WordPress site and "
                                           "generate an API key under Tools &gt; Quillhaven Sync."),
                            form);
    hint->setTextFormat(Qt::RichText);
    hint->setWordWrap(true);
    hint->setFont(Theme::font(TextStyle::caption));
    Theme::setTertiaryForeground(hint);
    stack->addWidget(hint);

    auto* download = new QPushButton(Icons::symbol(QStringLiteral("arrow.down.circle")),
                                     QStringLiteral("Download WordPress Plugin"), form);
    download->setObjectName(QStringLiteral("downloadPluginButton"));
    download->setFlat(true);
    download->setFont(Theme::font(TextStyle::caption));
    download->setCursor(Qt::PointingHandCursor);
    download->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; text-align: left; }"));
    auto* downloadRow = new QHBoxLayout;
    downloadRow->addWidget(download);
    downloadRow->addStretch(1);
    stack->addLayout(downloadRow);
    // appState is captured by reference, so it must outlive this form.
    connect(download, &QPushButton::clicked, this, [&appState] { appState.openPluginDownloadPage(); });
    return form;
}

// No refresh() here: the form redraws only when the controller emits changed, or once in the
// constructor.
void RemoteConnectionForm::setSite(const Site& site) { controller_->setSite(site); }

void RemoteConnectionForm::refresh() {
    const SyncConfigController& c = *controller_;
    const bool connected = c.isConnected();
    // Exactly one face is visible, chosen by isConnected().
    connectedFace_->setVisible(connected);
    connectForm_->setVisible(!connected);
    const auto& result = c.verifyResult();
    // With no verify result both flags are false, so the details, the failure text and the result
    // row all stay hidden.
    const bool success = result && result->success();
    const bool failure = result && !result->success();
    const auto warning = c.insecureWarning();

    if (connected) {
        const RemoteSyncConfig& config = *c.site().remoteSyncConfig;
        connectedURL_->setFullText(QString::fromStdString(config.remoteURL));
        const bool production = isProduction(config.environment);
        productionBadge_->setVisible(production);
        // findData returns -1 for a value with no item, which leaves the picker with no selection.
        environment_->setCurrentIndex(environment_->findData(static_cast<int>(config.environment)));
        environmentHint_->setText(production ? QStringLiteral("Pushes require typed confirmation.")
                                             : QStringLiteral("Pushes use the standard confirmation dialog."));
        // Test stays off while a verification runs, so a second test cannot start from this button
        // meanwhile.
        test_->setEnabled(!c.isVerifying());
        testSpinner_->setVisible(c.isVerifying());
        details_->setVisible(success);
        // The version texts are written even when the details row is hidden, so they are ready
        // once a test succeeds.
        wpLabel_->setText(c.wpText());
        phpLabel_->setText(c.phpText());
        pluginLabel_->setText(c.pluginText());
        testFailure_->setVisible(failure);
        // Cleared when the last result was not a failure, so a hidden label holds no stale
        // message.
        testFailure_->setText(failure ? result->message : QString());
        connectedWarning_->setVisible(warning.has_value());
        connectedWarning_->setText(warning.value_or(QString()));
        // Returns early: the connect form is hidden, so its fields and result row are left as they
        // were.
        return;
    }

    // Writing only on a difference keeps setText from moving the cursor to the end while the user
    // types and the controller echoes the same value.
    if (urlField_->text() != c.remoteURL()) urlField_->setText(c.remoteURL());
    if (keyField_->text() != c.apiKey()) keyField_->setText(c.apiKey());
    formWarning_->setVisible(warning.has_value());
    formWarning_->setText(warning.value_or(QString()));
    connect_->setEnabled(c.canConnect());
    // This spinner and the one beside Test both follow isVerifying, each on its own face.
    connectSpinner_->setVisible(c.isVerifying());
    resultRow_->setVisible(success || failure);
    // Red is also picked when there is no result at all, but the row is hidden then.
    const QColor colour = success ? Theme::runningGreen : Theme::errorRed;
    resultIcon_->setPixmap(SymbolLabel::pixmap(
        success ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"), colour, 12));
    // Success shows the controller's successLine, failure shows the result's message, and no
    // result gives an empty text.
    resultText_->setText(success ? c.successLine() : (failure ? result->message : QString()));
    Theme::setForeground(resultText_, colour);
}

}  // namespace qvrn
