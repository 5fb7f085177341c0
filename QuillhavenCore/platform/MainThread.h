#pragma once

#include <functional>

namespace qvrn {

// The hop to the thread that owns the views. The application installs a dispatcher that
// runs the function inline when called on the GUI thread and otherwise posts it there, in
// order, without waiting; until then (and in tests) the function runs inline on the calling
// thread. Functions handed here must therefore own what they capture.
class MainThread {
public:
    using Dispatcher = std::function<void(const std::function<void()>&)>;

    static void run(const std::function<void()>& function);
    static void setDispatcher(Dispatcher dispatcher);  // an empty one restores inline running
};

}  // namespace qvrn
