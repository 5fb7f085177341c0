/*
 * Checks that an ObserverList subscription ends when its Subscription handle is dropped or reset,
 * even from inside a notification or after the list is gone. Also checks that NotificationCenter
 * delivers only posts with the subscribed name, and that MainThread::run calls inline until a
 * dispatcher is set.
 */
#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/ObserverList.h"

#include <gtest/gtest.h>

using namespace qvrn;

TEST(ObserverList, DroppingTheSubscriptionUnsubscribes) {
    ObserverList<int> list;
    int sum = 0;
    {
        auto subscription = list.subscribe([&](int v) { sum += v; });
        // Only this notify reaches the lambda; once the handle is destroyed, the 5 is not added.
        list.notify(2);
    }
    list.notify(5);
    EXPECT_EQ(sum, 2);
}

TEST(ObserverList, ObserverMayUnsubscribeItselfWhileNotified) {
    ObserverList<> list;
    int calls = 0;
    Subscription subscription;
    subscription = list.subscribe([&] {
        ++calls;
        // Resetting the handle while the list is calling it must not disturb the call in progress.
        // The second notify finds no observer.
        subscription.reset();
    });
    list.notify();
    list.notify();
    EXPECT_EQ(calls, 1);
}

TEST(ObserverList, SubscriptionOutlivingTheListIsHarmless) {
    Subscription subscription;
    {
        ObserverList<> list;
        subscription = list.subscribe([] {});
    }
    // A reset after the list is destroyed must not reach the freed list.
    subscription.reset();
}

TEST(Notifications, DeliverByNameWithTheObject) {
    std::vector<std::string> seen;
    auto subscription = NotificationCenter::shared().subscribe(
        "QVRNTestNotification", [&](const std::string& object) { seen.push_back(object); });
    NotificationCenter::shared().post("QVRNTestNotification", "SITE-1");
    NotificationCenter::shared().post("OtherNotification", "SITE-2");
    EXPECT_EQ(seen, std::vector<std::string>{"SITE-1"});
}

TEST(MainThread, RunsInlineUntilADispatcherIsInstalled) {
    int inline_ = 0, dispatched = 0;
    MainThread::run([&] { ++inline_; });
    MainThread::setDispatcher([&](const std::function<void()>& fn) {
        ++dispatched;
        fn();
    });
    MainThread::run([&] { ++inline_; });
    // An empty function removes the dispatcher, so the third call runs inline again. inline_
    // reaches 3 because the dispatcher calls fn itself.
    MainThread::setDispatcher({});
    MainThread::run([&] { ++inline_; });
    EXPECT_EQ(inline_, 3);
    EXPECT_EQ(dispatched, 1);
}
