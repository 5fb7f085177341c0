#include "window/MenuBarView.h"

#include "kit/Icons.h"
#include "kit/Theme.h"
#include "runtime/AppState.h"
#include "runtime/SiteStatusLook.h"

#include <QCursor>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace qvrn {

namespace {

QIcon statusDot(SiteStatus status) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(siteStatusLook(status).colour);
    painter.drawEllipse(QRectF(4, 4, 8, 8));
    painter.end();
    // The heading that carries it is disabled; its dot keeps its colour.
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Disabled);
    return icon;
}

constexpr int panelWidth = 280;

// A site's name as its items show it: on one line, cut at its end by the room its longest
// item leaves in the panel's width. Cut by drawn width, not by letters: a name of wide
// letters stretched the menu, one of narrow letters was cut with room to spare. A menu
// shows "&" as a mnemonic marker unless it is doubled.
QString menuText(const QFont& font, const std::string& text) {
    const QFontMetrics metrics(font);
    // The icon column, the item's margins, and the longest words around a name.
    const int room = panelWidth - 60 - metrics.horizontalAdvance(QStringLiteral("Open  in Browser"));
    QString shown = QString::fromStdString(text).replace('\t', ' ').replace('\n', ' ');
    shown = metrics.elidedText(shown, Qt::ElideRight, room);
    return shown.replace('&', "&&");
}

}  // namespace

MenuBarView::MenuBarView(AppState& appState, QObject* parent) : QObject(parent), appState_(appState), menu_(new QMenu) {
    menu_->setObjectName("menuBarExtra");
    menu_->setMinimumWidth(panelWidth);
    connect(menu_, &QMenu::aboutToHide, this, [this] {
        if (rebuildScheduled_) QMetaObject::invokeMethod(this, &MenuBarView::rebuildWhenClosed, Qt::QueuedConnection);
    });
    connect(&appState_, &AppState::sitesChanged, this, &MenuBarView::scheduleRebuild);
    connect(&appState_, &AppState::siteStatusesChanged, this, &MenuBarView::scheduleRebuild);
    connect(&appState_, &AppState::siteBusyChanged, this, &MenuBarView::scheduleRebuild);
    rebuild();
}

MenuBarView::~MenuBarView() {
    delete tray_;
    delete menu_;
}

bool MenuBarView::showTrayIcon() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    if (!tray_) {
        tray_ = new QSystemTrayIcon(Icons::symbol("globe.desk"));
        tray_->setToolTip("Quillhaven");
        tray_->setContextMenu(menu_);
        connect(tray_, &QSystemTrayIcon::activated, this, &MenuBarView::trayActivated);
    }
    tray_->show();
    return true;
}

// A plain click opens the same menu a context click does: it is all the tray icon offers.
void MenuBarView::trayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger || menu_->isVisible()) return;
    menu_->popup(QCursor::pos());
}

// The menu is never rebuilt under the pointer: a change while it is open waits until it
// closes, so the highlighted item stays where it is.
void MenuBarView::scheduleRebuild() {
    if (rebuildScheduled_) return;
    rebuildScheduled_ = true;
    QMetaObject::invokeMethod(this, &MenuBarView::rebuildWhenClosed, Qt::QueuedConnection);
}

void MenuBarView::rebuildWhenClosed() {
    if (rebuildScheduled_ && !menu_->isVisible()) rebuild();
}

void MenuBarView::rebuild() {
    rebuildScheduled_ = false;
    menu_->clear();
    const std::vector<Site> sites = appState_.sites();
    if (sites.empty()) {
        menu_->addAction("No sites configured")->setEnabled(false);
    }
    for (std::size_t i = 0; i < sites.size(); ++i) {
        if (i > 0) menu_->addSeparator();
        addSiteRow(sites[i], appState_.status(sites[i].id));
    }
    menu_->addSeparator();
    menu_->addAction(Icons::symbol("macwindow"), "Open Quillhaven", this, &MenuBarView::openMainWindowRequested);
    menu_->addAction(Icons::symbol("power"), "Quit", this, &MenuBarView::quitRequested);
}

// One site: a heading with its status dot, name and port, then its controls. A site in
// error offers Start again rather than a spinner that would never end.
void MenuBarView::addSiteRow(const Site& site, SiteStatus status) {
    const QString name = menuText(menu_->font(), site.name);
    QAction* heading = menu_->addAction(statusDot(status), name + "    :" + QString::number(site.httpPort));
    heading->setEnabled(false);
    const bool busy = appState_.isSiteBusy(site.id);
    switch (status) {
    case SiteStatus::running: {
        menu_->addAction(Icons::symbol("globe"), "Open " + name + " in Browser", this,
                         [this, site] { appState_.openInBrowser(site); });
        QAction* stop = menu_->addAction(Icons::tinted("stop.fill", Theme::errorRed), "Stop " + name, this,
                                         [this, site] { appState_.stopSite(site); });
        stop->setEnabled(!busy);
        break;
    }
    case SiteStatus::stopped:
    case SiteStatus::error: {
        QAction* start = menu_->addAction(Icons::tinted("play.fill", Theme::runningGreen), "Start " + name, this,
                                          [this, site] { appState_.startSite(site); });
        start->setEnabled(!busy);
        break;
    }
    case SiteStatus::starting: menu_->addAction("Starting...")->setEnabled(false); break;
    case SiteStatus::stopping: menu_->addAction("Stopping...")->setEnabled(false); break;
    }
}

}  // namespace qvrn
