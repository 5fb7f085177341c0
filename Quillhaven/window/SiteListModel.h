#pragma once

#include "site/Site.h"
#include "site/SiteStatus.h"

#include <QAbstractListModel>

#include <vector>

namespace qvrn {

class AppState;

// The stored sites in stored order, one row each, with their statuses. Follows the store by
// a diff keyed on the site id, so the selection and scroll position survive every change.
class SiteListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { SiteIDRole = Qt::UserRole + 1, StatusRole, PortRole, SubtitleRole };

    explicit SiteListModel(AppState& appState, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const Site& site(int row) const { return sites_.at(static_cast<std::size_t>(row)); }
    int rowOf(const std::string& siteID) const;  // -1 when not listed

    // "Nginx • PHP 7.4"
    static QString subtitle(const Site& site);

private:
    void sync();
    void statusChanged(const QString& siteID);

    AppState& appState_;
    std::vector<Site> sites_;
};

}  // namespace qvrn
