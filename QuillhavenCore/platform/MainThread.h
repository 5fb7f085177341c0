#pragma once

#include <functional>

namespace qvrn {

// The hop to the thread that owns observable state. The application installs a dispatcher
// that runs the function on the GUI thread and waits for it; until then (and in tests)
// the function runs inline on the calling thread.
class MainThread {
public:
    using Dispatcher = std::function<void(const std::function<void()>&)>;

    static void run(const std::function<void()>& function);
    static void setDispatcher(Dispatcher dispatcher);  // an empty one restores inline running
};

}  // namespace qvrn
