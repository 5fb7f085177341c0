/*
 * Subscribes to three core notification names and re-emits each as a Qt signal. Each payload is
 * converted to a QString first, then the emit is handed to the guard's poster, so it runs on the
 * bridge's thread and is dropped once the bridge is gone.
 */
#include "runtime/NotificationBridge.h"

#include "platform/Notifications.h"

#include <cstdint>

namespace qvrn {

NotificationBridge::NotificationBridge(QObject* parent) : QObject(parent) {
    auto& center = NotificationCenter::shared();
    auto post = guard_.poster();
    // Each subscription is kept for the bridge's lifetime; `this` is used only inside the posted
    // work, which the guard stops queuing when the bridge is destroyed.
    subscriptions_.push_back(center.subscribe(showCreateSite, [post, this](const std::string& target) {
        post([this, target = QString::fromStdString(target)] { emit createSiteRequested(target); });
    }));
    subscriptions_.push_back(center.subscribe(showImportSite, [post, this](const std::string& target) {
        post([this, target = QString::fromStdString(target)] { emit importSiteRequested(target); });
    }));
    subscriptions_.push_back(center.subscribe(syncHistoryDidChange, [post, this](const std::string& siteID) {
        post([this, id = QString::fromStdString(siteID)] { emit syncHistoryChanged(id); });
    }));
}

std::string NotificationBridge::windowTarget(const QObject* window) {
    // Uses the pointer's numeric value, so windows alive at the same time get distinct targets;
    // e.g. a window at address 4096 gives "window-4096".
    return "window-" + std::to_string(reinterpret_cast<std::uintptr_t>(window));
}

void NotificationBridge::post(const std::string& name, const std::string& object) {
    NotificationCenter::shared().post(name, object);
}

}  // namespace qvrn
