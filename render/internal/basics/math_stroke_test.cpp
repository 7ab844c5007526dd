/*
 * Checks the vertices that MathStroke writes for line caps and joins, mostly against coordinates
 * worked out by hand. The cap and join tests configure a MathStroke, let CalcCap or CalcJoin fill
 * a recording consumer, then inspect what was recorded. Exact point lists cover the simple shapes;
 * round and over-limit joins are held to distances from the corner instead, so that they don't
 * depend on the number of steps. The last tests cover extreme widths and the line intersection
 * helper.
 */
#include "render/internal/basics/math_stroke.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace agg::basics {
namespace {

struct points {
  std::vector<Point> v;
  void RemoveAll() { v.clear(); }
  void Add(const Point& p) { v.push_back(p); }
};

// Dist stays 0 because CalcCap and CalcJoin are given the segment lengths as separate arguments.
VertexDist vd(double x, double y) { return VertexDist{x, y, 0}; }

// Takes the full width, while the expected coordinates use half of it: a width of 2 puts the
// outline 1 away from the line.
MathStroke stroke(double width, LineCap cap, LineJoin join) {
  MathStroke s;
  s.SetWidth(width);
  s.SetLineCap(cap);
  s.SetLineJoin(join);
  return s;
}

TEST(MathStrokeTest, CapsOfAHorizontalSegment) {
  // Segment (0,0) -> (10,0), half-width 1; the cap sits at (0,0).
  struct tc {
    LineCap cap;
    std::vector<Point> want;
  };
  // Sine and cosine of 45 degrees, about 0.7071: the round cap's five points divide its half
  // circle into four equal steps.
  const double h = std::sqrt(0.5);
  const tc cases[] = {
      {ButtCap, {{0, 1}, {0, -1}}},
      {SquareCap, {{-1, 1}, {-1, -1}}},
      {RoundCap, {{0, 1}, {-h, h}, {-1, 0}, {-h, -h}, {0, -1}}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.cap);
    MathStroke s = stroke(2, c.cap, MiterJoin);
    points out;
    out.Add({99, 99});  // the consumer is cleared first
    s.CalcCap(out, vd(0, 0), vd(10, 0), 10);
    // Has to be an ASSERT, because the loop below indexes out.v by the expected size and would
    // read past the end of a shorter result.
    ASSERT_EQ(out.v.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_NEAR(out.v[i].X, c.want[i].X, 1e-12) << i;
      EXPECT_NEAR(out.v[i].Y, c.want[i].Y, 1e-12) << i;
    }
  }
}

TEST(MathStrokeTest, RoundCapStepsFollowWidthAndScale) {
  // More segments for wider strokes and for finer approximation.
  auto count = [](double width, double scale) {
    MathStroke s = stroke(width, RoundCap, RoundJoin);
    s.SetApproximationScale(scale);
    points out;
    s.CalcCap(out, vd(0, 0), vd(100, 0), 100);
    return out.v.size();
  };
  // For radius 1 and scale 1, RoundStepAngle gives about 0.952 rad. A half circle holds 3.3 such
  // steps, so RoundStepCount returns 3, and with the two end points that makes 5.
  EXPECT_EQ(count(2, 1), 5u);
  EXPECT_GT(count(20, 1), count(2, 1));
  EXPECT_GT(count(2, 10), count(2, 1));
  // The step depends on radius / (0.125 / scale + radius), and 1 / 1.0125 equals 10 / 10.125. Both
  // come to 9 intermediate points and 11 in total.
  EXPECT_EQ(count(2, 10), count(20, 1));  // only radius * scale matters
}

TEST(MathStrokeTest, Joins) {
  // Half-width 1. Right turn on screen: (0,0) -> (10,0) -> (10,10); its outer
  // side is above and right of the corner (10,0).
  struct tc {
    const char* name;
    LineJoin join;
    VertexDist p0, p1, p2;
    std::vector<Point> want;  // empty: only checked by the predicate below
    size_t minPoints;
  };
  // Each expected point comes from edges shifted by 1. In the miter case the edges y = -1 and x =
  // 11 cross at (11,-1); turning the other way, the second edge is x = 9, which gives (9,-1).
  // Straight on, the shifted edges lie on one line and have no single crossing, so the shifted
  // corner itself is expected.
  const tc cases[] = {
      {"miter", MiterJoin, vd(0, 0), vd(10, 0), vd(10, 10), {{11, -1}}, 1},
      {"bevel", BevelJoin, vd(0, 0), vd(10, 0), vd(10, 10), {{10, -1}, {11, 0}}, 2},
      {"inner corner takes the miter", RoundJoin, vd(0, 0), vd(10, 0), vd(10, -10), {{9, -1}}, 1},
      {"straight on, miter", MiterJoin, vd(0, 0), vd(5, 0), vd(10, 0), {{5, -1}}, 1},
      {"straight on, round makes no arc", RoundJoin, vd(0, 0), vd(5, 0), vd(10, 0), {{5, -1}}, 1},
      // Turning back: the miter is cut at the limit (4 half-widths beyond the corner).
      {"turn back, miter", MiterJoin, vd(0, 0), vd(10, 0), vd(0, 0), {{14, -1}, {14, 1}}, 2},
      {"turn back, miter revert", MiterJoinRevert, vd(0, 0), vd(10, 0), vd(0, 0),
       {{10, -1}, {10, 1}}, 2},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    MathStroke s = stroke(2, ButtCap, c.join);
    points out;
    double len1 = CalcDistance(c.p0.X, c.p0.Y, c.p1.X, c.p1.Y);
    double len2 = CalcDistance(c.p1.X, c.p1.Y, c.p2.X, c.p2.Y);
    s.CalcJoin(out, c.p0, c.p1, c.p2, len1, len2);
    ASSERT_EQ(out.v.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_NEAR(out.v[i].X, c.want[i].X, 1e-12) << i;
      EXPECT_NEAR(out.v[i].Y, c.want[i].Y, 1e-12) << i;
    }
  }
}

TEST(MathStrokeTest, RoundJoinsStayOnTheCircle) {
  struct tc {
    const char* name;
    VertexDist p2;
    // Catches an arc that runs the wrong way round: its points would still be at distance 1 from
    // the corner, but at x below 10.
    double minX;  // every arc point lies at x >= minX
  };
  const tc cases[] = {
      {"right angle", vd(10, 10), 10},
      {"turn back: a half circle beyond the corner", vd(0, 0), 10},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    MathStroke s = stroke(2, ButtCap, RoundJoin);
    points out;
    s.CalcJoin(out, vd(0, 0), vd(10, 0), c.p2, 10, CalcDistance(10, 0, c.p2.X, c.p2.Y));
    // A bevel's two points also lie on the circle, so only a third point proves that an arc was
    // made.
    ASSERT_GT(out.v.size(), 2u);
    EXPECT_NEAR(out.v.front().X, 10, 1e-12);
    EXPECT_NEAR(out.v.front().Y, -1, 1e-12);
    for (const Point& p : out.v) {
      EXPECT_NEAR(CalcDistance(10, 0, p.X, p.Y), 1, 1e-12);
      EXPECT_GE(p.X, c.minX - 1e-12);
    }
  }
}

TEST(MathStrokeTest, MiterBeyondTheLimitFallsBack) {
  // A sharp corner whose miter would reach far beyond 4 half-widths.
  VertexDist p0 = vd(0, 0), p1 = vd(10, 0), p2 = vd(0, 1);
  double len2 = CalcDistance(10, 0, 0, 1);
  for (LineJoin join : {MiterJoin, MiterJoinRevert, MiterJoinRound}) {
    SCOPED_TRACE(join);
    MathStroke s = stroke(2, ButtCap, join);
    points out;
    s.CalcJoin(out, p0, p1, p2, 10, len2);
    ASSERT_GE(out.v.size(), 2u);
    // Cut where the miter reaches 4 half-widths along the bisector.
    for (const Point& p : out.v) EXPECT_LE(CalcDistance(10, 0, p.X, p.Y), std::sqrt(17.0) + 1e-9);
    if (join == MiterJoinRound) {
      for (const Point& p : out.v) EXPECT_NEAR(CalcDistance(10, 0, p.X, p.Y), 1, 1e-12);
    }
  }
}

TEST(MathStrokeTest, AbsurdWidthsStayBounded) {
  // With 1e30 the step angle underflows to 0 and is raised to the minimum; with NaN,
  // RoundStepAngle returns pi. The bound adds 2 for the end points of the arc.
  for (double w : {1e30, std::nan("")}) {
    MathStroke s = stroke(w, RoundCap, RoundJoin);
    points out;
    s.CalcCap(out, vd(0, 0), vd(10, 0), 10);
    EXPECT_LE(out.v.size(), static_cast<size_t>(MaxStepsPerTurn) + 2);
    s.CalcJoin(out, vd(0, 0), vd(10, 0), vd(0, 0), 10, 10);
    EXPECT_LE(out.v.size(), static_cast<size_t>(MaxStepsPerTurn) + 2);
  }
}

TEST(CalcIntersectionTest, CrossingAndParallel) {
  double x = 0, y = 0;
  // The denominator is -200 and r is 0.5, halfway along the first diagonal.
  ASSERT_TRUE(CalcIntersection(0, 0, 10, 10, 0, 10, 10, 0, &x, &y));
  EXPECT_DOUBLE_EQ(x, 5);
  EXPECT_DOUBLE_EQ(y, 5);
  EXPECT_FALSE(CalcIntersection(0, 0, 10, 0, 0, 1, 10, 1, &x, &y));
}

}  // namespace
}  // namespace agg::basics
