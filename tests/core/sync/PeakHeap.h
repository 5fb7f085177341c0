#pragma once

#include <cstddef>

namespace qvrn::test {

// The heap that the work since construction added at its peak. The sync tests' program
// replaces operator new with a counting one (PeakHeap.cpp) for this; one scope at a time.
class PeakHeap {
public:
    PeakHeap();
    std::size_t added() const;

private:
    std::size_t base_;
};

}  // namespace qvrn::test
