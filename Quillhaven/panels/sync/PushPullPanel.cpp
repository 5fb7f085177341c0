/*
 * Shows one site's sync card, backed by a SyncOperationController created for that site and held
 * in a shared_ptr. The constructor builds a hint and a controls block (scope toggles, Pull and
 * Push buttons, wait note, two dismissable warnings, a progress slot). It then connects the
 * controller's changed and progressChanged signals to refresh(), which rereads every value from
 * the controller and writes it into the widgets. User actions therefore only call controller
 * methods and let refresh redraw. The progress view is created and deleted on demand.
 */
#include "panels/sync/PushPullPanel.h"

#include "kit/Banner.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/Icons.h"
#include "kit/SymbolLabel.h"
#include "kit/Theme.h"
#include "panels/sync/SyncProgressView.h"
#include "runtime/AppState.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <utility>

namespace qvrn {

namespace {

// Formats a colour as a CSS rgba() string with its alpha as a percent; Theme::blue at 35 gives the
// disabled Pull fill.
QString rgba(const QColor& colour, int percent) {
    return QStringLiteral("rgba(%1, %2, %3, %4%)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(percent);
}

using Theme::plainLabel;

// A warning of the controller's with a Dismiss button that clears it.
Banner* dismissableWarning(QWidget* parent, const QString& name, const QString& dismissName,
                           std::function<void()> dismiss) {
    // Each warning is a compact Banner whose text label is named after the banner plus "Text", as
    // in conflictWarningText.
    auto* banner = new Banner(Banner::Kind::warning, Banner::Size::compact, parent);
    banner->setObjectName(name);
    banner->textLabel()->setObjectName(name + QStringLiteral("Text"));
    QPushButton* button = banner->addButton(QStringLiteral("Dismiss"));
    button->setObjectName(dismissName);
    // The banner is the connection's context, so the dismiss callback is dropped together with the
    // banner.
    QObject::connect(button, &QPushButton::clicked, banner, std::move(dismiss));
    return banner;
}

}  // namespace

// The controller is created in the initialiser list, before any widget, so every later step can
// use it.
PushPullPanel::PushPullPanel(AppState& appState, const Site& site, QWidget* parent)
    : QWidget(parent), controller_(SyncOperationController::create(appState, site)) {
    card_ = Card::filling(this, 16);

    auto* title = new QHBoxLayout;
    title->addWidget(plainLabel(QStringLiteral("Sync Operations"), TextStyle::headline, card_));
    title->addStretch(1);
    card_->contentLayout()->addLayout(title);

    hint_ = plainLabel(QStringLiteral("Configure a remote site connection above to enable sync."), TextStyle::callout,
                       card_);
    hint_->setObjectName(QStringLiteral("noRemoteHint"));
    Theme::setSecondaryForeground(hint_);
    card_->contentLayout()->addWidget(hint_);

    // Must come before the connections and refresh(), which dereference the widgets that
    // buildControls creates.
    buildControls();

    connect(controller_.get(), &SyncOperationController::changed, this, &PushPullPanel::refresh);
    connect(controller_.get(), &SyncOperationController::progressChanged, this, &PushPullPanel::refresh);
    // A first refresh is needed because the controller's signals report changes only, not the
    // initial state.
    refresh();
}

// The progress view reads the controller's adapter, which the controller member would
// otherwise take with it before the children go.
PushPullPanel::~PushPullPanel() { delete progressView_; }

void PushPullPanel::buildControls() {
    controls_ = new QWidget(card_);
    auto* stack = new QVBoxLayout(controls_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    auto* scopeRow = new QHBoxLayout;
    scopeRow->setSpacing(20);
    // Takes the member pointer by reference so it fills database_, themes_ and the rest. It also
    // takes a pointer to a controller setter, called on the controller object itself, whose bool
    // result is not used here.
    auto addToggle = [&](QCheckBox*& box, const QString& text, const char* name,
                         bool (SyncOperationController::*setter)(bool)) {
        box = new QCheckBox(text, controls_);
        box->setObjectName(QString::fromLatin1(name));
        scopeRow->addWidget(box);
        connect(box, &QCheckBox::toggled, this, [this, setter](bool on) {
            ((*controller_).*setter)(on);
            refresh();  // a refused change puts the box back
        });
    };
    addToggle(database_, QStringLiteral("Database"), "databaseToggle", &SyncOperationController::setSyncDatabase);
    addToggle(themes_, QStringLiteral("Themes"), "themesToggle", &SyncOperationController::setSyncThemes);
    addToggle(plugins_, QStringLiteral("Plugins"), "pluginsToggle", &SyncOperationController::setSyncPlugins);
    addToggle(uploads_, QStringLiteral("Uploads"), "uploadsToggle", &SyncOperationController::setSyncUploads);
    scopeRow->addStretch(1);
    stack->addLayout(scopeRow);

    stack->addWidget(new Divider(controls_));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // Each symbol in its button's text colour, as the theme's own would be grey on both.
    pull_ = new QPushButton(Icons::tinted(QStringLiteral("arrow.down.circle"), Qt::white),
                            QStringLiteral("Pull from Remote"), controls_);
    pull_->setObjectName(QStringLiteral("pullButton"));
    // A style sheet replaces the style's focus frame: the keyboard focus is a ring of the
    // text colour, which stands out from the blue fill and from the card alike.
    pull_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: 2px solid transparent; "
                                        "border-radius: 5px; padding: 3px 10px; } "
                                        "QPushButton:focus { border-color: palette(window-text); } "
                                        "QPushButton:disabled { background: %2; }")
                             .arg(Theme::blue.name(), rgba(Theme::blue, 35)));
    push_ = new QPushButton(Icons::tinted(QStringLiteral("arrow.up.circle"), Theme::busyOrange, true),
                            QStringLiteral("Push to Remote"), controls_);
    push_->setObjectName(QStringLiteral("pushButton"));
    push_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %2; "
                       "border-radius: 5px; padding: 4px 12px; } "
                       "QPushButton:focus { border: 2px solid palette(window-text); padding: 3px 11px; } "
                       "QPushButton:disabled { color: %3; border-color: %3; }")
            .arg(rgba(Theme::busyOrange, 12), Theme::busyOrange.name(), rgba(Theme::busyOrange, 40)));
    buttons->addWidget(pull_);
    buttons->addWidget(push_);
    buttons->addStretch(1);
    stack->addLayout(buttons);
    // Why Push or Pull is off while other work on the site holds what it needs.
    waitNote_ =
        new SymbolLabel(QStringLiteral("clock.arrow.circlepath"), Theme::busyOrange, TextStyle::caption, controls_);
    waitNote_->setObjectName(QStringLiteral("waitNote"));
    stack->addWidget(waitNote_);
    // Pull starts at once, while Push goes through requestPush with the panel passed in, rather
    // than starting the operation directly.
    connect(pull_, &QPushButton::clicked, this,
            [this] { controller_->startSync(SyncOperationController::Operation::pull); });
    connect(push_, &QPushButton::clicked, this, [this] { controller_->requestPush(this); });

    warning_ = dismissableWarning(controls_, QStringLiteral("conflictWarning"), QStringLiteral("dismissWarningButton"),
                                  [this] { controller_->dismissConflictWarning(); });
    stack->addWidget(warning_);

    // A completed operation that left something undone says so above its progress.
    transferWarning_ =
        dismissableWarning(controls_, QStringLiteral("transferWarning"), QStringLiteral("dismissTransferWarningButton"),
                           [this] { controller_->dismissTransferWarning(); });
    stack->addWidget(transferWarning_);

    progressSlot_ = new QVBoxLayout;
    progressSlot_->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(progressSlot_);

    card_->contentLayout()->addWidget(controls_);
}

// Passes the newer site value to the controller and redraws at once, without waiting for a signal.
void PushPullPanel::setSite(const Site& site) {
    controller_->setSite(site);
    refresh();
}

void PushPullPanel::refresh() {
    const SyncOperationController& c = *controller_;
    // The panel counts as connected exactly when the site carries a remote sync configuration.
    const bool connected = c.site().remoteSyncConfig.has_value();
    hint_->setVisible(!connected);
    controls_->setVisible(connected);

    // While the scope is locked, the toggles still show the controller's values but cannot be
    // changed.
    const bool locked = c.isScopeLocked();
    const std::pair<QCheckBox*, bool> toggles[] = {{database_, c.syncDatabase()},
                                                   {themes_, c.syncThemes()},
                                                   {plugins_, c.syncPlugins()},
                                                   {uploads_, c.syncUploads()}};
    for (const auto& [box, on] : toggles) {
        // Blocking signals keeps setChecked from emitting toggled, which would call the setter and
        // refresh again.
        const QSignalBlocker blocker(box);
        box->setChecked(on);
        box->setEnabled(!locked);
    }
    using Operation = SyncOperationController::Operation;
    // A pull needs all that a push needs of the site, and may need more (its files written):
    // whenever either waits, the pull's reason is the one to show.
    const QString wait = c.waitReason(Operation::pull).value_or(QString());
    waitNote_->setVisible(!wait.isEmpty());
    waitNote_->setText(wait);
    // Each button gets its own wait reason as its tooltip and accessible description; an empty
    // reason clears both.
    for (const auto& [button, operation] : {std::pair{pull_, Operation::pull}, std::pair{push_, Operation::push}}) {
        const QString why = c.waitReason(operation).value_or(QString());
        // Enabling follows canStart, not the wait reason alone, so a button may be off with no
        // reason shown.
        button->setEnabled(c.canStart(operation));
        button->setToolTip(why);
        button->setAccessibleDescription(why);
    }

    warning_->setMessage(c.conflictWarning());
    transferWarning_->setMessage(c.transferWarning());
    refreshProgress();
}

void PushPullPanel::refreshProgress() {
    const bool shown = controller_->showsProgress();
    // Only two transitions act: the view is created when progress becomes shown and none exists,
    // and deleted when progress is hidden. Otherwise the existing view stays.
    if (shown && !progressView_) {
        // Built anew for each operation, so every operation starts with its log collapsed.
        progressView_ = new SyncProgressView(controller_->progressAdapter(), controls_);
        progressView_->setObjectName(QStringLiteral("progressView"));
        progressSlot_->addWidget(progressView_);
    } else if (!shown && progressView_) {
        // Deleting the widget also takes it out of progressSlot_, since Qt layouts drop child
        // widgets that are destroyed.
        delete progressView_;
        // Cleared so the next operation builds a fresh view and the destructor does not delete
        // this one twice.
        progressView_ = nullptr;
    }
}

}  // namespace qvrn
