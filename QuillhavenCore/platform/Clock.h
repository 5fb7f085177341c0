#pragma once

#include <chrono>
#include <functional>

namespace qvrn {

using TimePoint = std::chrono::system_clock::time_point;

// Seams for code that reads the time or waits, replaced in tests.
using Clock = std::function<TimePoint()>;
using Sleeper = std::function<void(std::chrono::milliseconds)>;

Clock systemClock();

}  // namespace qvrn
