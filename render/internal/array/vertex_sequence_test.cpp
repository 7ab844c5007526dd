/*
 * Exercises the merging vertex sequence and the block vector beneath it. The sequence cases add
 * vertices one by one, call Close to settle the tail, and then compare positions and distances;
 * the vector test follows one element's address while blocks are added, emptied and reused.
 */
#include "render/internal/array/vertex_sequence.h"

#include <gtest/gtest.h>

#include "render/internal/array/pod_bvector.h"

namespace agg::array {
namespace {

using basics::VertexDist;

VertexDist vd(double x, double y) { return VertexDist{x, y, 0}; }

TEST(VertexDistSequenceTest, MergesCoincidentVerticesAndMeasures) {
  struct tc {
    const char* name;
    std::vector<VertexDist> in;
    bool closed;
    std::vector<VertexDist> want;  // X, Y and Dist
  };
  // A vertex's Dist is the length to its successor, and the last one wraps to the first when
  // closed: from (3, 0) back to (0, 0) is 3. In the one-point case the surviving vertex was never
  // measured, so it keeps its initial 0.
  const tc cases[] = {
      {"distinct, open", {vd(0, 0), vd(3, 4), vd(3, 0)}, false, {{0, 0, 5}, {3, 4, 4}, {3, 0, 0}}},
      {"distinct, closed", {vd(0, 0), vd(3, 4), vd(3, 0)}, true, {{0, 0, 5}, {3, 4, 4}, {3, 0, 3}}},
      {"repeat in the middle", {vd(0, 0), vd(3, 4), vd(3, 4), vd(3, 0)}, false,
       {{0, 0, 5}, {3, 4, 4}, {3, 0, 0}}},
      // The later of two coincident vertices survives.
      {"repeat at the end", {vd(0, 0), vd(3, 4), vd(3, 4 + 1e-15)}, false,
       {{0, 0, 5}, {3, 4 + 1e-15, 0}}},
      {"closed, last equals first", {vd(0, 0), vd(3, 4), vd(3, 0), vd(0, 0)}, true,
       {{0, 0, 5}, {3, 4, 4}, {3, 0, 3}}},
      {"one point", {vd(1, 1), vd(1, 1), vd(1, 1)}, true, {{1, 1, 0}}},
      {"empty", {}, true, {}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    VertexDistSequence s;
    for (const VertexDist& v : c.in) s.Add(v);
    s.Close(c.closed);
    ASSERT_EQ(s.Size(), c.want.size());
    for (unsigned i = 0; i < s.Size(); ++i) {
      EXPECT_EQ(s[i].X, c.want[i].X) << i;
      EXPECT_EQ(s[i].Y, c.want[i].Y) << i;
      // The last vertex of an open sequence has no successor, so its Dist carries no meaning and
      // is not compared.
      if (i + 1 < s.Size() || c.closed) {
        EXPECT_DOUBLE_EQ(s[i].Dist, c.want[i].Dist) << i;
      }
    }
  }
}

TEST(VertexDistSequenceTest, ModifyLastReplacesTheLastVertex) {
  VertexDistSequence s;
  s.ModifyLast(vd(1, 1));  // on an empty sequence it adds
  s.Add(vd(2, 2));
  s.ModifyLast(vd(5, 5));
  // Close measures the final segment; Add only measures vertices that already have a successor.
  s.Close(false);
  ASSERT_EQ(s.Size(), 2u);
  EXPECT_EQ(s[1].X, 5);
}

TEST(PodBVectorTest, ElementsStayInPlaceAndBlocksAreKept) {
  PodBVector<int> v;
  v.Add(7);
  // Growing may move the list of block pointers but not the blocks, so this address must stay
  // valid.
  const int* first = &v[0];
  for (int i = 1; i < 200; ++i) v.Add(i);
  EXPECT_EQ(first, &v[0]);
  EXPECT_EQ(v[199], 199);
  // 200 elements fill three blocks of 64 and start a fourth.
  EXPECT_EQ(v.NumBlocks(), 4u);  // 64 per block
  v.RemoveAll();
  EXPECT_EQ(v.Size(), 0u);
  EXPECT_EQ(v.NumBlocks(), 4u);
  // The first Add after RemoveAll writes into the first kept block, hence the same address.
  v.Add(3);
  EXPECT_EQ(&v[0], first);
  v.RemoveLast();
  v.RemoveLast();  // harmless when empty
  EXPECT_EQ(v.Size(), 0u);
}

}  // namespace
}  // namespace agg::array
