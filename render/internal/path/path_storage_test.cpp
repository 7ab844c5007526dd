/*
 * Checks the path store at its edges: reading past the end, closing without a vertex, refilling
 * after removal and indexing out of range. The path tests build a small path and read it back
 * through the adapter or directly, while the last test works on the bare storage. They fix the
 * rule that out-of-range reads give stop and out-of-range writes change nothing.
 */
#include "render/internal/path/path_storage.h"

#include <gtest/gtest.h>

namespace agg::path {
namespace {

using namespace agg::basics;

TEST(PathBaseTest, IteratesThenStops) {
  PathBase p;
  p.MoveTo(1, 2);
  p.LineTo(3, 4);
  p.EndPoly();
  PathStorageStlVertexSourceAdapter a(p);
  a.Rewind(0);
  double x = -1, y = -1;
  EXPECT_EQ(a.Vertex(&x, &y), PathCmdMoveTo);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(a.Vertex(&x, &y), PathCmdLineTo);
  EXPECT_EQ(a.Vertex(&x, &y), PathCmdEndPoly | PathFlagsClose);
  // Reading twice shows that stop repeats; presetting -1 shows that the coordinates really are
  // zeroed.
  for (int i = 0; i < 2; ++i) {
    x = y = -1;
    EXPECT_EQ(a.Vertex(&x, &y), PathCmdStop);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
  }
  a.Rewind(1);  // a path id is a start index
  EXPECT_EQ(a.Vertex(&x, &y), PathCmdLineTo);
  EXPECT_EQ(x, 3);
}

TEST(PathBaseTest, EndPolyOnlyAfterAVertex) {
  PathBase p;
  p.EndPoly();  // nothing to close
  EXPECT_EQ(p.TotalVertices(), 0u);
  p.MoveTo(0, 0);
  p.LineTo(1, 0);
  p.EndPoly();
  p.EndPoly();
  EXPECT_EQ(p.TotalVertices(), 3u);
  p.EndPoly(PathFlagsCW);  // still nothing after an end marker
  EXPECT_EQ(p.TotalVertices(), 3u);
  p.LineTo(2, 0);
  // The line-to made the last command a vertex again, so this call does append a marker, with both
  // flags in its byte.
  p.EndPoly(PathFlagsClose | PathFlagsCCW);
  EXPECT_EQ(p.LastCommand(), 0x58u);
}

TEST(PathBaseTest, RemoveAllRestartsReading) {
  PathBase p;
  p.MoveTo(0, 0);
  p.LineTo(1, 1);
  double x, y;
  p.Rewind(0);
  p.NextVertex(&x, &y);
  p.NextVertex(&x, &y);
  // Two reads left the position at 2; if it survived, the single new vertex would be skipped and
  // stop returned.
  p.RemoveAll();
  EXPECT_EQ(p.TotalVertices(), 0u);
  p.MoveTo(5, 6);
  EXPECT_EQ(p.NextVertex(&x, &y), PathCmdMoveTo);
  EXPECT_EQ(x, 5);
}

TEST(VertexStlStorageTest, QueriesOutOfRange) {
  VertexStlStorage s;
  double x = -1, y = -1;
  EXPECT_EQ(s.LastVertex(&x, &y), PathCmdStop);
  EXPECT_EQ(s.PrevVertex(&x, &y), PathCmdStop);
  EXPECT_EQ(s.LastCommand(), PathCmdStop);
  EXPECT_EQ(s.LastX(), 0);
  s.AddVertex(1, 2, PathCmdMoveTo);
  // A single vertex has no predecessor, although LastVertex now succeeds.
  EXPECT_EQ(s.PrevVertex(&x, &y), PathCmdStop);
  EXPECT_EQ(s.LastVertex(&x, &y), PathCmdMoveTo);
  EXPECT_EQ(s.LastY(), 2);
  EXPECT_EQ(s.Vertex(1, &x, &y), PathCmdStop);
  EXPECT_EQ(s.Command(7), PathCmdStop);
  s.ModifyVertex(5, 9, 9);
  s.ModifyCommand(5, PathCmdLineTo);
  s.ModifyVertexAndCommand(5, 9, 9, PathCmdLineTo);
  // Index 0 exists but 5 does not, so the swap must leave vertex 0 alone.
  s.SwapVertices(0, 5);
  EXPECT_EQ(s.TotalVertices(), 1u);
  EXPECT_EQ(s.Vertex(0, &x, &y), PathCmdMoveTo);
  EXPECT_EQ(x, 1);
  s.AddVertex(3, 4, PathCmdLineTo);
  s.SwapVertices(0, 1);
  EXPECT_EQ(s.Vertex(0, &x, &y), PathCmdLineTo);
  EXPECT_EQ(x, 3);
}

}  // namespace
}  // namespace agg::path
