/*
 * Keeps each site's WP-CLI history as a string list in QSettings, under a key built from the
 * upper-cased site ID. add() reads the list, moves the command to the front, trims the list and
 * writes it back. Both add() and clear() then announce the site through historyChanged.
 */
#include "runtime/WPCLIHistoryStore.h"

#include <QSettings>

namespace qvrn {

WPCLIHistoryStore& WPCLIHistoryStore::shared() {
    // Never destroyed: commands that end during quit may still write to it.
    static auto* store = new WPCLIHistoryStore;
    return *store;
}

QString WPCLIHistoryStore::key(const std::string& siteID) {
    // Upper-casing makes IDs that differ only in case share one key.
    return "wpcli-history-" + QString::fromStdString(siteID).toUpper();
}

QStringList WPCLIHistoryStore::history(const std::string& siteID) const {
    const QVariant stored = QSettings().value(key(siteID));
    // A one-entry list comes back from the settings file as a plain string.
    if (stored.typeId() == QMetaType::QStringList) return stored.toStringList();
    if (stored.typeId() == QMetaType::QString) return {stored.toString()};
    if (stored.typeId() == QMetaType::QVariantList) {
        QStringList list;
        for (const QVariant& entry : stored.toList()) {
            // A list with any entry that is not a string counts as no history at all.
            if (entry.typeId() != QMetaType::QString) return {};
            list.append(entry.toString());
        }
        return list;
    }
    return {};
}

void WPCLIHistoryStore::add(const std::string& siteID, const QString& command) {
    QStringList list = history(siteID);
    // Removing earlier copies first keeps each command once.
    list.removeAll(command);
    list.prepend(command);
    while (list.size() > limit) list.removeLast();
    QSettings().setValue(key(siteID), list);
    emit historyChanged(QString::fromStdString(siteID));
}

void WPCLIHistoryStore::clear(const std::string& siteID) {
    QSettings().remove(key(siteID));
    emit historyChanged(QString::fromStdString(siteID));
}

}  // namespace qvrn
