#pragma once

// How long a test waits for something the code under test must do. A wait ends as soon as
// its condition holds, so the limit costs nothing when the code is right; it is set for a
// machine loaded with other work (CI beside other builds, the sanitizer build), where a step
// takes many times what it takes on an idle one.

#include <chrono>

namespace qvrn::test {

inline constexpr std::chrono::milliseconds patience = std::chrono::minutes(3);

}  // namespace qvrn::test
