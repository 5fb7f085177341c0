#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <string>

namespace qvrn {

// The recent WP-CLI commands of every site, newest first, at most 15 per site, kept in the
// settings under "wpcli-history-<SITE-UUID>". One store for the whole application, so a
// command that ends after its panel closed still lands and every panel of the site sees it.
// GUI thread only.
class WPCLIHistoryStore : public QObject {
    Q_OBJECT
public:
    static constexpr int limit = 15;

    static WPCLIHistoryStore& shared();

    QStringList history(const std::string& siteID) const;
    // Moves `command` to the front (no second copy) and keeps the newest `limit`.
    void add(const std::string& siteID, const QString& command);
    void clear(const std::string& siteID);

    static QString key(const std::string& siteID);

signals:
    void historyChanged(const QString& siteID);

private:
    WPCLIHistoryStore() = default;
};

}  // namespace qvrn
