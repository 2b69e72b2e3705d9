// The unit tests' global operator new and delete (plain, array and
// nothrow, all of a piece; the aligned forms stay the library's): malloc
// and free, and a
// count of the allocations of a thread that asks for it. In a file of their
// own, so that no caller sees both the allocation and the release inlined.
#include "support/allocation_count.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;  // this thread asked for a count
thread_local int allocations = 0;    // since it asked

void counted() {
  if (counting) ++allocations;
}

}  // namespace

namespace korvat::test {

void count_allocations() {
  allocations = 0;
  counting = true;
}

int allocations_counted() {
  counting = false;
  return allocations;
}

}  // namespace korvat::test

void* operator new(std::size_t n) {
  counted();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  counted();
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
