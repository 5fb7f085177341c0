#pragma once

#include <cstddef>

namespace qvrn::test {

// The heap that the work since construction added at its peak. The rewrite and sync tests'
// programs replace operator new with a counting one (PeakHeap.cpp) for this; one scope at a
// time. It cannot go to tests/support: every program would get the counting operator new.
class PeakHeap {
public:
    PeakHeap();
    std::size_t added() const;

private:
    std::size_t base_;
};

}  // namespace qvrn::test
