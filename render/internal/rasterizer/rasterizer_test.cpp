/*
 * Tests the rasterizer from path input to the coverage of single pixels. The helpers feed polygons
 * in, sweep all scanlines and collect the result in a map from pixel to coverage, which the tests
 * compare with known values, with another drawing of the same shape, or with an area computed
 * independently by clipping. Pixels without coverage are absent from the map, so its size counts
 * the pixels drawn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "render/internal/rasterizer/rasterizer_scanline_aa.h"

namespace agg::rasterizer {
namespace {

using grid = std::map<std::pair<int, int>, int>;  // (x, y) -> coverage
using pts = std::vector<std::pair<double, double>>;

// Needs at least one point. It closes the contour itself, so the automatic close later finds
// nothing left to do.
void polygon(RasterizerScanlineAA& ras, const pts& p) {
  ras.MoveToD(p[0].first, p[0].second);
  for (size_t i = 1; i < p.size(); ++i) ras.LineToD(p[i].first, p[i].second);
  ras.ClosePolygon();
}

pts rect(double x1, double y1, double x2, double y2) {
  return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
}

grid sweep(RasterizerScanlineAA& ras, std::vector<std::vector<scanline::Span>>* rows = nullptr) {
  grid g;
  // Without stored cells there is nothing to sweep, and the empty grid stands for that.
  if (!ras.RewindScanlines()) return g;
  scanline::ScanlineU8 sl;
  sl.Reset(int(ras.MinX()), int(ras.MaxX()));
  while (ras.SweepScanline(sl)) {
    // The spans are copied because the same scanline object is refilled for each row.
    if (rows) rows->emplace_back(sl.Spans().begin(), sl.Spans().end());
    for (const scanline::Span& s : sl.Spans()) {
      for (int i = 0; i < s.Len; ++i) g[{s.X + i, sl.Y()}] = s.Covers[i];
    }
  }
  return g;
}

grid rasterize(const std::vector<pts>& polys, basics::FillingRule rule = basics::FillNonZero) {
  RasterizerScanlineAA ras;
  ras.FillingRule(rule);
  // All polygons go into one path before the sweep, so their windings add up where they overlap.
  for (const pts& p : polys) polygon(ras, p);
  return sweep(ras);
}

TEST(Rasterizer, AlignedSquareFillsExactlyItsPixelsInOneSpanPerRow) {
  RasterizerScanlineAA ras;
  ras.SetGamma([](double v) { return v * 0.5; });  // entry 255 becomes 127
  polygon(ras, rect(2, 3, 12, 13));
  std::vector<std::vector<scanline::Span>> rows;
  grid g = sweep(ras, &rows);
  ASSERT_EQ(rows.size(), 10u);
  for (const auto& row : rows) {
    // An edge on a pixel border leaves zero area in its cell, so the sweep emits no separate edge
    // pixel and the row is one run from 2 to 11. Row 13 is within the bounds but yields no span,
    // which leaves ten rows.
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0].X, 2);
    EXPECT_EQ(row[0].Len, 10);
  }
  EXPECT_EQ(g.size(), 100u);
  for (const auto& [xy, cover] : g) {
    EXPECT_GE(xy.first, 2);
    EXPECT_LT(xy.first, 12);
    EXPECT_GE(xy.second, 3);
    EXPECT_LT(xy.second, 13);
    EXPECT_EQ(cover, 127);
  }
}

TEST(Rasterizer, HalfPixelOffsetGivesHalfEdgesAndQuarterCorners) {
  grid g = rasterize({rect(2.5, 3.5, 12.5, 13.5)});
  EXPECT_EQ(g.size(), 121u);
  for (int y = 3; y <= 13; ++y) {
    for (int x = 2; x <= 12; ++x) {
      const bool edgeX = x == 2 || x == 12, edgeY = y == 3 || y == 13;
      // A quarter of 256 is 64 and a half is 128, while a full pixel gives 256 and is capped at
      // 255.
      const int want = edgeX && edgeY ? 64 : (edgeX || edgeY ? 128 : 255);
      EXPECT_EQ((g[{x, y}]), want) << x << "," << y;
    }
  }
}

TEST(Rasterizer, OverlapUnderNonZeroAndEvenOdd) {
  const std::vector<pts> same{rect(0, 0, 10, 10), rect(0, 0, 10, 10)};
  grid nz = rasterize(same, basics::FillNonZero);
  EXPECT_EQ(nz.size(), 100u);
  for (const auto& [xy, cover] : nz) EXPECT_EQ(cover, 255);
  // Two equal squares give a winding of 512. Even-odd masks that with 511, leaving 0, while
  // non-zero caps it at 255.
  EXPECT_TRUE(rasterize(same, basics::FillEvenOdd).empty());

  const std::vector<pts> shifted{rect(0, 0, 10, 10), rect(5, 0, 15, 10)};
  grid eo = rasterize(shifted, basics::FillEvenOdd);
  grid nz2 = rasterize(shifted, basics::FillNonZero);
  for (int x = 0; x < 15; ++x) {
    EXPECT_EQ((nz2[{x, 4}]), 255) << x;
    // count is used here because operator[] would insert a zero entry for each missing pixel.
    EXPECT_EQ(eo.count({x, 4}), (x >= 5 && x < 10) ? 0u : 1u) << x;
  }
}

TEST(Rasterizer, OrientationDoesNotMatter) {
  // All coordinates are quarter pixels, so each doubled area is a multiple of 64 * 64 * 2 = 8192.
  // The shift by 9 then loses nothing, and both directions must agree exactly.
  const pts cw{{2.25, 3.75}, {12.5, 3.75}, {12.5, 13.25}, {2.25, 13.25}};
  const pts ccw(cw.rbegin(), cw.rend());
  grid a = rasterize({cw});
  EXPECT_EQ(a.size(), 121u);
  EXPECT_EQ(a, rasterize({ccw}));

  // Elsewhere the two orientations differ at most by the rounding of the
  // coverage shift (negative areas round down before the absolute value).
  grid t1 = rasterize({{{1.3, 0.7}, {17.9, 4.2}, {9.1, 15.6}}});
  grid t2 = rasterize({{{9.1, 15.6}, {17.9, 4.2}, {1.3, 0.7}}});
  EXPECT_GT(t1.size(), 100u);
  // Both directions are checked: a pixel present in only one grid reads as 0 in the other and may
  // have a coverage of at most 1.
  for (const auto& [xy, cover] : t1) EXPECT_NEAR(cover, (t2[xy]), 1);
  for (const auto& [xy, cover] : t2) EXPECT_NEAR(cover, (t1[xy]), 1);
}

// exactCoverage is the area of polygon p inside pixel (x, y), by clipping p
// to the pixel square.
double exactCoverage(const pts& p, int x, int y) {
  pts poly = p;
  // Keeps the part of the polygon on one side of a line: points inside stay, and an edge that
  // changes sides adds its crossing point. The crossing formulas cannot divide by zero, because
  // the two ends of such an edge differ in the coordinate being tested.
  auto clip = [&poly](auto inside, auto cross) {
    pts out;
    for (size_t i = 0; i < poly.size(); ++i) {
      const auto a = poly[i], b = poly[(i + 1) % poly.size()];
      if (inside(a)) out.push_back(a);
      if (inside(a) != inside(b)) out.push_back(cross(a, b));
    }
    poly = out;
  };
  auto onX = [](double cx) {
    return [cx](std::pair<double, double> a, std::pair<double, double> b) {
      return std::make_pair(
          cx, a.second + (b.second - a.second) * (cx - a.first) / (b.first - a.first));
    };
  };
  auto onY = [](double cy) {
    return [cy](std::pair<double, double> a, std::pair<double, double> b) {
      return std::make_pair(a.first + (b.first - a.first) * (cy - a.second) / (b.second - a.second),
                            cy);
    };
  };
  // Each call replaces poly, so the four half-planes together cut out the pixel square. If nothing
  // is left, the later loops do not run.
  clip([x](auto a) { return a.first >= x; }, onX(x));
  clip([x](auto a) { return a.first <= x + 1; }, onX(x + 1));
  clip([y](auto a) { return a.second >= y; }, onY(y));
  clip([y](auto a) { return a.second <= y + 1; }, onY(y + 1));
  // The cross products sum to twice the signed area; the absolute value makes the direction of the
  // points irrelevant.
  double area = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const auto a = poly[i], b = poly[(i + 1) % poly.size()];
    area += a.first * b.second - b.first * a.second;
  }
  return std::abs(area) / 2;
}

TEST(Rasterizer, CoverageIsTheExactPixelArea) {
  // The fixed seed yields the same triangles on each run. The unsigned multiplication wraps, and
  // the top 16 bits give a value in [0, 1).
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 16) / 65536.0;
  };
  for (int round = 0; round < 20; ++round) {
    pts tri;  // vertices on the subpixel grid; row crossings still round to it
    for (int i = 0; i < 3; ++i)
      tri.push_back({std::round(next() * 30 * 256) / 256, std::round(next() * 30 * 256) / 256});
    grid g = rasterize({tri});
    // The triangles lie within 0 to 30, so the extra ring of pixels also catches coverage outside
    // them.
    for (int y = -1; y <= 31; ++y) {
      for (int x = -1; x <= 31; ++x) {
        // Scaled by 256 and capped at 255 to follow the rasterizer, where a half-covered pixel
        // gives 128.
        const double want = std::min(255.0, 256 * exactCoverage(tri, x, y));
        const auto it = g.find({x, y});
        const int got = it == g.end() ? 0 : it->second;
        ASSERT_NEAR(got, want, 2.5) << "round " << round << " pixel " << x << "," << y;
      }
    }
  }
}

TEST(Rasterizer, DegeneratePathsDrawNothing) {
  RasterizerScanlineAA ras;
  ras.MoveToD(5.5, 5.5);
  // The automatic close adds an edge of zero length, whose empty cell is not stored, so there is
  // nothing to sweep.
  EXPECT_FALSE(ras.RewindScanlines());

  ras.Reset();
  // Cells are stored in this case, and the test expects the opposite covers and areas of the two
  // passes to cancel.
  polygon(ras, {{1, 1}, {9.3, 7.7}, {1, 1}});  // traced there and back
  EXPECT_TRUE(sweep(ras).empty());
}

TEST(Rasterizer, OpenPolygonIsClosedAutomatically) {
  const pts tri{{0.5, 0.25}, {12.75, 3.5}, {4.0, 11.0}};
  RasterizerScanlineAA ras;
  ras.MoveToD(tri[0].first, tri[0].second);
  ras.LineToD(tri[1].first, tri[1].second);
  ras.LineToD(tri[2].first, tri[2].second);
  // No close call is made here; rewinding adds the missing edge because automatic closing is on by
  // default.
  grid open = sweep(ras);
  EXPECT_FALSE(open.empty());
  EXPECT_EQ(open, rasterize({tri}));
}

TEST(Rasterizer, AddVertexFollowsPathCommands) {
  RasterizerScanlineAA ras;
  // With automatic closing off, the left edge can come only from the flagged end-poly command
  // below, whose coordinates are not used.
  ras.AutoClose(false);
  ras.AddVertex(2, 3, basics::PathCmdMoveTo);
  ras.AddVertex(12, 3, basics::PathCmdLineTo);
  ras.AddVertex(12, 13, basics::PathCmdCurve3);  // flattened curves arrive as vertices
  ras.AddVertex(2, 13, basics::PathCmdLineTo);
  ras.AddVertex(0, 0, basics::PathCmdEndPoly);  // no close flag: ignored
  ras.AddVertex(0, 0, basics::PathCmdEndPoly | basics::PathFlagsClose);
  EXPECT_EQ(sweep(ras), rasterize({rect(2, 3, 12, 13)}));
}

TEST(Rasterizer, LongEdgesRenderAsTheirHalves) {
  // The edge from (0, 0) to (20000, 10) is longer than the split limit.
  grid whole = rasterize({{{0, 0}, {20000, 10}, {0, 10}}});
  // 20000 pixels are 5,120,000 subpixels, above the limit of 4,194,304. The split falls at (10000,
  // 5), the extra vertex used here, and the halves of 2,560,000 are not split again.
  grid halves = rasterize({{{0, 0}, {10000, 5}, {20000, 10}, {0, 10}}});
  EXPECT_EQ(whole, halves);
  EXPECT_NEAR((whole[{9000, 4}]), 128, 1);  // the edge halves this pixel
}

TEST(Rasterizer, GeometryFarOutsideIsStillRasterized) {
  grid g = rasterize({rect(-5000, -7000, -4990, -6990)});
  EXPECT_EQ(g.size(), 100u);
  // The map orders by x, then y, so its first key is the top left pixel. Negative coordinates have
  // to keep their pixel numbers through the shift.
  EXPECT_EQ(g.begin()->first, std::make_pair(-5000, -7000));
}

TEST(Rasterizer, ThresholdGammaFillsEveryTouchedPixel) {
  RasterizerScanlineAA ras;
  // Even the corner coverage of 64 becomes 255, while 0 stays 0, so the number of pixels remains
  // 121.
  ras.SetGamma([](double v) { return v > 0 ? 1.0 : 0.0; });
  polygon(ras, rect(2.5, 3.5, 12.5, 13.5));
  grid g = sweep(ras);
  EXPECT_EQ(g.size(), 121u);
  for (const auto& [xy, cover] : g) EXPECT_EQ(cover, 255);
}

TEST(Rasterizer, ReusedAfterSweepingStartsAFreshPath) {
  RasterizerScanlineAA ras;
  polygon(ras, rect(0, 0, 4, 4));
  EXPECT_EQ(sweep(ras).size(), 16u);
  polygon(ras, rect(10, 10, 12, 12));  // the move-to resets the sorted store
  grid g = sweep(ras);
  EXPECT_EQ(g.size(), 4u);
  // Cells left over from the first square would add pixels starting at (0, 0).
  EXPECT_EQ(g.begin()->first, std::make_pair(10, 10));
}

}  // namespace
}  // namespace agg::rasterizer
