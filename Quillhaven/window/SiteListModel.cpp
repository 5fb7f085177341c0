/*
 * Serves each stored site as a list row. The base class keeps the rows and follows AppState's site
 * list through reconcile, while data maps each role onto a field of the row's Site. Status is not
 * stored in the rows: it is asked of AppState on every read. Status changes arrive on their own
 * signal and touch only StatusRole of the matching row, so a status flip repaints the badge
 * without re-diffing the list.
 */
#include "window/SiteListModel.h"

#include "runtime/AppState.h"

#include <algorithm>

namespace qvrn {

SiteListModel::SiteListModel(AppState& appState, QObject* parent)
    : SiteRows(appState.sites(), parent), appState_(appState) {
    // Each sitesChanged hands the whole current list to reconcile; the model keeps no other path
    // from the store into its rows.
    connect(&appState_, &AppState::sitesChanged, this, [this] { reconcile(appState_.sites()); });
    connect(&appState_, &AppState::siteStatusesChanged, this, &SiteListModel::statusChanged);
}

QVariant SiteListModel::data(const QModelIndex& index, int role) const {
    // Invalid or foreign indexes yield an empty QVariant before rowAt is reached.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const Site& site = rowAt(index.row());
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(site.name);
    // Tooltips read markup-like text as markup, so the name goes in escaped.
    case Qt::ToolTipRole: return "<p>" + QString::fromStdString(site.name).toHtmlEscaped() + "</p>";
    case SiteIDRole: return QString::fromStdString(site.id);
    // Read live from AppState and passed as an int; the delegate casts it back to SiteStatus.
    case StatusRole: return static_cast<int>(appState_.status(site.id));
    // Port 8080 reads ":8080".
    case PortRole: return QStringLiteral(":") + QString::number(site.httpPort);
    case SubtitleRole: return subtitle(site);
    default: return {};
    }
}

int SiteListModel::rowOf(const std::string& siteID) const {
    const auto found = std::find_if(rows().begin(), rows().end(), [&](const Site& s) { return s.id == siteID; });
    return found == rows().end() ? -1 : static_cast<int>(found - rows().begin());
}

QString SiteListModel::subtitle(const Site& site) {
    return QString::fromStdString(displayName(site.webServer)) + QString::fromUtf8(" \u2022 PHP ") +
           QString::fromStdString(toString(site.phpVersion));
}

void SiteListModel::statusChanged(const QString& siteID) {
    const std::string id = siteID.toStdString();
    // The loop does not stop at the first match, so every row with that id is signalled; an
    // unlisted id signals nothing.
    for (std::size_t i = 0; i < rows().size(); ++i) {
        if (rows()[i].id != id) continue;
        const QModelIndex changed = index(static_cast<int>(i));
        emit dataChanged(changed, changed, {StatusRole});
    }
}

}  // namespace qvrn
