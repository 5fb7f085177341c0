#pragma once

#include "kit/KeyedListModel.h"
#include "site/Site.h"
#include "site/SiteStatus.h"

#include <vector>

namespace qvrn {

class AppState;

struct SiteKey {
    const std::string& operator()(const Site& site) const { return site.id; }
};
struct SameSite {
    bool operator()(const Site& a, const Site& b) const { return a.toJson() == b.toJson(); }
};
using SiteRows = KeyedListModel<Site, SiteKey, SameSite>;

// The stored sites in stored order, one row each, with their statuses. Follows the store by
// a diff keyed on the site id, so the selection and scroll position survive every change.
class SiteListModel : public SiteRows {
    Q_OBJECT
public:
    enum Role { SiteIDRole = Qt::UserRole + 1, StatusRole, PortRole, SubtitleRole };

    explicit SiteListModel(AppState& appState, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const Site& site(int row) const { return rowAt(row); }
    int rowOf(const std::string& siteID) const;  // -1 when not listed

    // "Nginx • PHP 7.4"
    static QString subtitle(const Site& site);

private:
    void statusChanged(const QString& siteID);

    AppState& appState_;
};

}  // namespace qvrn
