/*
 * Builds the import dialog around a shared ImportController and keeps its widgets in step with the
 * controller's state. Each widget passes the user's edits to a controller setter. The controller's
 * changed signal and the progress adapter's changed signal both call render(), which rewrites
 * every widget from the controller, with signals blocked so these writes do not reach the setters
 * again. renderSites refills the site picker whenever the app's sites change, then renders. The
 * destructor removes the progress view first and then tells the controller the sheet is gone, so a
 * run still holding the controller reports its own failure.
 */
#include "panels/content/ImportSheet.h"

#include "kit/CapsuleLabel.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/ElidedLabel.h"
#include "kit/Icons.h"
#include "kit/PopUpPicker.h"
#include "kit/Spinner.h"
#include "kit/SymbolLabel.h"
#include "kit/Theme.h"
#include "panels/content/ImportController.h"
#include "panels/sync/SyncProgressView.h"
#include "runtime/AppState.h"
#include "runtime/ProgressAdapter.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace qvrn {

namespace {

using Theme::plainLabel;

// Makes a titled block: a box with a margin-free vertical layout whose first row is the headline.
// It hands that layout back through `body`, so the caller can add rows under the title.
QWidget* section(const QString& title, QWidget* parent, QVBoxLayout*& body) {
    auto* box = new QWidget(parent);
    body = new QVBoxLayout(box);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    body->addWidget(plainLabel(title, TextStyle::headline, box));
    return box;
}

// Converts a std::string to a QString.
QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

// Build order matters: the adapter must exist before the progress view that reads it.
// packageSections_ must exist before the three build calls that parent their boxes to it.
// renderSites and render run last, to fill every widget from the controller's starting state.
ImportSheet::ImportSheet(AppState& appState, QWidget* parent)
    : QDialog(parent), appState_(appState), controller_(std::make_shared<ImportController>(appState)) {
    // Closing deletes the sheet, so the destructor runs and the controller learns through
    // sheetClosed that no sheet shows its run any more.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Import Site"));
    setFixedSize(520, 600);
    progressAdapter_ = new ProgressAdapter(controller_->importProgress(), this);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(0, 20, 0, 16);
    header->setSpacing(4);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("headerSymbol"));
    icon->setPixmap(
        Icons::tinted(QStringLiteral("square.and.arrow.down"), palette().color(QPalette::Highlight)).pixmap(36, 36));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = plainLabel(QStringLiteral("Import Site"), TextStyle::title2, this);
    title->setAlignment(Qt::AlignCenter);
    header->addWidget(icon);
    header->addWidget(title);
    root->addLayout(header);

    // Kept in scroll_ so bringIntoView can scroll a newly shown progress view or error block into
    // sight.
    auto* scroll = scroll_ = new QScrollArea(this);
    scroll->setObjectName("contentScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(24, 0, 24, 0);
    stack->setSpacing(20);
    stack->addWidget(buildPackageSection());

    // Holds the details, options and destination. renderManifest hides the whole group until a
    // manifest has been read.
    packageSections_ = new QWidget(content);
    packageSections_->setObjectName("packageSections");
    auto* packageLayout = new QVBoxLayout(packageSections_);
    packageLayout->setContentsMargins(0, 0, 0, 0);
    packageLayout->setSpacing(20);
    packageLayout->addWidget(buildDetailsSection());
    packageLayout->addWidget(new Divider(packageSections_));
    packageLayout->addWidget(buildOptionsSection());
    packageLayout->addWidget(new Divider(packageSections_));
    packageLayout->addWidget(buildDestinationSection());
    stack->addWidget(packageSections_);

    progressView_ = new SyncProgressView(*progressAdapter_, content);
    progressView_->setObjectName("progressView");
    // The view outlives a run: each run, a retry among them, starts with its log collapsed.
    connect(controller_.get(), &ImportController::changed, progressView_, [this, importing = false]() mutable {
        // `importing` is a mutable copy kept inside the lambda between calls. It holds the
        // previous isImporting, so only a false-to-true change collapses the log. The many changed
        // signals during a run leave a log the user expanded as it is.
        if (controller_->isImporting() && !importing) progressView_->setLogExpanded(false);
        importing = controller_->isImporting();
    });
    stack->addWidget(progressView_);
    stack->addWidget(buildErrorBlock());
    stack->addStretch();
    scroll->setWidget(content);
    root->addWidget(scroll, 1);
    root->addWidget(buildButtonBar());

    // A progress tick re-renders as well as a controller change, so the spinner, the progress view
    // and the error block follow the run.
    connect(controller_.get(), &ImportController::changed, this, &ImportSheet::render);
    connect(progressAdapter_, &ProgressAdapter::changed, this, &ImportSheet::render);
    connect(&appState_, &AppState::sitesChanged, this, &ImportSheet::renderSites);
    renderSites();
    render();
}

// The progress view reads the adapter, the sheet's first child, which would go before it.
ImportSheet::~ImportSheet() {
    delete progressView_;
    // Comes after the view is deleted. The controller itself lives on in any run that holds it.
    controller_->sheetClosed();
}

// The file name and the "No file selected" label share the row with the same stretch, and render
// shows just one of them.
QWidget* ImportSheet::buildPackageSection() {
    QVBoxLayout* body = nullptr;
    QWidget* box = section(QStringLiteral("Package File"), this, body);
    auto* chooser = new Card(box, 8, 12);
    auto* row = new QHBoxLayout;
    chooser->contentLayout()->addLayout(row);
    fileIcon_ = new QLabel(chooser);
    fileIcon_->setPixmap(Icons::tinted(QStringLiteral("doc.zipper"), Theme::blue).pixmap(18, 18));
    fileName_ = new ElidedLabel(Qt::ElideMiddle, chooser);
    fileName_->setObjectName("fileName");
    fileName_->setFont(Theme::font(TextStyle::callout, true));
    noFileLabel_ = plainLabel(QStringLiteral("No file selected"), TextStyle::body, chooser);
    Theme::setSecondaryForeground(noFileLabel_);
    auto* choose = new QPushButton(QStringLiteral("Choose File..."), chooser);
    choose->setObjectName("chooseFileButton");
    // Without auto-default, this button does not take Enter from Import, the dialog's default
    // button.
    choose->setAutoDefault(false);
    row->addWidget(fileIcon_);
    row->addWidget(fileName_, 1);
    row->addWidget(noFileLabel_, 1);
    row->addWidget(choose);
    body->addWidget(chooser);
    auto* hint = plainLabel(QStringLiteral("Select a .qvrn.zip export package from the WordPress plugin."),
                            TextStyle::caption, box);
    Theme::setTertiaryForeground(hint);
    body->addWidget(hint);
    connect(choose, &QPushButton::clicked, this, &ImportSheet::chooseFile);
    return box;
}

// Four rows: source, WordPress, exported and includes. The label helper returns the cell it adds,
// so the WordPress and Exported labels can be hidden with their values when the manifest lacks
// that field.
QWidget* ImportSheet::buildDetailsSection() {
    QVBoxLayout* body = nullptr;
    QWidget* box = section(QStringLiteral("Package Details"), packageSections_, body);
    auto* panel = new Card(box, 8, 12);
    detailsGrid_ = new QGridLayout;
    panel->contentLayout()->addLayout(detailsGrid_);
    detailsGrid_->setHorizontalSpacing(16);
    detailsGrid_->setVerticalSpacing(6);
    const auto label = [&](const QString& name, int row) {
        auto* cell = plainLabel(name, TextStyle::callout, panel);
        Theme::setSecondaryForeground(cell);
        detailsGrid_->addWidget(cell, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        return cell;
    };
    label(QStringLiteral("Source Site"), 0);
    sourceSite_ = new ElidedLabel(Qt::ElideMiddle, panel);
    sourceSite_->setObjectName("sourceSite");
    sourceSite_->setFont(Theme::font(TextStyle::callout, true));
    detailsGrid_->addWidget(sourceSite_, 0, 1);
    wordPressLabel_ = label(QStringLiteral("WordPress"), 1);
    wordPress_ = new ElidedLabel(Qt::ElideMiddle, panel);
    wordPress_->setObjectName("wordPressVersion");
    wordPress_->setFont(Theme::font(TextStyle::callout));
    detailsGrid_->addWidget(wordPress_, 1, 1);
    exportedLabel_ = label(QStringLiteral("Exported"), 2);
    exported_ = new ElidedLabel(Qt::ElideMiddle, panel);
    exported_->setObjectName("exportDate");
    exported_->setFont(Theme::font(TextStyle::callout));
    detailsGrid_->addWidget(exported_, 2, 1);
    label(QStringLiteral("Includes"), 3);
    auto* tags = new QWidget(panel);
    tags->setObjectName("includeTags");
    includeTags_ = new QHBoxLayout(tags);
    includeTags_->setContentsMargins(0, 0, 0, 0);
    includeTags_->setSpacing(8);
    detailsGrid_->addWidget(tags, 3, 1, Qt::AlignLeft);
    detailsGrid_->setColumnStretch(1, 1);
    body->addWidget(panel);
    return box;
}

// Ticks go straight to the controller. render ticks the boxes with their signals blocked, so only
// a user click reaches the setters.
QWidget* ImportSheet::buildOptionsSection() {
    QVBoxLayout* body = nullptr;
    QWidget* box = section(QStringLiteral("Import Options"), packageSections_, body);
    auto* row = new QHBoxLayout;
    row->setSpacing(20);
    databaseBox_ = new QCheckBox(QStringLiteral("Database"), box);
    databaseBox_->setObjectName("databaseBox");
    filesBox_ = new QCheckBox(QStringLiteral("Files"), box);
    filesBox_->setObjectName("filesBox");
    row->addWidget(databaseBox_);
    row->addWidget(filesBox_);
    row->addStretch();
    body->addLayout(row);
    connect(databaseBox_, &QCheckBox::toggled, controller_.get(), &ImportController::setImportDatabase);
    connect(filesBox_, &QCheckBox::toggled, controller_.get(), &ImportController::setImportFiles);
    return box;
}

// The pickers are filled in the order of allPHPVersions and allWebServers. The activated handlers
// and render both map an index through that same order. activated and textEdited fire only on user
// action, so render's setCurrentIndex and setText do not call back into the controller.
QWidget* ImportSheet::buildDestinationSection() {
    QVBoxLayout* body = nullptr;
    QWidget* box = section(QStringLiteral("Destination"), packageSections_, body);
    newSiteRadio_ = new QRadioButton(QStringLiteral("Create new site"), box);
    newSiteRadio_->setObjectName("newSiteRadio");
    existingSiteRadio_ = new QRadioButton(QStringLiteral("Import into existing site"), box);
    existingSiteRadio_->setObjectName("existingSiteRadio");
    auto* group = new QButtonGroup(box);
    group->addButton(newSiteRadio_);
    group->addButton(existingSiteRadio_);
    body->addWidget(newSiteRadio_);
    body->addWidget(existingSiteRadio_);

    newSiteBox_ = new QWidget(box);
    auto* newSite = new QVBoxLayout(newSiteBox_);
    newSite->setContentsMargins(0, 0, 0, 0);
    newSite->setSpacing(8);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(plainLabel(QStringLiteral("Site Name"), TextStyle::body, newSiteBox_));
    siteNameField_ = new QLineEdit(newSiteBox_);
    siteNameField_->setObjectName("siteNameField");
    siteNameField_->setPlaceholderText(QStringLiteral("My Imported Site"));
    nameRow->addWidget(siteNameField_, 1);
    newSite->addLayout(nameRow);
    auto* pickers = new QHBoxLayout;
    pickers->setSpacing(16);
    phpPicker_ = new PopUpPicker(newSiteBox_);
    phpPicker_->setObjectName("phpPicker");
    for (const PHPVersion version : allPHPVersions) phpPicker_->addItem(text(toString(version)));
    phpPicker_->setFixedWidth(140);
    serverPicker_ = new PopUpPicker(newSiteBox_);
    serverPicker_->setObjectName("serverPicker");
    for (const WebServer server : allWebServers) serverPicker_->addItem(text(displayName(server)));
    serverPicker_->setFixedWidth(140);
    pickers->addWidget(plainLabel(QStringLiteral("PHP"), TextStyle::body, newSiteBox_));
    pickers->addWidget(phpPicker_);
    pickers->addWidget(plainLabel(QStringLiteral("Server"), TextStyle::body, newSiteBox_));
    pickers->addWidget(serverPicker_);
    pickers->addStretch();
    newSite->addLayout(pickers);
    body->addWidget(newSiteBox_);

    existingSiteBox_ = new QWidget(box);
    auto* existing = new QHBoxLayout(existingSiteBox_);
    existing->setContentsMargins(0, 0, 0, 0);
    existing->addWidget(plainLabel(QStringLiteral("Site"), TextStyle::body, existingSiteBox_));
    sitePicker_ = new PopUpPicker(existingSiteBox_);
    sitePicker_->setObjectName("sitePicker");
    existing->addWidget(sitePicker_, 1);
    body->addWidget(existingSiteBox_);

    // Only the new-site radio is wired. Picking the other radio unticks this one through the
    // exclusive group, and toggled(false) tells the controller.
    connect(newSiteRadio_, &QRadioButton::toggled, controller_.get(), &ImportController::setCreateNewSite);
    connect(siteNameField_, &QLineEdit::textEdited, this,
            [this](const QString& name) { controller_->setNewSiteName(name.toStdString()); });
    connect(phpPicker_, &QComboBox::activated, this,
            [this](int index) { controller_->setPHPVersion(allPHPVersions.at(static_cast<std::size_t>(index))); });
    connect(serverPicker_, &QComboBox::activated, this,
            [this](int index) { controller_->setWebServer(allWebServers.at(static_cast<std::size_t>(index))); });
    // The first item carries an empty id, so choosing "Select a site..." clears the controller's
    // choice instead of passing an empty string.
    connect(sitePicker_, &QComboBox::activated, this, [this](int index) {
        const QString id = sitePicker_->itemData(index).toString();
        controller_->setSelectedSiteID(id.isEmpty() ? std::nullopt : std::optional(id.toStdString()));
    });
    return box;
}

// One error line, plus a retry row that render shows only while the controller allows a database
// retry.
QWidget* ImportSheet::buildErrorBlock() {
    errorBlock_ = new QWidget(this);
    errorBlock_->setObjectName("errorBlock");
    auto* layout = new QVBoxLayout(errorBlock_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    errorLine_ = new SymbolLabel(QStringLiteral("xmark.circle.fill"), Theme::errorRed, TextStyle::callout, errorBlock_);
    errorLine_->setObjectName("errorLine");
    layout->addWidget(errorLine_);
    retryRow_ = new QWidget(errorBlock_);
    retryRow_->setObjectName("retryRow");
    auto* retry = new QVBoxLayout(retryRow_);
    retry->setContentsMargins(0, 0, 0, 0);
    retry->setSpacing(8);
    retryNote_ = new SymbolLabel(QStringLiteral("info.circle"), Theme::secondaryForeground(retryRow_),
                                 TextStyle::caption, retryRow_);
    retryNote_->setObjectName("retryNote");
    retryButton_ = new QPushButton(Icons::tinted(QStringLiteral("arrow.clockwise"), Qt::white, true),
                                   QStringLiteral("Retry Database Import"), retryRow_);
    retryButton_->setObjectName("retryButton");
    retryButton_->setAutoDefault(false);
    QPalette palette = retryButton_->palette();
    palette.setColor(QPalette::Button, Theme::busyOrange);
    palette.setColor(QPalette::ButtonText, Qt::white);
    retryButton_->setPalette(palette);
    retry->addWidget(retryNote_);
    retry->addWidget(retryButton_, 0, Qt::AlignLeft);
    layout->addWidget(retryRow_);
    connect(retryButton_, &QPushButton::clicked, controller_.get(), &ImportController::startDatabaseRetry);
    return errorBlock_;
}

// Cancel on the left, a wrapping wait note stretched in the middle, Import on the right. The
// spinner sits inside the Import button; while a run goes on, render clears the button's text and
// shows the spinner.
QWidget* ImportSheet::buildButtonBar() {
    auto* bar = new QWidget(this);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), bar);
    cancel->setObjectName("cancelButton");
    cancel->setAutoDefault(false);
    importButton_ = new QPushButton(QStringLiteral("Import"), bar);
    importButton_->setObjectName("importButton");
    importButton_->setDefault(true);
    importButton_->setMinimumWidth(90);
    auto* spinnerLayout = new QHBoxLayout(importButton_);
    spinnerLayout->setContentsMargins(8, 0, 8, 0);
    importSpinner_ = new Spinner(importButton_);
    spinnerLayout->addWidget(importSpinner_, 0, Qt::AlignCenter);
    waitNote_ = plainLabel({}, TextStyle::caption, bar);
    waitNote_->setObjectName("waitNote");
    waitNote_->setWordWrap(true);
    Theme::setSecondaryForeground(waitNote_);
    layout->addWidget(cancel);
    layout->addWidget(waitNote_, 1);
    layout->addWidget(importButton_);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Import needs no check here: render enables the button only when canImport holds.
    connect(importButton_, &QPushButton::clicked, controller_.get(), &ImportController::startImport);
    return bar;
}

// open() shows the chooser without blocking the sheet, and the chooser deletes itself once closed.
// fileSelected fires only for an accepted file. The controller is the connection's context, so the
// call is dropped if the controller is already gone.
void ImportSheet::chooseFile() {
    auto* dialog = new QFileDialog(this, QStringLiteral("Choose Package"), QDir::homePath());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName("packageFileDialog");
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({QStringLiteral("Zip archives (*.zip)")});
    connect(
        dialog, &QFileDialog::fileSelected, controller_.get(),
        [controller = controller_.get()](const QString& file) { controller->handleFileSelection(file.toStdString()); });
    dialog->open();
}

void ImportSheet::bringIntoView(QWidget* widget) {
    // After the layout has placed the widget that just appeared: a wrapped text finds its
    // height over more than one pass, and a message cut at the bottom would hide its end.
    QTimer::singleShot(0, this, [this, widget] {
        // Three passes of pending layout requests let wrapped labels settle on their final height
        // before the scroll. The 24-pixel margin keeps some space below the widget. The timer's
        // context is the sheet, so nothing runs if the sheet was deleted first.
        for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        scroll_->ensureWidgetVisible(widget, 0, 24);
    });
}

// Rebuilding the list resets the current index, so render runs after it to pick the controller's
// site again. A chosen site that has been removed leaves the placeholder selected.
void ImportSheet::renderSites() {
    const QSignalBlocker blocker(sitePicker_);
    sitePicker_->clear();
    sitePicker_->addItem(QStringLiteral("Select a site..."), QString());
    for (const Site& site : appState_.sites()) sitePicker_->addItem(text(site.name), text(site.id));
    render();
}

// Runs on every render, including every progress tick, so it must be cheap and must not recreate
// widgets that still show the right thing.
void ImportSheet::renderManifest() {
    const auto& manifest = controller_->manifest();
    packageSections_->setVisible(manifest.has_value());
    if (!manifest) return;
    sourceSite_->setFullText(text(manifest->site_url));
    wordPressLabel_->setVisible(manifest->wp_version.has_value());
    wordPress_->setVisible(manifest->wp_version.has_value());
    wordPress_->setFullText(text(manifest->wp_version.value_or("")));
    exportedLabel_->setVisible(manifest->export_date.has_value());
    exported_->setVisible(manifest->export_date.has_value());
    exported_->setFullText(text(manifest->export_date.value_or("")));

    QStringList tags;
    const auto includes = manifest->includes.value_or(ImportIncludes{});
    // A manifest that says it includes the database and uploads gives the tags "DB" and "Uploads".
    // A missing includes block, or a missing flag, counts as not included.
    if (includes.database.value_or(false)) tags << QStringLiteral("DB");
    if (includes.themes.value_or(false)) tags << QStringLiteral("Themes");
    if (includes.plugins.value_or(false)) tags << QStringLiteral("Plugins");
    if (includes.uploads.value_or(false)) tags << QStringLiteral("Uploads");
    QStringList shown;
    for (int i = 0; i < includeTags_->count(); ++i) {
        if (auto* tag = qobject_cast<QLabel*>(includeTags_->itemAt(i)->widget())) shown << tag->text();
    }
    // The tags are rebuilt only when the texts differ from the capsules on show, so repeated
    // renders leave the same widgets in place.
    if (shown != tags) {
        // takeAt returns null once the layout is empty. Each item's widget and the item itself are
        // deleted, since the layout gives up ownership of both.
        while (QLayoutItem* item = includeTags_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const QString& tag : tags) {
            auto* label = new CapsuleLabel(tag, Theme::blue, 0.10, includeTags_->parentWidget());
            label->setObjectName("includeTag");
            QFont font = label->font();
            font.setWeight(QFont::Medium);
            label->setFont(font);
            label->setContentsMargins(6, 2, 6, 2);
            includeTags_->addWidget(label);
        }
    }
    // The boxes offer what the package holds; the tags say what its maker meant to put in.
    // A greyed box says why, on hover and to a screen reader: the package lacks the part, or
    // other work on the chosen site holds it until it ends.
    const auto offer = [](QCheckBox* box, bool offered, const std::string& why,
                          const std::optional<std::string>& wait) {
        // Three cases. Not offered: disabled, and the reason is why the package lacks the part.
        // Offered while other work waits: disabled, and the reason is the wait. Offered with no
        // wait: enabled, with an empty tooltip.
        const std::string reason = offered ? wait.value_or("") : why;
        box->setEnabled(offered && !wait);
        box->setToolTip(text(reason));
        box->setAccessibleDescription(text(reason));
    };
    offer(databaseBox_, controller_->offersDatabase(), controller_->whyNoDatabase(), controller_->databaseWait());
    offer(filesBox_, controller_->offersFiles(), controller_->whyNoFiles(), controller_->filesWait());
}

void ImportSheet::render() {
    const ImportController& c = *controller_;
    const bool hasFile = c.selectedFile().has_value();
    fileIcon_->setVisible(hasFile);
    fileName_->setVisible(hasFile);
    noFileLabel_->setVisible(!hasFile);
    fileName_->setFullText(QString::fromStdString(c.selectedFileName()));
    renderManifest();
    {
        // setChecked and setCurrentIndex would emit toggled and currentIndexChanged. Without the
        // blockers, a radio change would call setCreateNewSite, which emits changed and re-enters
        // render.
        const QSignalBlocker a(databaseBox_), b(filesBox_), d(newSiteRadio_), e(existingSiteRadio_), f(siteNameField_),
            g(phpPicker_), h(serverPicker_), i(sitePicker_);
        // Ticked is what an import runs: a part the package does not hold shows unticked.
        databaseBox_->setChecked(c.importDatabase());
        filesBox_->setChecked(c.importFiles());
        newSiteRadio_->setChecked(c.createNewSite());
        existingSiteRadio_->setChecked(!c.createNewSite());
        // Compared first because setText moves the cursor to the end; setting the same text on
        // each render would spoil the user's typing.
        if (siteNameField_->text().toStdString() != c.newSiteName()) siteNameField_->setText(text(c.newSiteName()));
        for (std::size_t at = 0; at < allPHPVersions.size(); ++at) {
            if (allPHPVersions[at] == c.phpVersion()) phpPicker_->setCurrentIndex(static_cast<int>(at));
        }
        for (std::size_t at = 0; at < allWebServers.size(); ++at) {
            if (allWebServers[at] == c.webServer()) serverPicker_->setCurrentIndex(static_cast<int>(at));
        }
        // findData gives -1 when no item carries the id, for example a site that has been removed.
        // That case falls back to the placeholder at index 0.
        const int site = sitePicker_->findData(text(c.selectedSiteID().value_or("")));
        sitePicker_->setCurrentIndex(site < 0 ? 0 : site);
    }
    newSiteBox_->setVisible(c.createNewSite());
    existingSiteBox_->setVisible(!c.createNewSite());

    // The progress view shows from the first phase after idle onward, including after a run has
    // ended.
    const bool progressShown = c.importProgress()->phase() != SyncProgress::Phase::idle;
    progressView_->setVisible(progressShown);
    errorBlock_->setVisible(c.error().has_value());
    // What a run shows lies below the options: bring it up when it appears.
    if (progressShown && !progressShown_) bringIntoView(progressView_);
    if (c.error() && c.error() != errorShown_) bringIntoView(errorBlock_);
    progressShown_ = progressShown;
    errorShown_ = c.error();
    errorLine_->setText(text(c.error().value_or("")));
    // The run's failure is the progress's error too: said once, in the error block.
    progressView_->setErrorShownBeside(c.error() ? std::optional(text(*c.error())) : std::nullopt);
    retryRow_->setVisible(c.canRetryDatabase());
    // A run whose file step was skipped copied no file: the note claims none.
    retryNote_->setText(
        c.filesImported() ? QStringLiteral("Files were imported successfully. You can retry just the database import.")
                          : QStringLiteral("You can retry the database import."));

    // The tooltip gives the reason Import waits for other work on the site, and is empty when
    // nothing waits.
    importButton_->setEnabled(c.canImport());
    importButton_->setToolTip(text(c.importWait().value_or("")));
    importButton_->setText(c.isImporting() ? QString() : QStringLiteral("Import"));
    importSpinner_->setVisible(c.isImporting());
    // Beside Import: what a run waits for, or why Import waits for other work on the site.
    waitNote_->setText(text(c.waitNote() ? *c.waitNote() : c.importWait().value_or("")));
}

}  // namespace qvrn
