#include "window/SiteListModel.h"

#include "runtime/AppState.h"

#include <algorithm>

namespace qvrn {

namespace {

bool sameValue(const Site& a, const Site& b) { return a.toJson() == b.toJson(); }

}  // namespace

SiteListModel::SiteListModel(AppState& appState, QObject* parent)
    : QAbstractListModel(parent), appState_(appState), sites_(appState.sites()) {
    connect(&appState_, &AppState::sitesChanged, this, &SiteListModel::sync);
    connect(&appState_, &AppState::siteStatusesChanged, this, &SiteListModel::statusChanged);
}

int SiteListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(sites_.size());
}

QVariant SiteListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const Site& site = sites_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(site.name);
    // Tooltips read markup-like text as markup, so the name goes in escaped.
    case Qt::ToolTipRole: return "<p>" + QString::fromStdString(site.name).toHtmlEscaped() + "</p>";
    case SiteIDRole: return QString::fromStdString(site.id);
    case StatusRole: return static_cast<int>(appState_.status(site.id));
    case PortRole: return QStringLiteral(":") + QString::number(site.httpPort);
    case SubtitleRole: return subtitle(site);
    default: return {};
    }
}

int SiteListModel::rowOf(const std::string& siteID) const {
    const auto found = std::find_if(sites_.begin(), sites_.end(), [&](const Site& s) { return s.id == siteID; });
    return found == sites_.end() ? -1 : static_cast<int>(found - sites_.begin());
}

QString SiteListModel::subtitle(const Site& site) {
    return QString::fromStdString(displayName(site.webServer)) + QString::fromUtf8(" \u2022 PHP ") +
           QString::fromStdString(toString(site.phpVersion));
}

// Brings the rows to the store's list with removes, moves, inserts and changes, never a reset.
void SiteListModel::sync() {
    const std::vector<Site> target = appState_.sites();
    auto listed = [&](const std::string& id) {
        return std::any_of(target.begin(), target.end(), [&](const Site& s) { return s.id == id; });
    };
    for (int row = static_cast<int>(sites_.size()) - 1; row >= 0; --row) {
        if (listed(sites_[static_cast<std::size_t>(row)].id)) continue;
        beginRemoveRows({}, row, row);
        sites_.erase(sites_.begin() + row);
        endRemoveRows();
    }
    for (std::size_t i = 0; i < target.size(); ++i) {
        const Site& wanted = target[i];
        const int row = static_cast<int>(i);
        if (i < sites_.size() && sites_[i].id == wanted.id) {
            if (!sameValue(sites_[i], wanted)) {
                sites_[i] = wanted;
                emit dataChanged(index(row), index(row));
            }
            continue;
        }
        int from = -1;
        for (std::size_t j = i + 1; j < sites_.size(); ++j) {
            if (sites_[j].id == wanted.id) {
                from = static_cast<int>(j);
                break;
            }
        }
        if (from >= 0) {
            beginMoveRows({}, from, from, {}, row);
            Site moved = sites_[static_cast<std::size_t>(from)];
            sites_.erase(sites_.begin() + from);
            sites_.insert(sites_.begin() + row, moved);
            endMoveRows();
            if (!sameValue(sites_[i], wanted)) {
                sites_[i] = wanted;
                emit dataChanged(index(row), index(row));
            }
        } else {
            beginInsertRows({}, row, row);
            sites_.insert(sites_.begin() + row, wanted);
            endInsertRows();
        }
    }
    if (sites_.size() > target.size()) {
        beginRemoveRows({}, static_cast<int>(target.size()), static_cast<int>(sites_.size()) - 1);
        sites_.resize(target.size());
        endRemoveRows();
    }
}

void SiteListModel::statusChanged(const QString& siteID) {
    const std::string id = siteID.toStdString();
    for (std::size_t i = 0; i < sites_.size(); ++i) {
        if (sites_[i].id != id) continue;
        const QModelIndex changed = index(static_cast<int>(i));
        emit dataChanged(changed, changed, {StatusRole});
    }
}

}  // namespace qvrn
