#pragma once

#include "platform/ObserverList.h"
#include "runtime/PostGuard.h"

#include <QObject>
#include <QString>

#include <string>
#include <vector>

namespace qvrn {

// Hears the core's notifications, which are posted on whatever thread did the work, and
// re-emits them on the GUI thread as queued signals.
class NotificationBridge : public QObject {
    Q_OBJECT
public:
    // The names this application listens for.
    static constexpr const char* showCreateSite = "showCreateSite";
    static constexpr const char* showImportSite = "showImportSite";
    static constexpr const char* syncHistoryDidChange = "QVRNSyncHistoryDidChange";

    explicit NotificationBridge(QObject* parent = nullptr);

    // Posts to the core's notification center (and so, through this bridge, back to every
    // listener on the GUI thread).
    static void post(const std::string& name, const std::string& object = {});
    // The object naming one window, for requests meant for that window alone.
    static std::string windowTarget(const QObject* window);

signals:
    // `target` names the window meant (windowTarget), or is empty for whichever is active.
    void createSiteRequested(const QString& target);
    void importSiteRequested(const QString& target);
    void syncHistoryChanged(const QString& siteID);

private:
    std::vector<Subscription> subscriptions_;
    PostGuard guard_{this};
};

}  // namespace qvrn
