/*
 * Keeps one site's history list in memory, reading it on the pool and reloading whenever the
 * notification bridge reports a history change for that site's id. A generation number ties each
 * finished read to the newest request. The short list is a prefix of the loaded entries.
 */
#include "panels/sync/SyncHistoryController.h"

#include "runtime/AppState.h"
#include "runtime/RunInPool.h"
#include "sync/SyncHistoryStore.h"

#include <QClipboard>
#include <QGuiApplication>

namespace qvrn {

SyncHistoryController::SyncHistoryController(AppState& appState, Site site, QObject* parent)
    : QObject(parent), site_(std::move(site)) {
    connect(&appState.notifications(), &NotificationBridge::syncHistoryChanged, this,
            &SyncHistoryController::historyDidChange);
}

void SyncHistoryController::setSite(const Site& site) {
    const bool otherSite = site.id != site_.id;
    site_ = site;
    // A newer value of the same site does not reread; its changes arrive through historyDidChange.
    if (otherSite) loadEntries();
}

std::vector<SyncHistoryEntry> SyncHistoryController::visibleEntries() const {
    // Example: 12 entries with showAll_ off give the first 8; a list of 8 or fewer is returned
    // whole.
    if (showAll_ || entries_.size() <= shortListLength) return entries_;
    return {entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(shortListLength)};
}

void SyncHistoryController::toggleShowAll() {
    showAll_ = !showAll_;
    emit changed();
}

QString SyncHistoryController::toggleTitle() const {
    return showAll_ ? QStringLiteral("Show Recent") : QStringLiteral("Show All (%1)").arg(entries_.size());
}

void SyncHistoryController::loadEntries() {
    // Example: reads 3 and 4 overlap and read 3 finishes last. Its generation 3 no longer equals
    // 4, so its list is dropped. A failed read likewise leaves the previous list.
    const std::uint64_t generation = ++generation_;
    ++loadsStarted_;
    runInPool(
        this, [site = site_] { return SyncHistoryStore::shared().entries(site); },
        [this, generation](TaskResult<std::vector<SyncHistoryEntry>> result) {
            // An older read that finishes late must not replace a newer list.
            if (generation != generation_ || !result.ok()) return;
            entries_ = std::move(result.value());
            emit changed();
            emit entriesLoaded();
        });
}

void SyncHistoryController::historyDidChange(const QString& siteID) {
    if (siteID.toStdString() == site_.id) loadEntries();
}

void SyncHistoryController::copyToPasteboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Clearing first removes any other formats the clipboard held, leaving only this text.
    clipboard->clear();
    clipboard->setText(text);
}

}  // namespace qvrn
