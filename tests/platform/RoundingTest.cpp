#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "platform/Rounding.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The same double, down to the sign of a zero; any NaN is the same as another.
::testing::AssertionResult SameDouble(double ours, double theirs) {
  if ((std::isnan(ours) && std::isnan(theirs)) ||
      std::bit_cast<std::uint64_t>(ours) == std::bit_cast<std::uint64_t>(theirs))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << ours << " where the C library gives " << theirs;
}

// The values where a hand-made rounding goes wrong: halves either way, the
// double just below a half (which x + 0.5 would round up), signed zeros, the
// edge of 2^52 where doubles stop having fractions, 2^63, infinities, NaN.
const double kEdges[] = {0.0,
                         -0.0,
                         0.3,
                         -0.3,
                         0.5,
                         -0.5,
                         1.5,
                         -1.5,
                         2.5,
                         -2.5,
                         0.49999999999999994,
                         -0.49999999999999994,
                         std::nextafter(1.5, 0.0),
                         std::nextafter(-2.5, 0.0),
                         4503599627370495.5,
                         -4503599627370495.5,
                         4503599627370496.0,
                         9007199254740993.0,
                         9223372036854775808.0,
                         -9223372036854775808.0,
                         1e300,
                         -1e300,
                         std::numeric_limits<double>::denorm_min(),
                         kInf,
                         -kInf,
                         kNaN};

TEST(Rounding, AsTheCLibraryRoundsAtTheEdgesAndAtRandom) {
  for (const double x : kEdges) EXPECT_TRUE(SameDouble(RoundHalfAway(x), std::round(x))) << x;
  std::mt19937_64 bits(20270102);
  std::uniform_real_distribution<double> scale(-60.0, 60.0);
  for (int i = 0; i < 100000; ++i) {
    // Numbers of every size the program rounds, and their halves.
    const double x = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(bits),
                                static_cast<int>(scale(bits)));
    ASSERT_TRUE(SameDouble(RoundHalfAway(x), std::round(x))) << x;
    const double half = std::floor(x) + 0.5;
    ASSERT_TRUE(SameDouble(RoundHalfAway(half), std::round(half))) << half;
  }
}

TEST(Rounding, ToInt64AsLlroundWhereItFitsAndAtTheEndsWhereNot) {
  for (const double x : kEdges) {
    if (std::isnan(x) || !(std::fabs(x) < 9223372036854775808.0)) continue;
    EXPECT_EQ(RoundToInt64(x), std::llround(x)) << x;
  }
  EXPECT_EQ(RoundToInt64(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(RoundToInt64(9223372036854775808.0), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(RoundToInt64(kInf), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(RoundToInt64(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(RoundToInt64(kNaN), std::numeric_limits<std::int64_t>::min());
}

TEST(Rounding, PowerOfTwoAsLdexpOverTheWholeRangeAndBeyond) {
  for (int exponent = -1100; exponent <= 1100; ++exponent)
    ASSERT_TRUE(SameDouble(PowerOfTwo(exponent), std::ldexp(1.0, exponent))) << exponent;
}

}  // namespace
