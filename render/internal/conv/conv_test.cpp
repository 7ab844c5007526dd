/*
 * Runs the converters as connected pipelines over real paths and shapes, and checks the vertices
 * that come out at the end. Each test builds a source, stacks converters on it and drains the last
 * one, which pulls vertices through the stages before it. Because drain rewinds first, a pipeline
 * can be read again after its path or settings have changed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/internal/basics/vertex_test_util.h"
#include "render/internal/conv/conv_curve.h"
#include "render/internal/conv/conv_stroke.h"
#include "render/internal/conv/conv_transform.h"
#include "render/internal/path/path_storage.h"
#include "render/internal/shapes/ellipse.h"

namespace agg::conv {
namespace {

using namespace agg::basics;

// Compares the whole command including flags, so polygon ends of opposite direction are counted
// apart.
size_t count(const std::vector<vtx>& v, PathCommand cmd) {
  size_t n = 0;
  for (const vtx& e : v) n += e.cmd == cmd;
  return n;
}

// The chain the drawing context builds: path -> adapter -> curves -> stroke.
struct chain {
  // Order matters: each stage is built from the one above it, and the converters keep pointers to
  // their sources. A copied chain would still read from the original's members.
  path::PathBase path;
  path::PathStorageStlVertexSourceAdapter adapter{path};
  ConvCurve<path::PathStorageStlVertexSourceAdapter> curve = NewConvCurve(adapter);
  ConvStroke<decltype(curve)> stroke = NewConvStroke(curve);
  transform::TransAffine mtx;
};

TEST(ConvTest, StrokedLineThroughTheTransform) {
  chain c;
  c.stroke.SetWidth(2);
  c.stroke.SetLineCap(RoundCap);
  c.stroke.SetLineJoin(RoundJoin);
  EXPECT_EQ(c.stroke.Width(), 2.0);
  c.path.MoveTo(0, 0);
  c.path.LineTo(10, 0);
  c.mtx.Scale(2, 2);
  ConvTransform<decltype(c.stroke)> t(c.stroke, c.mtx);
  std::vector<vtx> out = drain(t);
  // Two round caps of 5 points each plus the end marker. Stroking after scaling would mean radius
  // 2 and 6 points per cap, 13 in all.
  ASSERT_EQ(out.size(), 11u);  // the stroke is computed in world units
  // End-of-polygon (0x08) with the close (0x40) and clockwise (0x20) flags.
  EXPECT_EQ(out.back().cmd, 0x68u);
  EXPECT_NEAR(out[0].y, 2, 1e-12);
  // The second cap starts at index 5, so index 7 is its middle: (10 + 1) * 2 = 22.
  EXPECT_NEAR(out[7].x, 22, 1e-12);  // tip of the end cap

  // Only vertices are transformed; an end marker keeps its coordinates.
  c.path.EndPoly();
  transform::TransAffine shift = transform::TransAffine::Translation(5, 5);
  ConvTransform<path::PathStorageStlVertexSourceAdapter> p(c.adapter, shift);
  std::vector<vtx> raw = drain(p);
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[1].x, 15);
  EXPECT_EQ(raw[2].cmd, PathCmdEndPoly | PathFlagsClose);
  EXPECT_EQ(raw[2].x, 0);
}

TEST(ConvTest, EachSubPathIsStrokedOnItsOwn) {
  chain c;
  c.stroke.SetWidth(2);
  c.path.MoveTo(0, 0);
  c.path.LineTo(10, 0);
  c.path.MoveTo(0, 20);
  c.path.LineTo(10, 20);
  c.path.LineTo(10, 30);
  c.path.MoveTo(50, 50);  // a lone move-to draws nothing
  c.path.MoveTo(0, 40);
  c.path.LineTo(10, 40);
  c.path.LineTo(10, 50);
  c.path.EndPoly();
  std::vector<vtx> out = drain(c.stroke);
  // The open lines give one outline each and the closed triangle two, which run in opposite
  // directions. That makes three clockwise ends and one counter-clockwise (0x58).
  EXPECT_EQ(count(out, PathCmdMoveTo), 4u);  // two open lines, one closed triangle (two outlines)
  EXPECT_EQ(count(out, 0x68u), 3u);
  EXPECT_EQ(count(out, 0x58u), 1u);
  // A dot or cap drawn for the lone move-to would fall inside this box around (50,50).
  for (const vtx& v : out) EXPECT_FALSE(v.x > 45 && v.y > 45 && v.y < 55 && v.x < 55);
  // The same output again after a rewind.
  std::vector<vtx> again = drain(c.stroke);
  ASSERT_EQ(again.size(), out.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(again[i].x, out[i].x);
}

TEST(ConvTest, CurvesBecomeLinesAndLinesPass) {
  chain c;
  c.path.MoveTo(0, 0);
  c.path.LineTo(10, 0);
  c.path.Curve3(20, 20, 30, 0);  // starts at the last vertex, (10, 0)
  c.path.Curve4(40, 20, 50, -20, 60, 0);
  c.path.EndPoly();
  std::vector<vtx> out = drain(c.curve);
  ASSERT_GE(out.size(), 8u);
  EXPECT_EQ(out[0].cmd, PathCmdMoveTo);
  EXPECT_EQ(out[1].x, 10);
  for (size_t i = 1; i + 1 < out.size(); ++i) {
    EXPECT_EQ(out[i].cmd, PathCmdLineTo) << i;
    EXPECT_GE(out[i].x, out[i - 1].x) << i;  // runs left to right, no jump back to 0
    // The quadratic peaks at half its control height, 20 / 2 = 10, and the cubic stays below 6.
    EXPECT_LE(std::fabs(out[i].y), 10.0) << i;
  }
  EXPECT_EQ(out.back().cmd, PathCmdEndPoly | PathFlagsClose);
  EXPECT_EQ(out[out.size() - 2].x, 60);
  EXPECT_EQ(out[out.size() - 2].y, 0);
  // Finer approximation, more points.
  c.curve.SetApproximationScale(8);
  EXPECT_GT(drain(c.curve).size(), out.size());
}

TEST(ConvTest, EllipseCornersDoNotDependOnTheTransform) {
  for (double scale : {1.0, 3.0, 0.25}) {
    SCOPED_TRACE(scale);
    // A full turn divided by the step from RoundStepAngle is about 29.3 for radius 21.6 and 8.9
    // for 1.9, in line with the 29 and 9 corners expected at every scale.
    for (auto [r, corners] : {std::pair{21.6, 29u}, {1.9, 9u}}) {
      shapes::Ellipse e = shapes::NewEllipseWithParams(64, 64, r, r, 0, false);
      transform::TransAffine m;
      m.Scale(scale, scale);
      ConvTransform<shapes::Ellipse> t(e, m);
      std::vector<vtx> out = drain(t);
      // One more than the corners, for the end marker.
      ASSERT_EQ(out.size(), corners + 1);
      EXPECT_NEAR(out[0].x, (64 + r) * scale, 1e-9);
      EXPECT_NEAR(out[0].y, 64 * scale, 1e-9);
    }
  }
}

}  // namespace
}  // namespace agg::conv
