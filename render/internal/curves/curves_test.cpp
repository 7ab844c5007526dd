/*
 * Checks flattened curves by geometry instead of stored point lists. One helper drains a curve
 * into a polyline while checking its command sequence, and another measures how far the exact
 * cubic strays from that polyline. The tests compare this distance with a bound that depends on
 * method and scale, and quadratics are measured through their equivalent cubic. Degenerate, NaN
 * and huge inputs are checked only for ending within a point limit.
 */
#include "render/internal/curves/curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace agg::curves {
namespace {

using basics::PathCommand;
using basics::Point;

template <class Curve>
std::vector<Point> flatten(Curve& c) {
  // An empty list means the next command must be the move-to; later ones must be line-to.
  std::vector<Point> out;
  c.Rewind(0);
  double x, y;
  for (PathCommand cmd; !basics::IsStop(cmd = c.Vertex(&x, &y));) {
    EXPECT_EQ(cmd, out.empty() ? basics::PathCmdMoveTo : basics::PathCmdLineTo);
    out.push_back({x, y});
    // Keeps a curve that fails to stop from hanging the test.
    if (out.size() > 1000000) break;
  }
  return out;
}

// Evaluates the cubic directly from its Bernstein weights, independent of the flatteners; p holds
// four x, y pairs.
Point cubicAt(const double* p, double t) {
  double u = 1 - t;
  double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return {a * p[0] + b * p[2] + c * p[4] + d * p[6], a * p[1] + b * p[3] + c * p[5] + d * p[7]};
}

// Largest distance from sampled curve points to the polyline.
double deviation(const std::vector<Point>& poly, const double* p) {
  double worst = 0;
  for (int i = 0; i <= 2000; ++i) {
    Point q = cubicAt(p, i / 2000.0);
    double best = 1e300;
    for (size_t k = 0; k + 1 < poly.size(); ++k) {
      double ax = poly[k].X, ay = poly[k].Y, bx = poly[k + 1].X, by = poly[k + 1].Y;
      double dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
      // Clamping to 0..1 measures to the segment, not its infinite line; a zero-length segment
      // falls back to its start point.
      double t = l2 > 0 ? std::clamp(((q.X - ax) * dx + (q.Y - ay) * dy) / l2, 0.0, 1.0) : 0;
      best = std::min(best, std::hypot(q.X - ax - t * dx, q.Y - ay - t * dy));
    }
    worst = std::max(worst, best);
  }
  return worst;
}

TEST(CurvesTest, CubicFollowsTheCurveAtTheScale) {
  const double p[8] = {0, 0, 30, 100, 70, -50, 100, 40};
  for (CurveApproximationMethod m : {CurveDiv, CurveInc}) {
    for (double scale : {1.0, 4.0}) {
      SCOPED_TRACE(testing::Message() << "method " << m << " scale " << scale);
      Curve4 c;
      c.SetApproximationMethod(m);
      c.SetApproximationScale(scale);
      c.Init(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
      std::vector<Point> poly = flatten(c);
      ASSERT_GE(poly.size(), 3u);
      EXPECT_EQ(poly.front().X, 0);
      EXPECT_EQ(poly.back().X, 100);
      EXPECT_EQ(poly.back().Y, 40);
      // Subdivision tests flatness, so it is held to its own tolerance plus rounding slack. The
      // incremental method picks steps by length alone and gets the looser bound.
      EXPECT_LE(deviation(poly, p), m == CurveDiv ? 0.125 / scale + 1e-9 : 1.0 / scale);
    }
  }
}

TEST(CurvesTest, QuadraticIsTheCubicWithRaisedDegree) {
  // A quadratic (P0, P1, P2) equals the cubic (P0, P0 + 2/3 (P1 - P0), P2 + 2/3 (P1 - P2), P2).
  const double q[6] = {0, 0, 50, 90, 100, 0};
  // For the first inner point, 2/3 of 50 is 100/3 and 2/3 of 90 is 60; the second mirrors it at x
  // = 200/3.
  const double p[8] = {0, 0, 100.0 / 3, 60, 200.0 / 3, 60, 100, 0};
  for (CurveApproximationMethod m : {CurveDiv, CurveInc}) {
    Curve3 c;
    c.SetApproximationMethod(m);
    c.Init(q[0], q[1], q[2], q[3], q[4], q[5]);
    std::vector<Point> poly = flatten(c);
    ASSERT_GE(poly.size(), 3u);
    EXPECT_EQ(poly.back().X, 100);
    EXPECT_LE(deviation(poly, p), m == CurveDiv ? 0.125 + 1e-9 : 1.0);
  }
}

TEST(CurvesTest, DegenerateCurvesEnd) {
  Curve4 c;
  c.Init(5, 5, 5, 5, 5, 5, 5, 5);
  EXPECT_EQ(flatten(c).size(), 2u);  // start and end
  double nan = std::nan("");
  c.Init(0, 0, nan, 1, 2, nan, 3, 3);
  // NaN fails the flatness comparison and ends the recursion. The limit leaves room above the
  // 65537 points that full recursion can produce.
  EXPECT_LE(flatten(c).size(), 70000u);
  c.Init(0, 0, 1e300, -1e300, -1e300, 1e300, 1, 1);
  EXPECT_LE(flatten(c).size(), 70000u);
  Curve3 q;
  q.Reset();
  EXPECT_TRUE(flatten(q).empty());
}

}  // namespace
}  // namespace agg::curves
