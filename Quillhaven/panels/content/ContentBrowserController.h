#pragma once

#include "panels/content/ContentRow.h"
#include "site/Site.h"
#include "sync/ContentItemSummary.h"
#include "sync/ContentTypeInfo.h"

#include <QObject>
#include <QString>

class QWidget;

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvrn {

class LocalContentStore;

class AppState;

// The state and operations of the content browser of one site: the post types and items
// of both sites, the rows they make, and the push or pull of one item. Lives on the GUI
// thread; every listing and transfer runs on the work pool.
//
// Loads may overlap (a type change during a load, the reload after a transfer), but only
// the newest load of types and the newest load of items for the type still selected are
// applied, so the rows always belong to the type on show. One push or pull runs at a time
// per site, across panes: a pane built anew while one runs shows it and offers no second.
class ContentBrowserController : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t localItemLimit = 500;

    ContentBrowserController(AppState& appState, const Site& site, QObject* parent = nullptr);

    const Site& site() const { return site_; }
    // A newer value of the same site: later operations use it; the state stays.
    void setSite(const Site& site);

    const std::vector<ContentTypeInfo>& types() const { return types_; }
    const std::string& selectedType() const { return selectedType_; }
    const std::string& searchText() const { return searchText_; }
    const std::vector<ContentItemSummary>& localItems() const { return localItems_; }
    const std::vector<ContentItemSummary>& remoteItems() const { return remoteItems_; }
    bool isLoading() const { return loadsInFlight_ > 0; }
    // The item whose push or pull runs for this site (started here or in another pane), or
    // whose transfer here ended and whose rows still reload.
    std::optional<std::int64_t> busyItemID() const;
    // Why no item of the site can be pushed or pulled now: its database is being replaced.
    const std::optional<std::string>& waitReason() const { return waitReason_; }
    const std::optional<std::string>& statusMessage() const { return statusMessage_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const std::optional<ContentRow>& pendingPush() const { return pendingPush_; }
    const std::optional<ContentRow>& pendingPull() const { return pendingPull_; }
    const std::optional<ContentRow>& guardedPushRow() const { return guardedPushRow_; }
    bool hasLoaded() const { return hasLoaded_; }
    // Whether the lists on show are what each site answered: a site whose listing failed
    // (or was never asked) may hold items of the type that are not on show.
    bool localListed() const { return localListed_; }
    bool remoteListed() const { return remoteListed_; }

    bool isRunning() const;
    std::vector<ContentRow> rows() const;
    std::vector<ContentRow> filteredRows() const;
    // The selected type's label, or its name capitalised word by word while unknown.
    std::string selectedTypeLabel() const;
    std::optional<ContentRow> row(std::int64_t id) const;

    // The panel was shown: loads once, as soon as the site runs.
    void appear();
    // Types of both sites, then the items of the selected type.
    void load();
    void loadItems();
    // A new type loads its items.
    void setSelectedType(const std::string& name);
    void setSearchText(const std::string& text);

    // Ask before a transfer, in a dialog over `dialogParent`: a push to a production remote
    // through the guard, any other push through the push dialog, a pull through the pull
    // dialog. The transfer starts when the user confirms.
    void requestPush(const ContentRow& row, QWidget* dialogParent);
    void requestPull(const ContentRow& row, QWidget* dialogParent);
    void dismissPushDialog() { setPending(pendingPush_, std::nullopt); }
    void dismissPullDialog() { setPending(pendingPull_, std::nullopt); }
    void dismissGuard() { setPending(guardedPushRow_, std::nullopt); }
    // The dialogs' confirm buttons: start the pending transfer, if one is still pending.
    void confirmPush();
    void confirmPull();
    // False, doing nothing, while another push or pull of the site runs or its database is
    // being replaced.
    bool startPush(const ContentRow& row);
    bool startPull(const ContentRow& row);

signals:
    // Any field of the state changed.
    void changed();
    // The listed items changed (rows, filter).
    void rowsChanged();

private:
    struct Listing {
        std::vector<ContentItemSummary> local;
        std::vector<ContentItemSummary> remote;
        std::optional<std::string> localError;
    };
    struct Transfer {
        std::optional<std::string> error;
        std::optional<std::string> backupID;
    };

    // Set once the run it belongs to is superseded: what that run brings is dropped.
    using CancelFlag = std::shared_ptr<bool>;

    void runLoadTask();
    void startLoad(CancelFlag cancelled);
    void loadItems(std::function<void()> done, CancelFlag cancelled);
    void finishLoad();
    bool startTransfer(const ContentRow& row, bool push);
    void applyTransfer(const ContentRow& row, bool push, const Transfer& result);
    void setPending(std::optional<ContentRow>& field, std::optional<ContentRow> value);
    void openConfirmation(QWidget* parent, const QString& title, const std::string& message, const QString& confirmText,
                          const QString& confirmName, void (ContentBrowserController::*confirm)(),
                          void (ContentBrowserController::*dismiss)());
    void openGuard(QWidget* parent, const ContentRow& row);
    void setError(std::optional<std::string> text);
    void setStatus(std::optional<std::string> text);
    void setItems(std::vector<ContentItemSummary> local, std::vector<ContentItemSummary> remote);
    void updateWaitReason();

    AppState& appState_;
    Site site_;
    std::vector<ContentTypeInfo> types_;
    std::string selectedType_ = "page";
    std::string searchText_;
    std::vector<ContentItemSummary> localItems_;
    std::vector<ContentItemSummary> remoteItems_;
    int loadsInFlight_ = 0;
    std::optional<std::int64_t> busyItemID_;
    // The item of the site moving as the registry last said, whichever pane moves it.
    std::optional<std::int64_t> movingItem_;
    std::optional<std::string> waitReason_;
    std::optional<std::string> statusMessage_;
    std::optional<std::string> errorMessage_;
    std::optional<ContentRow> pendingPush_;
    std::optional<ContentRow> pendingPull_;
    std::optional<ContentRow> guardedPushRow_;
    bool hasLoaded_ = false;
    bool localListed_ = false;
    bool remoteListed_ = false;

    bool appeared_ = false;
    bool wasRunning_ = false;
    std::uint64_t typesGeneration_ = 0;
    std::uint64_t itemsGeneration_ = 0;
    // The automatic load's flag, the only load a change of the running state cancels.
    CancelFlag automaticLoad_;
    // The local database as the last full load found it: the listings of a type reuse its
    // table prefix instead of asking the site's database for it each time (a `docker compose
    // exec` each). A full load, a Refresh among them, starts with a new one.
    std::shared_ptr<LocalContentStore> store_;
};

}  // namespace qvrn
