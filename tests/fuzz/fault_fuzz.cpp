// libFuzzer target that fails on its first input, in the way the
// environment variable KORVAT_FUZZ_FAULT names: abort (the default), an
// out-of-bounds read for ASan, a signed overflow for UBSan, a hang, or an
// allocation beyond the memory limit. run_fuzz.sh must fail on each; the
// fuzz tests are only worth as much as that.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

volatile int sink;
volatile unsigned spins;  // wraps around, so the hang itself is no overflow
void* volatile kept;      // so that the allocation cannot be left out

void fail(const char* how, std::size_t size) {
  if (std::strcmp(how, "overflow") == 0) {
    char* bytes = new char[size + 1];
    sink = bytes[size + 1];
    delete[] bytes;
  } else if (std::strcmp(how, "undefined") == 0) {
    volatile int big = std::numeric_limits<int>::max();
    sink = big + static_cast<int>(size + 1);
  } else if (std::strcmp(how, "hang") == 0) {
    for (;;) spins = spins + 1;
  } else if (std::strcmp(how, "memory") == 0) {
    kept = std::malloc(std::size_t{3} << 30);  // above the 2 GiB limit
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t size) {
  const char* how = std::getenv("KORVAT_FUZZ_FAULT");
  fail(how != nullptr ? how : "abort", size);
  return 0;
}
