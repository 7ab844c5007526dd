/*
 * Feeds cells and spans to a ScanlineU8 the way a sweep would and inspects the spans that result.
 * The tests cover merging of contiguous pixels, growth of the span array, and the cutting of input
 * outside the columns given to Reset.
 */
#include "render/internal/scanline/scanline_u8.h"

#include <gtest/gtest.h>

#include <vector>

namespace agg::scanline {
namespace {

static_assert(Scanline<ScanlineU8>);

// Flattens each span to {X, Len, cover, cover, ...} so a whole row can be compared at once. It
// reads one cover per pixel, which fits the positive lengths ScanlineU8 produces.
std::vector<std::vector<int>> spansOf(const ScanlineU8& sl) {
  std::vector<std::vector<int>> out;
  for (const Span& s : sl.Spans()) {
    std::vector<int> v{s.X, s.Len};
    for (int i = 0; i < s.Len; ++i) v.push_back(s.Covers[i]);
    out.push_back(v);
  }
  return out;
}

TEST(ScanlineU8, AdjacentCellsMergeAndGapsSplit) {
  ScanlineU8 sl;
  sl.Reset(10, 30);
  sl.AddCell(12, 7);
  sl.AddCell(13, 8);
  sl.AddSpan(14, 3, 255);
  sl.AddCell(18, 9);  // one-pixel gap at 17
  sl.Finalize(5);
  EXPECT_EQ(sl.Y(), 5);
  EXPECT_EQ(spansOf(sl), (std::vector<std::vector<int>>{{12, 5, 7, 8, 255, 255, 255}, {18, 1, 9}}));
  ScanlineU8::Iterator it = sl.BeginIterator();
  EXPECT_EQ(it.GetSpan().X, 12);
  ASSERT_TRUE(it.Next());
  EXPECT_EQ(it.GetSpan().X, 18);
  EXPECT_FALSE(it.Next());
}

TEST(ScanlineU8, ManySpansInOneRow) {
  ScanlineU8 sl;
  sl.Reset(0, 200);
  // Every second column is skipped, so no cell merges. The 100 spans outgrow the 16 entries made
  // by Reset, and the earlier ones must survive the resizing.
  for (int x = 0; x < 200; x += 2) sl.AddCell(x, unsigned(x));
  ASSERT_EQ(sl.NumSpans(), 100);
  for (int i = 0; i < 100; ++i) {
    const Span& s = sl.Spans()[size_t(i)];
    EXPECT_EQ(s.X, 2 * i);
    EXPECT_EQ(s.Len, 1);
    EXPECT_EQ(s.Covers[0], 2 * i);
  }
}

TEST(ScanlineU8, ColumnsOutsideTheRangeAreDropped) {
  ScanlineU8 sl;
  sl.Reset(10, 13);  // columns 10..14 exist (one spare)
  sl.AddCell(9, 1);
  sl.AddSpan(5, 5, 2);    // ends at 9: nothing left
  sl.AddSpan(8, 4, 3);    // 10..11 survive
  sl.AddSpan(13, 10, 4);  // 13..14 survive
  sl.AddCell(15, 5);
  EXPECT_EQ(spansOf(sl), (std::vector<std::vector<int>>{{10, 2, 3, 3}, {13, 2, 4, 4}}));
  sl.ResetSpans();
  EXPECT_EQ(sl.NumSpans(), 0);
}

}  // namespace
}  // namespace agg::scanline
