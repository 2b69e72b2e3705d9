// The unit tests' global operator new and delete: malloc and free, and a
// count of the allocations of a thread that asks for it. In a file of their
// own, so that no caller sees both the allocation and the release inlined.
#include "support/allocation_count.h"

#include <cstdlib>
#include <new>

namespace korvat::test {

thread_local bool counting_allocations = false;
thread_local int allocations = 0;

}  // namespace korvat::test

void* operator new(std::size_t n) {
  if (korvat::test::counting_allocations) ++korvat::test::allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
