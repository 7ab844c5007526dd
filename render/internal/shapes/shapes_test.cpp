/*
 * Each test builds a shape, drains its vertex source into a vector and checks the commands and
 * coordinates that come out. The ellipse and rounded rectangle cases expect a closed outline with
 * one trailing end command, while the arc cases expect an open line with none. Extreme radii and
 * angles are there to check that generation always ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "render/internal/basics/vertex_test_util.h"
#include "render/internal/shapes/arc.h"
#include "render/internal/shapes/ellipse.h"
#include "render/internal/shapes/rounded_rect.h"

namespace agg::shapes {
namespace {

using namespace agg::basics;

TEST(EllipseTest, CornerCountFollowsTheRadius) {
  struct tc {
    double rx, ry;
    uint32_t corners;
  };
  // A zero radius still asks for two corners, which is the same lower limit the absurd radii are
  // held to below.
  const tc cases[] = {{21.6, 21.6, 29}, {1.9, 1.9, 9}, {5, 5, 14}, {22.5, 22.3, 30}, {0, 0, 2}};
  for (const tc& c : cases) {
    SCOPED_TRACE(c.rx);
    Ellipse e = NewEllipseWithParams(64, 64, c.rx, c.ry, 0, false);
    EXPECT_EQ(e.NumSteps(), c.corners);
    std::vector<vtx> out = drain(e);
    // The extra entry is the closing command, which carries no corner of its own.
    ASSERT_EQ(out.size(), c.corners + 1);
    EXPECT_EQ(out[0].cmd, PathCmdMoveTo);
    for (uint32_t i = 1; i < c.corners; ++i) EXPECT_EQ(out[i].cmd, PathCmdLineTo);
    EXPECT_EQ(out.back().cmd, 0x58u);
    for (uint32_t i = 0; i < c.corners; ++i) {
      // Corners are spaced evenly from angle 0, so corner i lies at i/corners of a full turn and
      // the starting point is not repeated at the end.
      double a = 2 * std::numbers::pi * i / c.corners;
      EXPECT_NEAR(out[i].x, 64 + std::cos(a) * c.rx, 1e-12);
      EXPECT_NEAR(out[i].y, 64 + std::sin(a) * c.ry, 1e-12);
    }
  }
}

TEST(EllipseTest, DirectionAndFixedSteps) {
  // Four fixed steps put the corners a quarter turn apart, so index 1 lies on the y axis and its
  // sign shows the direction.
  Ellipse ccw(0, 0, 10, 10, 4, false), cw(0, 0, 10, 10, 4, true);
  std::vector<vtx> a = drain(ccw), b = drain(cw);
  ASSERT_EQ(a.size(), 5u);
  ASSERT_EQ(b.size(), 5u);
  EXPECT_NEAR(a[1].y, 10, 1e-12);  // angle grows towards +y
  EXPECT_NEAR(b[1].y, -10, 1e-12);
  EXPECT_NEAR(a[0].x, 10, 1e-12);
  EXPECT_NEAR(b[0].x, 10, 1e-12);
  // A finer approximation scale gives more corners.
  Ellipse fine(0, 0, 10, 10);
  uint32_t coarse = fine.NumSteps();
  fine.SetApproximationScale(4);
  EXPECT_GT(fine.NumSteps(), coarse);
}

TEST(EllipseTest, AbsurdRadiiStayBounded) {
  // Converting a NaN or an out-of-range double to an integer is undefined in C++, so the step
  // count has to be bounded before any such conversion.
  for (double r : {1e17, 1e300, std::numeric_limits<double>::infinity(), std::nan("")}) {
    Ellipse e(0, 0, r, r);
    EXPECT_LE(e.NumSteps(), static_cast<uint32_t>(MaxStepsPerTurn)) << r;
    EXPECT_GE(e.NumSteps(), 2u) << r;
  }
}

TEST(ArcTest, QuarterArcsBothWays) {
  for (bool ccw : {true, false}) {
    SCOPED_TRACE(ccw);
    // The end angles swap with the direction, so both passes cover the same quarter turn instead
    // of one taking the long way round.
    double a1 = ccw ? 0 : std::numbers::pi / 2, a2 = ccw ? std::numbers::pi / 2 : 0;
    Arc arc(5, 5, 10, 10, a1, a2, ccw);
    std::vector<vtx> out = drain(arc);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0].cmd, PathCmdMoveTo);
    // An arc stays open: everything after the first vertex is a line and no end command follows.
    for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i].cmd, PathCmdLineTo);
    EXPECT_NEAR(out.front().x, 5 + 10 * std::cos(a1), 1e-12);
    EXPECT_NEAR(out.front().y, 5 + 10 * std::sin(a1), 1e-12);
    EXPECT_NEAR(out.back().x, 5 + 10 * std::cos(a2), 1e-12);
    EXPECT_NEAR(out.back().y, 5 + 10 * std::sin(a2), 1e-12);
    for (const vtx& v : out) EXPECT_NEAR(std::hypot(v.x - 5, v.y - 5), 10, 1e-12);
  }
  // Absurd radii and angles still end.
  Arc huge(0, 0, 1e17, 1e17, 0, std::numbers::pi / 2);
  // The sweep and radius are both finite here, so only the step limit keeps the vertex count down.
  EXPECT_LE(drain(huge).size(), static_cast<size_t>(MaxStepsPerTurn));
  Arc inf(0, 0, 1, 1, 0, std::numeric_limits<double>::infinity());
  EXPECT_LE(drain(inf).size(), 2u);
}

TEST(RoundedRectTest, NormalizeRadius) {
  struct tc {
    double w, h, r, want;
  };
  // The radius is cut to half the shorter side: 6x20 with radius 4 gives 6 / 2 = 3, and a 0x0 box
  // gives 0.
  const tc cases[] = {{105, 113, 4, 4}, {6, 20, 4, 3}, {20, 6, 4, 3}, {0, 0, 0, 0}};
  for (const tc& c : cases) {
    RoundedRect rr(8, 8, 8 + c.w, 8 + c.h, c.r);
    rr.NormalizeRadius();
    EXPECT_EQ(rr.Rx1(), c.want) << c.w << "x" << c.h;
    EXPECT_EQ(rr.Ry1(), c.want) << c.w << "x" << c.h;
  }
}

TEST(RoundedRectTest, OutlineRunsFromTopLeftClockwiseOnScreen) {
  // Corners given in reverse order are sorted.
  RoundedRect rr(113, 121, 8, 8, 4);
  rr.NormalizeRadius();
  std::vector<vtx> out = drain(rr);
  // Four corner arcs of at least two points each, plus the end command, make nine.
  ASSERT_GE(out.size(), 9u);
  EXPECT_EQ(out.front().cmd, PathCmdMoveTo);
  EXPECT_EQ(out.back().cmd, 0x58u);
  for (size_t i = 1; i + 1 < out.size(); ++i) EXPECT_EQ(out[i].cmd, PathCmdLineTo);
  EXPECT_NEAR(out.front().x, 8, 1e-12);
  EXPECT_NEAR(out.front().y, 12, 1e-12);
  // The bound leaves out the last entry, because the end command is not an outline point.
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    EXPECT_GE(out[i].x, 8 - 1e-12);
    EXPECT_LE(out[i].x, 113 + 1e-12);
    EXPECT_GE(out[i].y, 8 - 1e-12);
    EXPECT_LE(out[i].y, 121 + 1e-12);
  }
  // The last outline point ends the bottom-left arc at (8, 117).
  EXPECT_NEAR(out[out.size() - 2].x, 8, 1e-12);
  EXPECT_NEAR(out[out.size() - 2].y, 117, 1e-12);
}

TEST(RoundedRectTest, ZeroRadiusEmitsEachCornerTwice) {
  RoundedRect rr(0, 0, 10, 5, 0);
  rr.NormalizeRadius();
  std::vector<vtx> out = drain(rr);
  // Each corner arc collapses to its start and end at the same place, which gives 4 * 2 points
  // before the end command.
  const double want[][2] = {{0, 0}, {0, 0}, {10, 0}, {10, 0}, {10, 5}, {10, 5}, {0, 5}, {0, 5}};
  ASSERT_EQ(out.size(), 9u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(out[i].x, want[i][0], 1e-12) << i;
    EXPECT_NEAR(out[i].y, want[i][1], 1e-12) << i;
  }
  EXPECT_EQ(out[8].cmd, 0x58u);
}

}  // namespace
}  // namespace agg::shapes
