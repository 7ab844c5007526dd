/*
 * Checks the affine transform by mapping points and comparing the results with hand-worked values.
 * The main concern is the order of composition, since the mutating calls act after the existing
 * transform except for Premultiply, which puts its argument first.
 */
#include "render/internal/transform/trans_affine.h"

#include <gtest/gtest.h>

namespace agg::transform {
namespace {

TEST(TransAffineTest, ScaleAppliesAfterTheExistingTransform) {
  TransAffine m;
  m.Translate(10, 0);
  m.Scale(2, 3);
  m.Scale(2, 1);  // scales accumulate
  double x = 1, y = 1;
  m.Transform(&x, &y);
  // Both x scales also act on the earlier shift: (1 + 10) * 2 * 2 = 44.
  EXPECT_EQ(x, 44);
  EXPECT_EQ(y, 3);
}

TEST(TransAffineTest, InvertUndoesTheTransform) {
  TransAffine m(2, 0.5, -0.25, 3, 7, -4);
  // Invert works in place, so a copy is inverted and m stays available for the forward mapping.
  TransAffine inv = m;
  inv.Invert();
  for (auto [px, py] : {std::pair{0.0, 0.0}, {1.5, -2.0}, {100.0, 37.0}}) {
    double x = px, y = py;
    m.Transform(&x, &y);
    inv.Transform(&x, &y);
    EXPECT_NEAR(x, px, 1e-12);
    EXPECT_NEAR(y, py, 1e-12);
    x = px;
    y = py;
    m.Transform(&x, &y);
    // InverseTransform solves from m itself, so this checks a second route that does not use
    // Invert.
    m.InverseTransform(&x, &y);
    EXPECT_NEAR(x, px, 1e-12);
    EXPECT_NEAR(y, py, 1e-12);
  }
  // An inverted translation maps a point to its offset from the centre.
  TransAffine t = TransAffine::Translation(20, 30);
  t.Invert();
  double x = 25, y = 28;
  t.Transform(&x, &y);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, -2);
}

TEST(TransAffineTest, MultiplyOrderAndQueries) {
  TransAffine m = TransAffine::Translation(1, 0);
  m.Multiply(TransAffine::Scaling(2, 2));  // translate first, then scale
  double x = 1, y = 0;
  m.Transform(&x, &y);
  // (1 + 1) * 2 = 4, while the reverse order below gives 1 * 2 + 1 = 3.
  EXPECT_EQ(x, 4);
  TransAffine p = TransAffine::Translation(1, 0);
  p.Premultiply(TransAffine::Scaling(2, 2));  // scale first, then translate
  x = 1;
  y = 0;
  p.Transform(&x, &y);
  EXPECT_EQ(x, 3);

  EXPECT_TRUE(TransAffine().IsIdentity());
  EXPECT_FALSE(m.IsIdentity());
  // (1, 1) maps to (2, 2), whose length over sqrt(2) is 2.
  EXPECT_DOUBLE_EQ(TransAffine::Scaling(2, 2).AverageScale(), 2);
  EXPECT_DOUBLE_EQ(TransAffine::Scaling(2, 3).Determinant(), 6);
  EXPECT_NEAR(TransAffine::Rotation(0.5).GetRotation(), 0.5, 1e-15);
  EXPECT_TRUE(TransAffine::Rotation(0.5).IsOrthogonal());
  EXPECT_FALSE(TransAffine::Scaling(0, 1).IsValid());
  double sx, sy;
  TransAffine r = TransAffine::Rotation(1.0);
  r.Scale(3, 3);
  // Turning does not change lengths, so the scale can still be read back.
  r.GetScale(&sx, &sy);
  EXPECT_NEAR(sx, 3, 1e-12);
  EXPECT_NEAR(sy, 3, 1e-12);
}

}  // namespace
}  // namespace agg::transform
