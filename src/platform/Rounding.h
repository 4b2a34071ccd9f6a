// Rounding and powers of two, exactly as the C standard defines round,
// llround and ldexp(1.0, n), without the C maths library: these three were
// all the programs took from it, and tolvane-check, started for every check
// of a monitoring engine, would load and map libm at each start for them
// alone. Only bit operations and conversions the compiler emits itself, and
// the same result on both systems (the Windows build's round gave 1 for the
// double just below 0.5).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

// The nearest whole number, halves away from zero (std::round). Infinities,
// NaN and numbers from 2^52 on, which are whole already, come back as they
// are.
inline double RoundHalfAway(double x) {
  if (!(std::fabs(x) < 4503599627370496.0)) return x;  // 2^52
  // Toward zero, exactly, and the fraction it left, exactly too.
  double whole = static_cast<double>(static_cast<std::int64_t>(x));
  const double rest = x - whole;
  if (rest >= 0.5)
    whole += 1;
  else if (rest <= -0.5)
    whole -= 1;
  return std::copysign(whole, x);  // -0.3 rounds to -0, as std::round has it
}

// RoundHalfAway as an integer (std::llround). Where that does not fit, the
// nearest end of the range; NaN gives the lowest value, as llround does on
// x86-64.
inline std::int64_t RoundToInt64(double x) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (std::isnan(x)) return std::numeric_limits<std::int64_t>::min();
  if (x >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (x < -kLimit) return std::numeric_limits<std::int64_t>::min();
  // From 2^52 on every double is whole: no rounding, and -2^63 itself fits.
  return static_cast<std::int64_t>(RoundHalfAway(x));
}

// 2^exponent (std::ldexp(1.0, exponent)): 0 below the smallest subnormal,
// infinity above the largest double.
inline double PowerOfTwo(int exponent) {
  if (exponent > 1023) return std::numeric_limits<double>::infinity();
  if (exponent < -1074) return 0.0;
  if (exponent < -1022)  // subnormal: one bit of the fraction
    return std::bit_cast<double>(std::uint64_t{1} << (exponent + 1074));
  return std::bit_cast<double>(static_cast<std::uint64_t>(exponent + 1023) << 52);
}
