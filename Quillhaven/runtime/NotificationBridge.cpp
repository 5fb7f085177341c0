#include "runtime/NotificationBridge.h"

#include "platform/Notifications.h"

namespace qvrn {

NotificationBridge::NotificationBridge(QObject* parent) : QObject(parent) {
    auto& center = NotificationCenter::shared();
    auto post = guard_.poster();
    subscriptions_.push_back(center.subscribe(
        showCreateSite, [post, this](const std::string&) { post([this] { emit createSiteRequested(); }); }));
    subscriptions_.push_back(center.subscribe(
        showImportSite, [post, this](const std::string&) { post([this] { emit importSiteRequested(); }); }));
    subscriptions_.push_back(center.subscribe(syncHistoryDidChange, [post, this](const std::string& siteID) {
        post([this, id = QString::fromStdString(siteID)] { emit syncHistoryChanged(id); });
    }));
}

void NotificationBridge::post(const std::string& name, const std::string& object) {
    NotificationCenter::shared().post(name, object);
}

}  // namespace qvrn
