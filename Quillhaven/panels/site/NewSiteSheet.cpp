/*
 * Builds the new-site dialog and wires it to a NewSiteController whose parent is the AppState.
 * Form edits go to the controller's setters, the Create button calls createSite, and each of the
 * controller's change signals calls updateForm, which redraws the sheet from the controller's
 * state. The dialog deletes itself on close and its destructor tells the controller, which then
 * outlives it only while a creation runs; the created signal accepts and so closes the dialog.
 */
#include "panels/site/NewSiteSheet.h"

#include "kit/Icons.h"
#include "kit/PopUpPicker.h"
#include "kit/Spinner.h"
#include "kit/Theme.h"
#include "panels/site/NewSiteController.h"
#include "runtime/AppState.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvrn {

namespace {

// The array order is the picker order; each entry stores the enum's int value as its data, which
// is how a selection maps back to the enum.
constexpr PHPVersion phpVersions[] = {PHPVersion::php74, PHPVersion::php80, PHPVersion::php81, PHPVersion::php82,
                                      PHPVersion::php83};
constexpr WebServer webServers[] = {WebServer::apache, WebServer::nginx};

QLabel* previewLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(TextStyle::caption, true));
    Theme::setSecondaryForeground(label);
    return label;
}

}  // namespace

NewSiteSheet::NewSiteSheet(AppState& appState, QWidget* parent)
    : QDialog(parent), controller_(new NewSiteController(appState)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setObjectName("newSiteSheet");
    setWindowTitle("New WordPress Site");
    setFixedSize(420, 420);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(20, 24, 20, 20);
    header->setSpacing(4);
    auto* icon = new QLabel(this);
    // Themes without a 40-pixel drawing hand back a smaller one: scale it up rather than
    // leave a speck above the title.
    QPixmap symbol = Icons::tinted("globe.desk", palette().color(QPalette::Highlight)).pixmap(40, 40);
    if (symbol.width() < 40) symbol = symbol.scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    icon->setPixmap(symbol);
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel("New WordPress Site", this);
    QFont titleFont = Theme::font(TextStyle::title2);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    header->addWidget(icon);
    header->addWidget(title);
    column->addLayout(header);

    auto* form = new QFormLayout;
    form->setContentsMargins(20, 0, 20, 0);
    form->setLabelAlignment(Qt::AlignRight);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(10);
    name_ = new QLineEdit(this);
    name_->setObjectName("siteName");
    name_->setPlaceholderText("My Awesome Site");
    form->addRow("Site Name", name_);
    // The URL and slug labels are kept in members so updateForm can hide whole rows, label and
    // value, while the name is empty; the URL shows a fixed PORT placeholder because ports are
    // only chosen once creation starts.
    urlName_ = new QLabel("Local URL", this);
    url_ = previewLabel(this);
    url_->setText("http://localhost:PORT");
    form->addRow(urlName_, url_);
    slugName_ = new QLabel("Slug", this);
    slug_ = previewLabel(this);
    slug_->setObjectName("slug");
    form->addRow(slugName_, slug_);
    php_ = new PopUpPicker(this);
    php_->setObjectName("phpVersion");
    for (PHPVersion version : phpVersions) {
        php_->addItem("PHP " + QString::fromStdString(toString(version)), static_cast<int>(version));
    }
    form->addRow("PHP Version", php_);
    webServer_ = new PopUpPicker(this);
    webServer_->setObjectName("webServer");
    for (WebServer server : webServers) {
        QString text = QString::fromStdString(toString(server));
        // Only the first letter is capitalised, e.g. a name "nginx" becomes "Nginx".
        text[0] = text[0].toUpper();
        webServer_->addItem(text, static_cast<int>(server));
    }
    form->addRow("Web Server", webServer_);
    column->addLayout(form);

    error_ = new QLabel(this);
    error_->setObjectName("error");
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setFont(Theme::font(TextStyle::caption));
    error_->setContentsMargins(20, 0, 20, 0);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, Theme::errorRed);
    error_->setPalette(red);
    column->addSpacing(12);
    column->addWidget(error_);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 20, 20, 20);
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName("cancel");
    cancel_->setAutoDefault(false);
    create_ = new QPushButton("Create Site", this);
    create_->setObjectName("createSite");
    Theme::makeProminent(create_);
    // Pinned to the labelled width so the button does not shrink when updateForm blanks its text
    // during creation.
    create_->setMinimumWidth(create_->sizeHint().width());
    // A child of the button, placed by hand in updateForm over the blanked button.
    spinner_ = new Spinner(create_);
    spinner_->hide();
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(create_);
    column->addLayout(buttons);

    // The connections below use the controller as context, so they are dropped when it is
    // destroyed.
    NewSiteController* controller = controller_;
    // The pickers take the controller's defaults before their signals are connected, so this
    // selection does not call back into the controller.
    php_->setCurrentIndex(php_->findData(static_cast<int>(controller->phpVersion())));
    webServer_->setCurrentIndex(webServer_->findData(static_cast<int>(controller->webServer())));
    connect(name_, &QLineEdit::textChanged, controller, &NewSiteController::setSiteName);
    connect(php_, &QComboBox::currentIndexChanged, controller,
            [this, controller] { controller->setPHPVersion(static_cast<PHPVersion>(php_->currentData().toInt())); });
    connect(webServer_, &QComboBox::currentIndexChanged, controller, [this, controller] {
        controller->setWebServer(static_cast<WebServer>(webServer_->currentData().toInt()));
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(create_, &QPushButton::clicked, controller, &NewSiteController::createSite);
    connect(controller, &NewSiteController::siteNameChanged, this, &NewSiteSheet::updateForm);
    connect(controller, &NewSiteController::creatingChanged, this, &NewSiteSheet::updateForm);
    connect(controller, &NewSiteController::errorChanged, this, &NewSiteSheet::updateForm);
    connect(controller, &NewSiteController::created, this, &QDialog::accept);
    updateForm();
}

// Runs on any close because of WA_DeleteOnClose, so Cancel, accept and closing the window all
// reach sheetClosed.
NewSiteSheet::~NewSiteSheet() {
    if (controller_) controller_->sheetClosed();
}

NewSiteController* NewSiteSheet::controller() const { return controller_.data(); }

bool NewSiteSheet::isPreviewShown() const { return !slug_->isHidden(); }

void NewSiteSheet::updateForm() {
    if (!controller_) return;
    // The preview rows appear for any character, even a space, while canCreate needs a non-blank
    // name, so the preview can show while Create stays disabled.
    const bool preview = !controller_->siteName().isEmpty();
    for (QWidget* row : {static_cast<QWidget*>(urlName_), static_cast<QWidget*>(url_), static_cast<QWidget*>(slugName_),
                         static_cast<QWidget*>(slug_)}) {
        row->setVisible(preview);
    }
    slug_->setText(controller_->slugPreview());
    const auto& error = controller_->error();
    error_->setVisible(error.has_value());
    error_->setText(error.value_or(QString()));
    const bool creating = controller_->isCreating();
    create_->setText(creating ? QString() : "Create Site");
    spinner_->setVisible(creating);
    // Centres by halving the leftover space, e.g. a 120-pixel-wide button puts the spinner at x =
    // (120 - 16) / 2 = 52.
    if (creating) spinner_->move((create_->width() - 16) / 2, (create_->height() - 16) / 2);
    // canCreate is false while creating, so the button stays disabled for the whole creation.
    create_->setEnabled(controller_->canCreate());
}

}  // namespace qvrn
