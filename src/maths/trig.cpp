// Dispatch of the sine/cosine functions to the code path picked for this
// processor. The four entry points jump through one table of function
// pointers, filled once before main; there is no per-call feature check.
#include "maths/trig.h"

#include "maths/trig_backend.h"
#include "maths/trig_path.h"

namespace korvat::maths {
namespace {

struct trig_table {
  void (*sin_cos)(double, double*, double*);
  double (*cos)(double);
  void (*sin_cos8)(const double*, double*, double*);
  void (*cos8)(const double*, double*);
  void (*sin_cos8n)(const double*, double*, double*, int);
};

// sin_cos8n of a path whose backend has no batch of its own: one call of
// its sin_cos8 per group.
template <void (*SIN_COS8)(const double*, double*, double*)>
void each_group(const double* x, double* s, double* c, int n) {
  for (int i = 0; i < n; ++i) SIN_COS8(x + i * LANES, s + i * LANES, c + i * LANES);
}

#if defined(KORVAT_MATH_SLEEF)
// Below x86-64-v3 a processor may still have FMA: its scalar form is then
// the FMA one, whose bits the vector paths reproduce.
bool cpu_has_fma() {
  __builtin_cpu_init();  // may run before libgcc's own constructor
  return __builtin_cpu_supports("fma");
}
#endif

// The table of path p, which the processor must support.
trig_table table_for(trig_path p) {
#if defined(KORVAT_MATH_SLEEF)
  using namespace detail;
  // The vector paths need FMA, so their scalar form is the FMA one, whose
  // bits they reproduce.
  switch (p) {
    case trig_path::avx512:
      return {sin_cos_purecfma, cos_purecfma, sin_cos8_avx512, cos8_avx512, sin_cos8n_avx512};
    case trig_path::avx2:
      return {sin_cos_purecfma, cos_purecfma, sin_cos8_avx2, cos8_avx2, sin_cos8n_avx2};
    case trig_path::scalar: break;
  }
  if (cpu_has_fma())
    return {sin_cos_purecfma, cos_purecfma, sin_cos8_purecfma, cos8_purecfma,
            each_group<sin_cos8_purecfma>};
  return {sin_cos_purec, cos_purec, sin_cos8_purec, cos8_purec, each_group<sin_cos8_purec>};
#else
  (void)p;
  return {detail::sin_cos_libm, detail::cos_libm, detail::sin_cos8_libm, detail::cos8_libm,
          each_group<detail::sin_cos8_libm>};
#endif
}

void select_path();

// Entries of the table until the selection has run: they select, then
// forward, so that a call made while another file is being statically
// initialised still gets the selected path.
void sin_cos_first(double x, double* s, double* c);
double cos_first(double x);
void sin_cos8_first(const double* x, double* s, double* c);
void cos8_first(const double* x, double* c);
void sin_cos8n_first(const double* x, double* s, double* c, int n);

// The table the entry points jump through.
constinit trig_table active = {sin_cos_first, cos_first, sin_cos8_first, cos8_first,
                               sin_cos8n_first};
// The path that table belongs to.
constinit trig_path active_path = trig_path::scalar;
// Whether the start-up selection has run.
constinit bool selected = false;

void use(trig_path p) {
  active = table_for(p);
  active_path = p;
  selected = true;
}

void select_path() {
  if (!selected) use(best_trig_path());
}

void sin_cos_first(double x, double* s, double* c) {
  select_path();
  active.sin_cos(x, s, c);
}
double cos_first(double x) {
  select_path();
  return active.cos(x);
}
void sin_cos8_first(const double* x, double* s, double* c) {
  select_path();
  active.sin_cos8(x, s, c);
}
void cos8_first(const double* x, double* c) {
  select_path();
  active.cos8(x, c);
}
void sin_cos8n_first(const double* x, double* s, double* c, int n) {
  select_path();
  active.sin_cos8n(x, s, c, n);
}

// Selects during static initialisation, before main starts any thread.
[[maybe_unused]] const bool selected_at_start = (select_path(), true);

}  // namespace

void sin_cos(double x, double* s, double* c) { active.sin_cos(x, s, c); }
double cos(double x) { return active.cos(x); }
void sin_cos8(const double* x, double* s, double* c) { active.sin_cos8(x, s, c); }
void cos8(const double* x, double* c) { active.cos8(x, c); }
void sin_cos8n(const double* x, double* s, double* c, int n) { active.sin_cos8n(x, s, c, n); }

const char* maths_backend_name() {
#if defined(KORVAT_MATH_SLEEF)
  return "sleef";
#else
  return "libm";
#endif
}

const char* trig_path_name(trig_path p) {
  switch (p) {
    case trig_path::avx512: return "avx512";
    case trig_path::avx2: return "avx2";
    case trig_path::scalar: break;
  }
  return "scalar";
}

trig_path trig_path_for(cpu_level l) {
  switch (l) {
    case cpu_level::v4: return trig_path::avx512;
    case cpu_level::v3: return trig_path::avx2;
    case cpu_level::baseline: break;
  }
  return trig_path::scalar;
}

cpu_level cpu_level_of(trig_path p) {
  switch (p) {
    case trig_path::avx512: return cpu_level::v4;
    case trig_path::avx2: return cpu_level::v3;
    case trig_path::scalar: break;
  }
  return cpu_level::baseline;
}

bool trig_path_supported(trig_path p) { return cpu_level_runs(cpu_level_of(p)); }

trig_path best_trig_path() { return trig_path_for(active_cpu_level()); }

trig_path active_trig_path() {
  select_path();
  return active_path;
}

bool force_trig_path(trig_path p) {
  if (!trig_path_supported(p)) return false;
  use(p);
  return true;
}

}  // namespace korvat::maths
