/*
 * Supplies the production Clock, which returns the system clock's current time.
 */
#include "platform/Clock.h"

namespace qvrn {

Clock systemClock() {
    return [] { return std::chrono::system_clock::now(); };
}

}  // namespace qvrn
