// Counts the allocations a thread makes through operator new while it asks
// to (the unit tests' binary replaces the global operator new with one that
// counts), so a test can show that a call allocates nothing.
#pragma once

namespace korvat::test {

// Starts counting this thread's allocations from 0.
void count_allocations();

// Stops counting; returns how many there were since count_allocations.
int allocations_counted();

}  // namespace korvat::test
