// Allocation failure on demand, for the program that links failing_allocator.cpp: the program's
// operator new fails, on the thread that asked, from a chosen allocation on, as it fails when
// the process runs out of memory; everything allocated until then stays usable.
#pragma once

#include <cstddef>

namespace kestrova::testing {

// From now on, on this thread, the first `allowed` allocations succeed and every later one
// throws std::bad_alloc, until memory_is_back().
void fail_allocations_after(std::size_t allowed);
// Allocations on this thread succeed again.
void memory_is_back();
// Whether an allocation on this thread failed since fail_allocations_after.
bool an_allocation_failed();

}  // namespace kestrova::testing
