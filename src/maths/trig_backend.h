// The implementations behind maths/trig.h, one set per code path of the
// configured backend; maths/trig.cpp dispatches to them. Internal to the
// maths module and its tests. A function here may only be called on a
// processor that has the instructions its comment names.
#pragma once

namespace korvat::maths::detail {

#if defined(KORVAT_MATH_SLEEF)

// SLEEF 3.5.1's vector sine/cosine reduce the argument by a fast method
// while every lane has |x| below this bound, and switch the whole vector to
// its slow reduction as soon as one lane is at or beyond it, or is inf or
// NaN (measured: the switch happens from exactly 1e14 on). That changes
// the last bit of some of the other lanes, whose scalar form takes the fast
// method. The vector wrappers therefore evaluate the lanes below the bound
// apart from the others when a vector holds both.
inline constexpr double SLEEF_SLOW_REDUCTION = 1e14;

// Scalar forms without FMA: Sleef_sincosd1_u10purec, Sleef_cosd1_u10purec.
// Any x86-64 processor.
void sin_cos_purec(double x, double* s, double* c);
double cos_purec(double x);
void sin_cos8_purec(const double* x, double* s, double* c);
void cos8_purec(const double* x, double* c);

// Scalar forms with FMA: Sleef_sincosd1_u10purecfma, Sleef_cosd1_u10purecfma.
// Needs FMA (and AVX). The vector paths' scalar form.
void sin_cos_purecfma(double x, double* s, double* c);
double cos_purecfma(double x);
void sin_cos8_purecfma(const double* x, double* s, double* c);
void cos8_purecfma(const double* x, double* c);

// Two calls of Sleef_sincosd4_u10avx2 / Sleef_cosd4_u10avx2. Needs AVX2 and FMA.
void sin_cos8_avx2(const double* x, double* s, double* c);
void sin_cos8n_avx2(const double* x, double* s, double* c, int n);
void cos8_avx2(const double* x, double* c);

// Sleef_sincosd8_u10avx512f / Sleef_cosd8_u10avx512f. Needs AVX-512F and FMA.
void sin_cos8_avx512(const double* x, double* s, double* c);
void sin_cos8n_avx512(const double* x, double* s, double* c, int n);
void cos8_avx512(const double* x, double* c);

#elif defined(KORVAT_MATH_LIBM)

// The C library: sincos and cos; the batch forms loop over them.
void sin_cos_libm(double x, double* s, double* c);
double cos_libm(double x);
void sin_cos8_libm(const double* x, double* s, double* c);
void cos8_libm(const double* x, double* c);

#else
#error "the build must define KORVAT_MATH_SLEEF or KORVAT_MATH_LIBM"
#endif

}  // namespace korvat::maths::detail
