#include "platform/Clock.h"

#include <thread>

namespace qvrn {

Clock systemClock() {
    return [] { return std::chrono::system_clock::now(); };
}

Sleeper systemSleeper() {
    return [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
}

}  // namespace qvrn
