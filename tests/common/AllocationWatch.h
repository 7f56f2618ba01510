#pragma once

// Watches the heap allocations of the calling thread. A test program that
// uses it compiles tests/common/AllocationWatch.cpp, which replaces the
// global allocation functions.

#include <cstddef>

namespace zo::test {

struct AllocationWatch {
    std::size_t count = 0;   // allocations while watching
    std::size_t largest = 0; // largest single request while watching
};

// Starts watching this thread with fresh figures; stopWatching returns them.
void startWatching();
AllocationWatch stopWatching();

} // namespace zo::test
