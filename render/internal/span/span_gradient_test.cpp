/*
 * Exercises the gradient generator through a translating transformer, then its parts: the integer
 * line interpolator, the span buffer and the radial distance. The gradient tests use a table whose
 * red channel equals the index, so a generated colour reveals which entry was chosen.
 */
#include "render/internal/span/span_gradient.h"

#include <gtest/gtest.h>

#include <vector>

#include "render/internal/span/span_allocator.h"

namespace agg::span {
namespace {

// shift maps a screen point to its offset from a centre.
struct shift {
  double cx, cy;
  void Transform(double* x, double* y) const {
    *x -= cx;
    *y -= cy;
  }
};

std::vector<RGBA8> rampTable() {
  std::vector<RGBA8> t(256);
  for (int i = 0; i < 256; ++i) t[size_t(i)] = {uint8_t(i), 0, 0, 255};
  return t;
}

TEST(SpanGradient, RadialIndexFollowsTheDistanceFromTheCentre) {
  const std::vector<RGBA8> lut = rampTable();
  // Generate samples at pixel centres, so the half offsets put pixel 10 of row 5 exactly on the
  // gradient centre.
  const shift centre{10.5, 5.5};
  SpanInterpolatorLinear<shift> interp(&centre);
  auto gen = NewRadialGradientFromLUT(&interp, lut, 0, 34);
  // Distances are kept in 1/16 pixel: 34 * 16 = 544.
  EXPECT_EQ(gen.D2(), 544);
  std::vector<RGBA8> colors(60);
  gen.Generate(colors.data(), 0, 5, 60);
  EXPECT_EQ(colors[10].R, 0);    // the centre
  // The index is 272 * 256 / 544 = 128.
  EXPECT_EQ(colors[27].R, 128);  // 17 pixels right: d = 272 of 544
  EXPECT_EQ(colors[44].R, 255);  // 34 pixels: the last entry
  EXPECT_EQ(colors[59].R, 255);
  for (int x = 11; x < 44; ++x) EXPECT_LE(colors[size_t(x - 1)].R, colors[size_t(x)].R) << x;

  std::vector<RGBA8> above(1);
  gen.Generate(above.data(), 10, 22, 1);  // 17 pixels below the centre
  EXPECT_EQ(above[0].R, 128);
}

TEST(SpanGradient, ZeroRadiusTakesTheLastEntryOffCentre) {
  const std::vector<RGBA8> lut = rampTable();
  const shift centre{3.5, 3.5};
  SpanInterpolatorLinear<shift> interp(&centre);
  // With d1 equal to d2 the range is raised to 1, which avoids a division by zero: distance 0
  // takes the first entry and anything from 1/16 pixel out takes the last.
  auto gen = NewRadialGradientFromLUT(&interp, lut, 0, 0);
  std::vector<RGBA8> colors(3);
  gen.Generate(colors.data(), 2, 3, 3);
  EXPECT_EQ(colors[0].R, 255);
  EXPECT_EQ(colors[1].R, 0);
  EXPECT_EQ(colors[2].R, 255);
}

TEST(Dda2LineInterpolator, ReachesTheEndInCountSteps) {
  // Covers rising, falling, negative, flat and single-step runs.
  const int cases[][3] = {{0, 10, 4}, {10, 0, 4},    {-7, 13, 3},
                          {5, 5, 6},  {0, 2560, 10}, {3, -1, 1}};
  for (const auto& c : cases) {
    Dda2LineInterpolator d;
    d.Init(c[0], c[1], c[2]);
    EXPECT_EQ(d.Y(), c[0]);
    int prev = d.Y();
    for (int i = 0; i < c[2]; ++i) {
      d.Inc();
      const int step = d.Y() - prev;
      // The division truncates, and the remainder is spread one unit at a time: 0 to 10 in 4 steps
      // moves 2, 3, 2, 3.
      const int lo = (c[1] - c[0]) / c[2];
      EXPECT_LE(std::abs(step - lo), 1) << c[0] << ".." << c[1];
      prev = d.Y();
    }
    EXPECT_EQ(d.Y(), c[1]) << c[0] << ".." << c[1] << " in " << c[2];
  }
}

TEST(SpanAllocator, GrowsToTwiceTheRequestAndClearsEntries) {
  SpanAllocator alloc(256);
  std::span<RGBA8> a = alloc.Allocate(10);
  EXPECT_EQ(alloc.Capacity(), 256u);
  a[3] = {1, 2, 3, 4};
  // 300 exceeds the capacity of 256, so the buffer is replaced by one of 600 and the earlier span
  // is no longer valid.
  a = alloc.Allocate(300);
  EXPECT_EQ(a.size(), 300u);
  EXPECT_EQ(alloc.Capacity(), 600u);
  a[3] = {1, 2, 3, 4};
  // This fits the existing buffer, so the entry written just above would show through if it were
  // not cleared.
  a = alloc.Allocate(5);
  EXPECT_EQ(a[3], RGBA8{});
}

TEST(GradientRadialTest, FarPointsSaturateInsteadOfWrapping) {
  // Subpixel units (16 per pixel): 5000 pixels out is past 2^16 units, where
  // the squared distance no longer fits 32 bits.
  // (volatile: the values stay out of constant folding.)
  volatile int far = 5000 * 16, near = 3 * 16;
  // 80000 squared is 6.4e9, above the 32-bit limit; the saturated sum has a root near 65535.
  EXPECT_GT(GradientRadial::Calculate(far, 0, 0), 65000);
  EXPECT_GT(GradientRadial::Calculate(-far, far, 0), 65000);
  // The sides are 48 and 64 units, a 3-4-5 triangle with a distance of 80.
  EXPECT_EQ(GradientRadial::Calculate(near, near * 4 / 3, 0), 5 * 16);
}

}  // namespace
}  // namespace agg::span
