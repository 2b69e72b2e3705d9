// Dispatch of the sine/cosine functions to the code of the process's
// processor level. The entry points jump through one table of function
// pointers, that of the active level: filled once before main, and again
// only when force_cpu_level moves the level; there is no per-call feature
// check.
#include "maths/trig.h"

#include "maths/cpu_level.h"
#include "maths/trig_backend.h"

namespace korvat::maths {
namespace {

struct trig_table {
  void (*sin_cos)(double, double*, double*);
  double (*cos)(double);
  void (*sin_cos8)(const double*, double*, double*);
  void (*cos8)(const double*, double*);
  void (*sin_cos8n)(const double*, double*, double*, int);
};

// sin_cos8n of a level whose backend has no batch of its own: one call of
// its sin_cos8 per group.
template <void (*SIN_COS8)(const double*, double*, double*)>
void each_group(const double* x, double* s, double* c, int n) {
  for (int i = 0; i < n; ++i) SIN_COS8(x + i * LANES, s + i * LANES, c + i * LANES);
}

// The table of level l, which the processor must run.
trig_table table_for(cpu_level l) {
#if defined(KORVAT_MATH_SLEEF)
  using namespace detail;
  // The vector forms need FMA, so their scalar form is the FMA one, whose
  // bits they reproduce. Below x86-64-v3 a processor may still have FMA:
  // its scalar form is then the FMA one too, so every level gives the same
  // bits.
  switch (l) {
    case cpu_level::v4:
      return {sin_cos_purecfma, cos_purecfma, sin_cos8_avx512, cos8_avx512, sin_cos8n_avx512};
    case cpu_level::v3:
      return {sin_cos_purecfma, cos_purecfma, sin_cos8_avx2, cos8_avx2, sin_cos8n_avx2};
    case cpu_level::baseline: break;
  }
  if (cpu_has_fma())
    return {sin_cos_purecfma, cos_purecfma, sin_cos8_purecfma, cos8_purecfma,
            each_group<sin_cos8_purecfma>};
  return {sin_cos_purec, cos_purec, sin_cos8_purec, cos8_purec, each_group<sin_cos8_purec>};
#else
  (void)l;
  return {detail::sin_cos_libm, detail::cos_libm, detail::sin_cos8_libm, detail::cos8_libm,
          each_group<detail::sin_cos8_libm>};
#endif
}

// Entries of the table until the selection has run: they select, then
// forward, so that a call made while another file is being statically
// initialised still gets the active level's functions.
void sin_cos_first(double x, double* s, double* c);
double cos_first(double x);
void sin_cos8_first(const double* x, double* s, double* c);
void cos8_first(const double* x, double* c);
void sin_cos8n_first(const double* x, double* s, double* c, int n);

// The table the entry points jump through: that of the active level.
constinit trig_table active = {sin_cos_first, cos_first, sin_cos8_first, cos8_first,
                               sin_cos8n_first};
// The level that table belongs to.
constinit cpu_level active_level = cpu_level::baseline;
// Whether the start-up selection has run.
constinit bool selected = false;

// Moves the entry points to level l; force_cpu_level calls it.
void use(cpu_level l) {
  active = table_for(l);
  active_level = l;
  selected = true;
}

void select_level() {
  if (!selected) use(active_cpu_level());
}

void sin_cos_first(double x, double* s, double* c) {
  select_level();
  active.sin_cos(x, s, c);
}
double cos_first(double x) {
  select_level();
  return active.cos(x);
}
void sin_cos8_first(const double* x, double* s, double* c) {
  select_level();
  active.sin_cos8(x, s, c);
}
void cos8_first(const double* x, double* c) {
  select_level();
  active.cos8(x, c);
}
void sin_cos8n_first(const double* x, double* s, double* c, int n) {
  select_level();
  active.sin_cos8n(x, s, c, n);
}

// Selects during static initialisation, before main starts any thread, and
// follows every later force_cpu_level. The level is read again here in case
// a level was forced before this file's initialisation registered use.
[[maybe_unused]] const bool selected_at_start =
    (follow_cpu_level(use), use(active_cpu_level()), true);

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

cpu_level trig_level() {
  select_level();
  return active_level;
}

const char* trig_isa_name(cpu_level l) {
  switch (l) {
    case cpu_level::v4: return "avx512";
    case cpu_level::v3: return "avx2";
    case cpu_level::baseline: break;
  }
  return "scalar";
}

}  // namespace korvat::maths
