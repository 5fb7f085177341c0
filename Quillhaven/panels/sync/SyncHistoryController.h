#pragma once

#include "site/Site.h"
#include "sync/SyncHistoryEntry.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

namespace qvrn {

class AppState;

// The recorded operations of one site as the history list shows them: the entries as last
// read (newest first, in stored order), the short or the whole list, and the reload when
// the history store announces a change for this site.
class SyncHistoryController : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t shortListLength = 8;

    SyncHistoryController(AppState& appState, Site site, QObject* parent = nullptr);

    const Site& site() const { return site_; }
    // A newer value of the site; another site's history is read (the old list stays until then).
    void setSite(const Site& site);

    const std::vector<SyncHistoryEntry>& entries() const { return entries_; }
    std::vector<SyncHistoryEntry> visibleEntries() const;
    void toggleShowAll();
    // The Show All / Show Recent button exists from 9 entries on.
    bool hasToggle() const { return entries_.size() > shortListLength; }
    QString toggleTitle() const;

    // Reads the site's history off the GUI thread. When reads overlap, only the newest
    // one's list is kept.
    void loadEntries();
    int loadsStarted() const { return loadsStarted_; }

    // Puts the text on the clipboard as plain text, replacing what was there.
    static void copyToPasteboard(const QString& text);

signals:
    void changed();
    void entriesLoaded();

private:
    void historyDidChange(const QString& siteID);

    Site site_;
    std::vector<SyncHistoryEntry> entries_;
    bool showAll_ = false;
    std::uint64_t generation_ = 0;
    int loadsStarted_ = 0;
};

}  // namespace qvrn
