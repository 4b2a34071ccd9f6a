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
  return ::testing::AssertionFailure() << ours << " instead of " << theirs;
}

// Where a hand-made rounding goes wrong: halves either way, the double just
// below a half (which x + 0.5 rounds up: some C libraries' round does), signed
// zeros, the edge of 2^52 where doubles stop having fractions, 2^63,
// infinities, NaN. Each with the result the C standard gives round.
struct TCase {
  double X;
  double Rounded;
};
const TCase kEdges[] = {{0.0, 0.0},
                        {-0.0, -0.0},
                        {0.3, 0.0},
                        {-0.3, -0.0},
                        {0.5, 1.0},
                        {-0.5, -1.0},
                        {1.5, 2.0},
                        {-1.5, -2.0},
                        {2.5, 3.0},
                        {-2.5, -3.0},
                        {0.49999999999999994, 0.0},
                        {-0.49999999999999994, -0.0},
                        {1.4999999999999998, 1.0},
                        {-2.4999999999999996, -2.0},
                        {4503599627370495.5, 4503599627370496.0},
                        {-4503599627370495.5, -4503599627370496.0},
                        {4503599627370496.0, 4503599627370496.0},
                        {9007199254740993.0, 9007199254740993.0},
                        {9223372036854775808.0, 9223372036854775808.0},
                        {-9223372036854775808.0, -9223372036854775808.0},
                        {1e300, 1e300},
                        {-1e300, -1e300},
                        {std::numeric_limits<double>::denorm_min(), 0.0},
                        {kInf, kInf},
                        {-kInf, -kInf},
                        {kNaN, kNaN}};

TEST(Rounding, HalvesAwayFromZeroAtTheEdgesAndAsTheCLibraryAtRandom) {
  for (const TCase& c : kEdges) EXPECT_TRUE(SameDouble(RoundHalfAway(c.X), c.Rounded)) << c.X;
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
  for (const TCase& c : kEdges) {
    if (!(std::fabs(c.X) < 9223372036854775808.0)) continue;
    EXPECT_EQ(RoundToInt64(c.X), static_cast<std::int64_t>(c.Rounded)) << c.X;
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
