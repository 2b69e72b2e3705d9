// Counts the allocations a thread makes through operator new while it asks
// to (the unit tests' binary replaces the global operator new with one that
// counts), so a test can show that a call allocates nothing.
#pragma once

namespace korvat::test {

extern thread_local bool counting_allocations;
extern thread_local int allocations;

}  // namespace korvat::test
