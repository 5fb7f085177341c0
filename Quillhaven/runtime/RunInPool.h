#pragma once

#include "runtime/TaskResult.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <type_traits>
#include <utility>

namespace qvrn {

// The one pool that runs the core's blocking work for the views. It has many threads, so
// long commands (a `compose up`, an endless WP-CLI command, a log stream) never starve
// short ones such as the status loop's queries. It is never destroyed: quitting does not
// wait for the work in it (see AppState::shutDown).
QThreadPool& workPool();

// Starts `task` on the work pool; the future holds its value, or the error it threw.
template <class Task>
QFuture<TaskResult<std::invoke_result_t<Task&>>> startInPool(Task task) {
    using Value = std::invoke_result_t<Task&>;
    using Result = TaskResult<Value>;
    return QtConcurrent::run(&workPool(), [task = std::move(task)]() mutable -> Result {
        try {
            if constexpr (std::is_void_v<Value>) {
                task();
                return Result::success();
            } else {
                return Result::success(task());
            }
        } catch (...) {
            return Result::failure(TaskError::current());
        }
    });
}

// Runs `task` on the work pool and hands its result to `onResult` on the GUI thread, as
// long as `context` lives; a result whose context is gone is dropped (the work itself goes
// on: pair long work with its cancel hook). `task` must capture values only (a Site by
// value, strings, a shared_ptr to a controller), never a widget or `this` of a view.
// Every exception the task throws arrives as the result's error. Call on the GUI thread.
template <class Task, class OnResult>
void runInPool(QObject* context, Task task, OnResult onResult) {
    using Result = TaskResult<std::invoke_result_t<Task&>>;
    auto* watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcher<Result>::finished, context,
                     [watcher, onResult = std::move(onResult)]() mutable {
                         Result result = watcher->result();
                         watcher->deleteLater();
                         onResult(std::move(result));
                     });
    watcher->setFuture(startInPool(std::move(task)));
}

}  // namespace qvrn
