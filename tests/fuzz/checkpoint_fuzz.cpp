// libFuzzer target for the checkpoint loader. A checkpoint is 10 MiB behind
// a 128-bit checksum, so random files only ever exercise the first checks;
// the input therefore has two forms, chosen by its first byte:
//
//   bit 0 clear  raw: the rest of the input is the whole file.
//   bit 0 set    edit: the file is a base checkpoint (a real one from
//                KORVAT_FUZZ_BASE, else one serialised here) cut or padded
//                to a length, with bytes XORed in at chosen offsets:
//                  u32 length (0xFFFFFFFF: the base's own), then records
//                  of u32 offset, u8 n, n bytes to XOR in (clipped at the end)
//                bit 1 set: the checksum is recomputed after the edits, so
//                the edits reach the checks behind it.
//
// Beyond crashes and sanitizer reports, it aborts when the loader's answer
// is wrong: a rejected image that touched the run, an edited image that
// passed without a recomputed checksum, or the unedited base rejected.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "checkpoint/checksum.h"
#include "checkpoint/decode.h"
#include "checkpoint/encode.h"
#include "checkpoint/verdict.h"
#include "lattice/fields.h"
#include "readout/lock_tables.h"

namespace korvat {
namespace {

struct fuzz_world {
  std::vector<unsigned char> base;  // a valid checkpoint
  checkpoint_run base_run;
  std::vector<unsigned char> work;  // base plus zero padding, restored after each input
  lattice_fields fields;
};

fuzz_world* world = nullptr;

std::vector<unsigned char> read_base(const char* path) {
  std::vector<unsigned char> bytes;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return bytes;
  bytes.resize(CHECKPOINT_BYTES + 1);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  return bytes;
}

// A checkpoint of a lattice with every field filled from a simple sequence.
std::vector<unsigned char> make_base(lattice_fields& f) {
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&x] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return static_cast<double>(x >> 11) * 0x1.0p-53;
  };
  for (std::uint32_t i = 0; i < CELLS; ++i) {
    f.theta[i] = next() * 6.28;
    f.amp[i] = next() * 10.0;
    f.drive_map[i] = next() - 0.5;
    f.t_fwd[i] = static_cast<float>(next());
    f.t_bwd[i] = static_cast<float>(next());
    f.t_pace[i] = static_cast<float>(next());
    f.t_spin[i] = static_cast<float>(next());
  }
  checkpoint_run run;
  run.genome_fp = 0x88888888u;
  run.threads = 2;
  run.update_steps = 200;
  std::vector<unsigned char> bytes(CHECKPOINT_BYTES);
  encode_checkpoint(f, run, bytes.data());
  return bytes;
}

std::uint32_t read_u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "checkpoint loader: %s\n", what);
  std::abort();
}

// Reads the values that index tables as the next cycle reads them, so that
// an out-of-range value let through shows as an out-of-bounds access.
void use_as_the_daemon_does(const checkpoint_run& run) {
  volatile double sink = LOCK_DAMP[run.kuramoto.lock_state] + LOCK_K[run.kuramoto.lock_state];
  for (const std::int32_t b : run.kuramoto.kur_bases) sink = sink + base_letter(b)[0];
  (void)sink;
}

// Validates image[0, len) as the daemon does; returns the verdict.
checkpoint_verdict load(const unsigned char* image, std::size_t len) {
  checkpoint_run run;
  run.writes = 0xDEADBEEFull;
  checkpoint_report r = validate_checkpoint(image, len, run);
  if (r.verdict == checkpoint_verdict::valid) {
    load_checkpoint_fields(image, world->fields);
    use_as_the_daemon_does(run);
    r = match_run(run, world->base_run.genome_fp, world->base_run.OMEGA0);
  } else {
    check(run.writes == 0xDEADBEEFull, "a rejected image reached the run");
  }
  char why[256];
  describe_verdict(r, why, sizeof why);
  check(why[0] != '\0' && std::memchr(why, '\0', sizeof why) != nullptr, "no reason");
  return r.verdict;
}

struct undo_entry {
  std::size_t at;
  unsigned char was;
};

void run_edited(const std::uint8_t* data, std::size_t size, bool reseal) {
  std::vector<unsigned char>& work = world->work;
  const std::size_t base_len = world->base.size();
  std::size_t len = base_len;
  if (size >= 4) {
    const std::uint32_t want = read_u32(data);
    if (want != 0xFFFFFFFFu) len = want % (work.size() + 1);
    data += 4, size -= 4;
  }
  std::vector<undo_entry> undo;
  while (size >= 5 && len > 0) {
    const std::size_t at = read_u32(data) % len;
    std::size_t n = data[4];
    data += 5, size -= 5;
    n = std::min({n, size, len - at});
    for (std::size_t i = 0; i < n; ++i) {
      undo.push_back({at + i, work[at + i]});
      work[at + i] ^= data[i];
    }
    data += n, size -= n;
  }
  // Whether the edits left any byte other than the base's (two XORs may cancel).
  const bool changed = std::any_of(undo.begin(), undo.end(), [&](const undo_entry& e) {
    return work[e.at] != (e.at < base_len ? world->base[e.at] : 0);
  });
  if (reseal && len >= CHECKSUM_BYTES) {
    for (std::size_t i = len - CHECKSUM_BYTES; i < len; ++i) undo.push_back({i, work[i]});
    seal_checksum(work.data(), len);
  }

  const checkpoint_verdict v = load(work.data(), len);
  if (!reseal && len == base_len && changed)
    check(v != checkpoint_verdict::valid && v != checkpoint_verdict::other_genome &&
              v != checkpoint_verdict::other_omega,
          "an edited image passed without a recomputed checksum");
  if (!reseal && len == base_len && !changed)
    check(v == checkpoint_verdict::valid, "the base checkpoint was rejected");

  for (auto it = undo.rbegin(); it != undo.rend(); ++it) work[it->at] = it->was;
}

}  // namespace
}  // namespace korvat

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace korvat;
  world = new fuzz_world;
  if (!alloc_fields(world->fields)) std::abort();
  const char* path = std::getenv("KORVAT_FUZZ_BASE");
  world->base = path != nullptr ? read_base(path) : make_base(world->fields);
  const checkpoint_report r =
      validate_checkpoint(world->base.data(), world->base.size(), world->base_run);
  check(r.verdict == checkpoint_verdict::valid, "the base is not a valid checkpoint");
  world->work = world->base;
  world->work.resize(world->base.size() + 32, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  if ((mode & 1) == 0)
    korvat::load(data + 1, size - 1);
  else
    korvat::run_edited(data + 1, size - 1, (mode & 2) != 0);
  return 0;
}
