#pragma once

#include "platform/ObserverList.h"

#include <map>
#include <mutex>
#include <string>

namespace qvrn {

// Process-wide named notifications with a text payload (a site identifier, say).
// Observers are called on the posting thread; the application re-posts to its GUI thread.
class NotificationCenter {
public:
    static NotificationCenter& shared();

    void post(const std::string& name, const std::string& object = {});
    [[nodiscard]] Subscription subscribe(const std::string& name,
                                         std::function<void(const std::string& object)> callback);

private:
    ObserverList<const std::string&>& list(const std::string& name);
    std::mutex mutex_;
    std::map<std::string, ObserverList<const std::string&>> lists_;
};

}  // namespace qvrn
