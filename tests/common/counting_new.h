// A replacement of the global operator new for one test program, the aligned
// forms included: it counts allocations and live blocks, and can make one
// chosen allocation fail (nullptr from the nothrow forms, std::bad_alloc from
// the others).
//
// Link counting_new.cpp into a test executable of its own: the replacement
// holds for its whole program.
#pragma once

namespace qztest {

long AllocationCount();  // calls of operator new so far
long LiveAllocations();  // blocks not yet released
long BytesAllocated();   // bytes asked for so far, in all
// Makes the allocation with this call number fail; 0 makes none fail.
void FailAllocationAt(long callNumber);

}  // namespace qztest
