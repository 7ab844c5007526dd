/*
 * Checks the gradient table against expected colours at and around the stops, then stop lists that
 * need no blending, then the clamping and rounding of a single blend.
 */
#include "render/internal/agg2d/gradient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace agg::agg2d {
namespace {

TEST(BuildNStopGradient, KnobFaceStops) {
  const Color c0{104, 99, 85, 255}, c1{99, 94, 81, 255}, c2{74, 70, 58, 255}, c3{46, 42, 34, 255};
  const ColorStop stops[] = {{0, c0}, {0.22, c1}, {0.6, c2}, {1, c3}};
  GradientTable t{};
  buildNStopGradient(t, stops);
  EXPECT_EQ(t[0], c0);
  EXPECT_EQ(t[1], c0.Gradient(c1, (1 / 255.0) / 0.22));
  // The factor is (56 / 255) / 0.22, about 0.998, and times 255 plus 0.5 that is 255.04.
  EXPECT_EQ(t[56], c1);  // ik rounds up to 255 just below the stop
  EXPECT_EQ(t[57], c1.Gradient(c2, (57 / 255.0 - 0.22) / 0.38));
  // The factor is about 0.453, so the weight is 116 and red is 99 - 25 * 116 / 255, rounded to 88.
  EXPECT_EQ(t[100], (Color{88, 83, 71, 255}));
  EXPECT_EQ(t[153], c2);  // exactly on the stop: ik = 0
  EXPECT_EQ(t[154], c2.Gradient(c3, (154 / 255.0 - 0.6) / 0.4));
  EXPECT_EQ(t[255], c3);
  for (int i = 1; i < 256; ++i) EXPECT_LE(t[size_t(i)].R, t[size_t(i - 1)].R) << i;
}

TEST(BuildNStopGradient, DegenerateStopLists) {
  const Color red{255, 0, 0, 255}, blue{0, 0, 255, 255}, seed{1, 2, 3, 4};
  GradientTable t;
  t.fill(seed);
  buildNStopGradient(t, {});
  EXPECT_EQ(t[17], seed);

  // A lone stop fills the whole table; its position is not looked at.
  const ColorStop one[] = {{0.5, red}};
  buildNStopGradient(t, one);
  for (const Color& c : t) EXPECT_EQ(c, red);

  // The first stop sits at 1, which is at or past every table position, so its colour wins
  // throughout.
  const ColorStop descending[] = {{1, blue}, {0, red}};
  buildNStopGradient(t, descending);
  for (const Color& c : t) EXPECT_EQ(c, blue);
}

TEST(ColorGradient, FactorIsClampedAndRounded) {
  const Color a{0, 100, 200, 255}, b{255, 0, 100, 0};
  EXPECT_EQ(a.Gradient(b, 0), a);
  EXPECT_EQ(a.Gradient(b, 1), b);
  EXPECT_EQ(a.Gradient(b, -3), a);
  EXPECT_EQ(a.Gradient(b, 7), b);
  EXPECT_EQ(a.Gradient(b, std::nan("")), a);
  // The weight is 128 rather than 127, so alpha falls from 255 to 127 and red rises to 128.
  EXPECT_EQ(a.Gradient(b, 0.5), (Color{128, 50, 150, 127}));
}

}  // namespace
}  // namespace agg::agg2d
