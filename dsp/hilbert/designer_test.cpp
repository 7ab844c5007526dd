/*
 * Checks the designer against stored reference values, then against properties that hold for valid
 * designs, and last against invalid input. The reference cases also pin the intermediate k and q,
 * so a mismatch shows whether the transition step or the series went wrong. Failure cases compare
 * the exact message text and confirm that the destination was not written.
 */
#include "dsp/hilbert/designer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vexa::hilbert {
namespace {

// Ten significant digits: the last bits depend on the maths library.
void ExpectClose(double got, double want) {
  // The tolerance is relative, so small coefficients such as 0.0107 are held to the same number of
  // digits as large ones.
  EXPECT_NEAR(got, want, std::fabs(want) * 1e-9) << want;
}

TEST(Designer, ReferenceDesigns) {
  struct Case {
    double transition;
    double k, q;
    std::vector<double> coefficients;
  };
  // k and q repeat across the first three cases because they depend on the transition alone. The
  // last case uses 0.1 rounded to float, which shifts them in the eighth digit or so.
  const Case cases[] = {
      {0.1, 0.527864045, 0.0204022714, {0.5453236511}},
      {0.1, 0.527864045, 0.0204022714, {0.236471021, 0.7145421497}},
      {0.1,
       0.527864045,
       0.0204022714,
       {0.02309674735, 0.0890786646, 0.1892726826, 0.3127288865, 0.4496785475, 0.5941622884,
        0.7455420096, 0.9094772373}},
      {0.10000000149011612,
       0.5278640398,
       0.02040227092,
       {0.01075181995, 0.04227383532, 0.09249981225, 0.1583969508, 0.2364710191, 0.3232967797,
        0.4159791624, 0.5124949738, 0.6119144589, 0.7145421476, 0.8220432817, 0.9376420536}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coefficients.size());
    const auto [k, q] = computeTransitionParam(c.transition);
    ExpectClose(k, c.k);
    ExpectClose(q, c.q);
    // Prefilled with -1, a value no reference holds, so an element left unwritten fails.
    std::vector<double> got(c.coefficients.size(), -1);
    ASSERT_TRUE(DesignCoefficientsTo(got, c.transition).has_value());
    for (size_t i = 0; i < got.size(); ++i) ExpectClose(got[i], c.coefficients[i]);
  }
}

TEST(Designer, ValidDesignsAreFiniteRisingAndInsideTheUnitInterval) {
  // From the narrowest transition the shifter is driven with to the widest valid one.
  for (double transition : {9.999999747378752e-6, 0.001, 0.1, 0.2, 0.4999}) {
    for (int n : {1, 7, 32}) {
      std::vector<double> d(static_cast<size_t>(n));
      ASSERT_TRUE(DesignCoefficientsTo(d, transition).has_value());
      for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(d[i] > 0 && d[i] < 1) << transition << " " << n << " " << i;
        if (i > 0) {
          EXPECT_GT(d[i], d[i - 1]);
        }
      }
    }
  }
  // The last coefficient of a long, narrow design lies very close to 1, where lost precision would
  // show most.
  std::vector<double> d(32);
  ASSERT_TRUE(DesignCoefficientsTo(d, 9.999999747378752e-6).has_value());
  EXPECT_NEAR(d[31], 0.99998351, 1e-8);
}

// The count sets the order (5 against 7 here) and so each angle, which is why a shorter design is
// not a prefix of a longer one.
TEST(Designer, DesignDependsOnTheCount) {
  std::vector<double> two(2), three(3);
  ASSERT_TRUE(DesignCoefficientsTo(two, 0.1).has_value());
  ASSERT_TRUE(DesignCoefficientsTo(three, 0.1).has_value());
  EXPECT_NE(two[0], three[0]);
  EXPECT_NE(two[1], three[1]);
}

TEST(Designer, InvalidParametersLeaveTheDestinationUntouched) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    size_t count;
    double transition;
    const char* want;
  };
  // The case with count 0 and NaN fixes the order of the checks: the count is reported first.
  const Case cases[] = {
      {0, 0.1, "hilbert: number of coefficients must be >= 1: 0"},
      {0, nan, "hilbert: number of coefficients must be >= 1: 0"},
      {4, 0, "hilbert: transition must be finite and in (0, 0.5): 0"},
      {4, 0.5, "hilbert: transition must be finite and in (0, 0.5): 0.5"},
      {4, -0.25, "hilbert: transition must be finite and in (0, 0.5): -0.25"},
      {4, nan, "hilbert: transition must be finite and in (0, 0.5): NaN"},
      {4, inf, "hilbert: transition must be finite and in (0, 0.5): +Inf"},
      {4, -inf, "hilbert: transition must be finite and in (0, 0.5): -Inf"},
  };
  for (const auto& c : cases) {
    std::vector<double> d(c.count, 7.0);
    auto got = DesignCoefficientsTo(d, c.transition);
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_EQ(got.error().Text(), c.want);
    for (double v : d) EXPECT_EQ(v, 7.0);
  }
  // A span cannot have a negative length, so this message is reached through the validator
  // directly.
  EXPECT_EQ(validateDesignParams(-3, 0.1).error().Text(),
            "hilbert: number of coefficients must be >= 1: -3");
}

}  // namespace
}  // namespace vexa::hilbert
