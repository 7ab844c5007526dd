/*
 * Checks the outline that a stroke generator makes from a polyline, by the commands and
 * coordinates it emits. Most cases build the generator with polyline and read it out with drain,
 * so the expected sizes count the command that ends each polygon as well as its points. The
 * geometric cases use a width of 2, which puts the outline 1 unit from the path and keeps the
 * expected corners at whole numbers.
 */
#include "render/internal/basics/vertex_test_util.h"
#include "render/internal/vcgen/vcgen_stroke.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace agg::vcgen {
namespace {

using namespace agg::basics;

VCGenStroke polyline(std::initializer_list<Point> pts, double width, LineCap cap, LineJoin join,
                     bool close = false) {
  VCGenStroke s;
  s.SetWidth(width);
  s.SetLineCap(cap);
  s.SetLineJoin(join);
  bool first = true;
  for (const Point& p : pts) {
    s.AddVertex(p.X, p.Y, first ? PathCmdMoveTo : PathCmdLineTo);
    first = false;
  }
  // The end command carries a flag, not a point, so its 0, 0 is filler. Taken as a point, it would
  // turn the closed single point case into a line from 3, 3 to 0, 0.
  if (close) s.AddVertex(0, 0, PathCmdEndPoly | PathFlagsClose);
  return s;
}

TEST(VCGenStrokeTest, RoundCappedSegmentIsOnePolygonOfTenPoints) {
  VCGenStroke s = polyline({{0, 0}, {10, 0}}, 2, RoundCap, RoundJoin);
  std::vector<vtx> out = drain(s);
  ASSERT_EQ(out.size(), 11u);
  EXPECT_EQ(out[0].cmd, PathCmdMoveTo);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(out[i].cmd, PathCmdLineTo) << i;
  EXPECT_EQ(out[10].cmd, 0x68u);
  // Start cap: side point, three around the back, other side point; then the end cap.
  const Point want[] = {{0, 1}, {0, -1}, {10, -1}, {11, 0}, {10, 1}};
  // Indexes 0 and 4 are the sides of the start cap, 5 and 9 those of the end cap, and 7 is the
  // middle of the end arc, at x = 10 + 1.
  const int at[] = {0, 4, 5, 7, 9};
  for (int k = 0; k < 5; ++k) {
    EXPECT_NEAR(out[at[k]].x, want[k].X, 1e-12) << at[k];
    EXPECT_NEAR(out[at[k]].y, want[k].Y, 1e-12) << at[k];
  }
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(std::hypot(out[i].x, out[i].y), 1, 1e-12);
  for (int i = 5; i < 10; ++i) EXPECT_NEAR(std::hypot(out[i].x - 10, out[i].y), 1, 1e-12);
}

TEST(VCGenStrokeTest, ClosedSquareGivesOuterAndInnerOutline) {
  // A mitred corner gives one vertex, so each outline is 4 points and an end command, 10 records
  // for the two. Half the width is 1: outer corners lie at -1 and 11, inner ones at 1 and 9.
  VCGenStroke s = polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 2, ButtCap, MiterJoin, true);
  std::vector<vtx> out = drain(s);
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out[0].cmd, PathCmdMoveTo);
  EXPECT_EQ(out[4].cmd, 0x58u);
  EXPECT_EQ(out[5].cmd, PathCmdMoveTo);
  EXPECT_EQ(out[9].cmd, 0x68u);
  for (int i : {0, 1, 2, 3}) {
    EXPECT_TRUE(out[i].x == -1 || out[i].x == 11) << i;
    EXPECT_TRUE(out[i].y == -1 || out[i].y == 11) << i;
  }
  for (int i : {5, 6, 7, 8}) {
    EXPECT_TRUE(out[i].x == 1 || out[i].x == 9) << i;
    EXPECT_TRUE(out[i].y == 1 || out[i].y == 9) << i;
  }
}

TEST(VCGenStrokeTest, RepeatedPointsCountOnce) {
  VCGenStroke a = polyline({{0, 0}, {10, 0}, {10, 5}}, 2, ButtCap, MiterJoin);
  // The doubles sit at the start, middle and end. A segment of zero length has no direction, and
  // dividing by its length would give NaN.
  VCGenStroke b = polyline({{0, 0}, {0, 0}, {10, 0}, {10, 0}, {10, 5}, {10, 5}}, 2, ButtCap,
                           MiterJoin);
  std::vector<vtx> wa = drain(a), wb = drain(b);
  ASSERT_EQ(wa.size(), wb.size());
  for (size_t i = 0; i < wa.size(); ++i) {
    EXPECT_EQ(wa[i].x, wb[i].x) << i;
    EXPECT_EQ(wa[i].y, wb[i].y) << i;
    EXPECT_EQ(wa[i].cmd, wb[i].cmd) << i;
    EXPECT_FALSE(std::isnan(wb[i].x)) << i;
  }
}

TEST(VCGenStrokeTest, DegeneratePolylinesDrawNothing) {
  struct tc {
    const char* name;
    std::initializer_list<Point> pts;
    bool close;
    size_t want;
  };
  // Each list's backing array lives as long as cases because tc is an aggregate; with a
  // constructor taking the list, pts would dangle.
  const tc cases[] = {
      {"single point", {{3, 3}}, false, 0},
      {"one point twice", {{3, 3}, {3, 3}}, false, 0},
      {"closed single point", {{3, 3}, {3, 3}}, true, 0},
      // Two vertices cannot enclose anything: stroked as an open line.
      {"closed two points", {{0, 0}, {10, 0}}, true, 5},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    VCGenStroke s = polyline(c.pts, 2, ButtCap, MiterJoin, c.close);
    std::vector<vtx> out = drain(s);
    EXPECT_EQ(out.size(), c.want);
    if (!out.empty()) {
      EXPECT_EQ(out.back().cmd, 0x68u);
    }
  }
}

TEST(VCGenStrokeTest, MoveToReplacesTheStartAndRewindRepeats) {
  VCGenStroke s;
  s.SetWidth(2);
  s.AddVertex(0, 0, PathCmdMoveTo);
  // Had the first move been kept as a point, the outline would start at x = 0, not 5.
  s.AddVertex(5, 0, PathCmdMoveTo);
  s.AddVertex(10, 0, PathCmdLineTo);
  std::vector<vtx> first = drain(s);
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[0].x, 5);
  // Reading the outline must not use up the path.
  std::vector<vtx> again = drain(s);
  ASSERT_EQ(again.size(), first.size());
  EXPECT_EQ(again[2].x, first[2].x);

  s.RemoveAll();
  EXPECT_TRUE(drain(s).empty());
}

TEST(VCGenStrokeTest, SettingsReachTheStroker) {
  VCGenStroke s = NewVCGenStroke();
  EXPECT_EQ(s.Width(), 1.0);
  EXPECT_EQ(s.GetLineCap(), ButtCap);
  EXPECT_EQ(s.GetLineJoin(), MiterJoin);
  EXPECT_EQ(s.GetInnerJoin(), InnerMiter);
  s.SetWidth(3);
  EXPECT_EQ(s.Width(), 3.0);
}

}  // namespace
}  // namespace agg::vcgen
