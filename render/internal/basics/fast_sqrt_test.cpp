/*
 * Compares the table-driven root with fixed values, with the floating-point root over the whole
 * 32-bit range, and checks both lookup tables against their formulas.
 */
#include "render/internal/basics/fast_sqrt.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace agg::basics {
namespace {

TEST(FastSqrtTest, KnownValues) {
  struct tc {
    uint32_t v, want;
  };
  // The largest input is cut to its top ten bits, 1023, and no shift remains, so the result is
  // 65504 and not 65535.
  const tc cases[] = {
      {0, 0}, {1, 1}, {4, 2}, {1023, 31}, {1024, 32}, {1000000, 999}, {0xFFFFFFFFu, 65504},
  };
  for (const tc& c : cases) EXPECT_EQ(FastSqrt(c.v), c.want) << c.v;
}

TEST(FastSqrtTest, CloseToTheTrueRootAndMonotonic) {
  uint32_t prev = 0;
  // The 64-bit counter lets v pass the 32-bit maximum and end the loop instead of wrapping.
  for (uint64_t v = 1; v <= 0xFFFFFFFFull; v = v * 3 / 2 + 1) {
    uint32_t got = FastSqrt(static_cast<uint32_t>(v));
    double want = std::sqrt(static_cast<double>(v));
    EXPECT_LE(got, want + 1e-9) << v;
    // Allows for the low bits dropped before the lookup, and for truncation of the result.
    EXPECT_GE(got, want * 0.995 - 1) << v;
    EXPECT_GE(got, prev) << v;
    prev = got;
  }
}

TEST(FastSqrtTest, Tables) {
  for (int i = 0; i < 1024; ++i) {
    EXPECT_EQ(gSqrtTable[i], static_cast<uint16_t>(std::lround(std::sqrt(i) * 2048))) << i;
  }
  EXPECT_EQ(gElderBitTable[0], 0);
  for (int i = 1; i < 256; ++i) EXPECT_EQ(1 << gElderBitTable[i], std::bit_floor(unsigned(i))) << i;
}

}  // namespace
}  // namespace agg::basics
