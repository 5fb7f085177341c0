#pragma once

#include "site/ContainerInfo.h"
#include "site/SSLCertStatus.h"
#include "site/Site.h"
#include "site/SiteStatus.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace qvrn {

class AppState;

// The state of one site's detail pane: busy flag, error banner, container list and
// certificate state, with the pane's operations. One controller serves one site; results
// of reads that end after it is gone are dropped (the reads run with it as their context).
class SiteDetailController : public QObject {
    Q_OBJECT
public:
    enum class SiteAction { start, stop };

    SiteDetailController(AppState& appState, Site site, QObject* parent = nullptr);

    AppState& appState() const { return appState_; }
    const Site& site() const { return site_; }
    // A newer value of the same site; the state stays.
    void setSite(const Site& site);

    // The site's entry in the application's statuses, `stopped` when there is none.
    SiteStatus status() const;
    // Why the last status read failed while `status` is the one read before; announced with
    // statusChanged.
    std::optional<QString> statusReadError() const;
    // A start, stop or delete of this site runs (from any view): Start and Stop wait.
    bool isSiteBusy() const;
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& error() const { return error_; }
    const std::vector<ContainerInfo>& containers() const { return containers_; }
    bool isLoadingContainers() const { return pendingContainerReads_ > 0; }
    // Why the newest container read failed; none after a read that worked.
    const std::optional<QString>& containerError() const { return containerError_; }
    const std::optional<SSLCertStatus>& certStatus() const { return certStatus_; }

    // What runs each time the pane comes on screen: the status, the containers, the
    // certificate, one after another.
    void refresh();
    void runSiteAction(SiteAction action);
    // `done` runs when this read ends, whether or not a newer one overtook it.
    void loadContainers(std::function<void()> done = {});
    void checkCertificate();
    // The toolbar's Refresh: the status only.
    void refreshStatus();
    // Asks in a dialog over `dialogParent` whether to delete the site with or without its
    // files, then deletes it; a second request while the dialog is open does nothing.
    void requestDelete(QWidget* dialogParent);
    // Refused, with a banner saying why, while a start, stop or delete of the site runs.
    void deleteSite(bool deleteFiles);
    void dismissError();
    void openInBrowser();
    void openWPAdmin();
    void revealInFinder();

signals:
    void statusChanged();
    void busyChanged();
    void loadingChanged();
    void errorChanged();
    void containersChanged();
    void loadingContainersChanged();
    void certStatusChanged();

private:
    void setLoading(bool loading);
    void setError(std::optional<QString> error);
    void onStatusesChanged(const QString& siteID);

    AppState& appState_;
    Site site_;
    SiteStatus lastStatus_;
    bool isLoading_ = false;
    std::optional<QString> error_;
    std::vector<ContainerInfo> containers_;
    std::optional<QString> containerError_;
    int pendingContainerReads_ = 0;
    unsigned newestContainerRead_ = 0;
    std::optional<SSLCertStatus> certStatus_;
    unsigned newestCertCheck_ = 0;
    QPointer<QMessageBox> deleteConfirmation_;
};

}  // namespace qvrn
