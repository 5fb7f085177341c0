/*
 * Maps each notification name to its own ObserverList in one shared center; post and subscribe
 * both go through list(), which creates the list on first use.
 */
#include "platform/Notifications.h"

namespace qvrn {

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter center;
    return center;
}

ObserverList<const std::string&>& NotificationCenter::list(const std::string& name) {
    std::lock_guard lock(mutex_);
    // The lock guards only the map lookup; notify and subscribe then run on the list under its own
    // lock, and lists are never removed.
    return lists_[name];  // std::map keeps references stable
}

void NotificationCenter::post(const std::string& name, const std::string& object) { list(name).notify(object); }

Subscription NotificationCenter::subscribe(const std::string& name,
                                           std::function<void(const std::string& object)> callback) {
    return list(name).subscribe(std::move(callback));
}

}  // namespace qvrn
