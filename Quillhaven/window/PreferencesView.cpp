/*
 * Builds a fixed-size settings dialog with two pickers, filled from every PHP version and web
 * server, and two read-only folder labels. Each item's data is the raw string that Preferences
 * stores. A user's pick is written at once through the activated connections. showStoredValues
 * reloads Preferences and selects the matching items, both at construction and each time the
 * dialog becomes active. displayPath formats the folders the caller passes in.
 */
#include "window/PreferencesView.h"

#include "kit/PopUpPicker.h"
#include "kit/Theme.h"
#include "runtime/Preferences.h"
#include "site/PHPVersion.h"
#include "site/WebServer.h"
#include "window/WindowCommands.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QVBoxLayout>

namespace qvrn {

namespace {

// Plain text and mouse-selectable, so a path can be copied but not edited or read as markup.
QLabel* storageValue(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(TextStyle::caption, true));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setSecondaryForeground(label);
    return label;
}

void select(QComboBox* picker, const QString& value) {
    // A stored value that matches no item leaves the picker without a selection.
    picker->setCurrentIndex(picker->findData(value));
}

}  // namespace

PreferencesView::PreferencesView(std::shared_ptr<Preferences> preferences, QString sitesDirectory,
                                 QString configDirectory, QWidget* parent)
    : QDialog(parent), preferences_(std::move(preferences)) {
    setObjectName("preferences");
    setWindowTitle("Preferences");
    setFixedSize(450, 250);

    phpVersion_ = new PopUpPicker(this);
    phpVersion_->setObjectName("phpVersionPicker");
    // The shown text adds "PHP " while the item data keeps the raw string, which is what select
    // looks up and what gets stored.
    for (const PHPVersion version : allPHPVersions) {
        const QString raw = QString::fromStdString(toString(version));
        phpVersion_->addItem("PHP " + raw, raw);
    }
    webServer_ = new PopUpPicker(this);
    webServer_->setObjectName("webServerPicker");
    for (const WebServer server : allWebServers) {
        webServer_->addItem(QString::fromStdString(displayName(server)), QString::fromStdString(toString(server)));
    }

    auto* defaults = new QGroupBox("Default Site Settings", this);
    auto* defaultsForm = new QFormLayout(defaults);
    defaultsForm->addRow("PHP Version", phpVersion_);
    defaultsForm->addRow("Web Server", webServer_);

    auto* storage = new QGroupBox("Storage", this);
    auto* storageForm = new QFormLayout(storage);
    storageForm->addRow("Sites Directory", storageValue(sitesDirectory, storage));
    storageForm->addRow("Config Directory", storageValue(configDirectory, storage));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(defaults);
    layout->addWidget(storage);
    layout->addStretch();
    QAction* close = WindowCommands::closeWindow(*this);
    QAction* quit = WindowCommands::quit(*this, [this] { emit quitRequested(); });
    addActions({close, quit});
    WindowCommands::addFileMenu(*this, {close, quit})->setObjectName("preferencesMenuBar");

    // activated fires only on a user's choice, not on setCurrentIndex, so selecting the stored
    // values here writes nothing back.
    showStoredValues();
    connect(phpVersion_, &QComboBox::activated, this,
            [this](int index) { preferences_->setDefaultPHPVersion(phpVersion_->itemData(index).toString()); });
    connect(webServer_, &QComboBox::activated, this,
            [this](int index) { preferences_->setDefaultWebServer(webServer_->itemData(index).toString()); });
}

void PreferencesView::showStoredValues() {
    // Reload first, so values changed outside this dialog appear instead of a stale copy.
    preferences_->reload();
    select(phpVersion_, preferences_->defaultPHPVersion());
    select(webServer_, preferences_->defaultWebServer());
}

void PreferencesView::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Rereads on each activation, so a dialog left open behind other windows catches up when
    // brought back.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) showStoredValues();
}

QString PreferencesView::displayPath(const QString& path, const QString& home) {
    QString shown = path;
    // With home "/home/a", "/home/a/Sites" becomes "~/Sites" but "/home/ab" does not match,
    // because the prefix needs the trailing "/". An empty home skips the swap.
    if (!home.isEmpty() && (shown == home || shown.startsWith(home + "/"))) shown = "~" + shown.mid(home.size());
    // "/home/a" itself gives "~" and then "~/"; a path already ending in "/" gains no second one.
    if (!shown.endsWith('/')) shown += '/';
    return shown;
}

}  // namespace qvrn
