/*
 * Checks the public fill for clamping and ignored requests, then compares the routines picked for
 * several feature sets with the portable one byte by byte. The last test walks the selection order
 * by switching on one level after another.
 */
#include "render/internal/simd/simd.h"

#include <gtest/gtest.h>

#include <vector>

namespace agg::simd {
namespace {

TEST(FillRGBA, FillsOnlyWholePixelsThatFit) {
  std::vector<uint8_t> dst(10, 0xEE);
  FillRGBA(dst, 1, 2, 3, 4, 5);
  // Ten bytes hold two whole pixels, so the request for five is cut to two and the odd bytes keep
  // their value.
  EXPECT_EQ(dst, (std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4, 0xEE, 0xEE}));
}

TEST(FillRGBA, IgnoresEmptyRequests) {
  std::vector<uint8_t> dst(3, 0xEE);
  FillRGBA(dst, 1, 2, 3, 4, 1);
  FillRGBA(std::span<uint8_t>(dst).first(0), 1, 2, 3, 4, 1);
  std::vector<uint8_t> big(8, 0xEE);
  FillRGBA(big, 1, 2, 3, 4, 0);
  FillRGBA(big, 1, 2, 3, 4, -1);
  EXPECT_EQ(dst, std::vector<uint8_t>(3, 0xEE));
  EXPECT_EQ(big, std::vector<uint8_t>(8, 0xEE));
}

TEST(FillRGBA, EveryImplementationWritesTheSameBytes) {
  Features generic;
  generic.ForceGeneric = true;
  std::vector<Features> levels{generic, DetectFeatures()};
  Features sse2;
  sse2.HasSSE2 = true;
  levels.push_back(sse2);
  // The counts fall on and around the 4 and 8 pixel register widths, so both the wide loops and
  // the single-pixel tails run.
  for (int count : {1, 3, 4, 7, 8, 9, 31, 33, 1000}) {
    // The 8 spare bytes stay zero in both buffers unless a routine writes past its count.
    std::vector<uint8_t> want(size_t(count) * 4 + 8, 0);
    selectImplementation(generic).fillRGBA(want.data(), 0x04030201u, count);
    for (const Features& f : levels) {
      implementation impl = selectImplementation(f);
      std::vector<uint8_t> got(want.size(), 0);
      impl.fillRGBA(got.data(), 0x04030201u, count);
      EXPECT_EQ(got, want) << impl.name << " count " << count;
    }
  }
}

TEST(SelectImplementation, FollowsTheFeatureTable) {
  Features f;
  EXPECT_EQ(selectImplementation(f).name, "generic");
  f.HasSSE2 = true;
  EXPECT_EQ(selectImplementation(f).name, "sse2");
  // Flags add up on the same object, so each step also shows that the higher level wins over those
  // already set.
  f.HasSSSE3 = f.HasSSE41 = true;
  EXPECT_EQ(selectImplementation(f).name, "sse41");
  f.HasAVX2 = true;
  EXPECT_EQ(selectImplementation(f).name, "avx2");
  f.ForceGeneric = true;
  EXPECT_EQ(selectImplementation(f).name, "generic");
  EXPECT_EQ(ImplementationName(), selectImplementation(DetectFeatures()).name);
}

}  // namespace
}  // namespace agg::simd
