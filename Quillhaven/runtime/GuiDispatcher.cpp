#include "runtime/GuiDispatcher.h"

#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace qvrn::GuiDispatcher {

void install() {
    MainThread::setDispatcher([](const std::function<void()>& function) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr || QThread::currentThread() == app->thread()) {
            function();
            return;
        }
        // Queued calls to one receiver from one thread run in the order they were posted.
        QMetaObject::invokeMethod(app, function, Qt::QueuedConnection);
    });
}

void uninstall() { MainThread::setDispatcher({}); }

}  // namespace qvrn::GuiDispatcher
