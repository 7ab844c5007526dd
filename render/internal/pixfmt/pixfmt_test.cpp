/*
 * Checks span, line and pixel drawing of the 32-bit RGBA pixel formats, and the row access of the
 * rendering buffer beneath them. The clipping and pixel tests draw through the pixel format on a
 * small white canvas, then read the raw bytes back, so a stray write shows up as a wrong colour.
 * Long runs are compared with a second buffer blended one pixel at a time, and the buffer test
 * works on numbered bytes.
 */
#include "render/internal/pixfmt/pixfmt.h"

#include <gtest/gtest.h>

#include <vector>

namespace agg::pixfmt {
namespace {

// Member order matters: rbuf is built over bytes and pf over rbuf, so bytes has to be initialised
// first. The at method reads bytes directly instead of going through pf, which keeps the check
// independent of the format's own read path.
struct canvas {
  int w, h;
  std::vector<uint8_t> bytes;
  buffer::RenderingBuffer rbuf;
  PixFmtRGBA32Plain pf;

  canvas(int w, int h, RGBA8 fill)
      : w(w), h(h), bytes(size_t(w) * h * 4), rbuf(bytes, w, h, w * 4), pf(rbuf) {
    for (int y = 0; y < h; ++y) pf.CopyHline(0, y, w, fill);
  }
  RGBA8 at(int x, int y) const {
    const uint8_t* p = &bytes[(size_t(y) * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

constexpr RGBA8 white{255, 255, 255, 255};
constexpr RGBA8 red{255, 0, 0, 255};

TEST(PixFmt, SolidSpanClippedAtTheLeftEdgeDropsItsFirstCovers) {
  canvas c(10, 2, white);
  const uint8_t covers[10] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  // The span starts three pixels left of the canvas, so x = 0 takes covers[3] = 40 and x = 6 takes
  // covers[9] = 100. Pixels 7 to 9 lie past its end and stay white.
  c.pf.BlendSolidHspan(-3, 1, 10, red, std::span<const uint8_t>(covers));
  for (int x = 0; x < 10; ++x) {
    const uint8_t cv = x <= 6 ? covers[x + 3] : 0;
    const uint8_t gb = color::Lerp(255, 0, cv);
    // The parentheses around the braced colour are needed because the preprocessor would otherwise
    // split the macro argument at its commas.
    EXPECT_EQ(c.at(x, 1), (RGBA8{255, gb, gb, 255})) << x;
    EXPECT_EQ(c.at(x, 0), white);
  }
}

TEST(PixFmt, RunsClipAtTheRightEdgeAndOutsideRows) {
  canvas c(4, 3, white);
  const uint8_t covers[6] = {255, 255, 255, 255, 255, 255};
  // Covers x = 2 to 7, of which only 2 and 3 exist. The calls after it lie wholly outside: rows -1
  // and 3, a start at x = 4, and a span ending at x = -1.
  c.pf.BlendSolidHspan(2, 1, 6, red, std::span<const uint8_t>(covers));
  c.pf.BlendSolidHspan(0, -1, 4, red, std::span<const uint8_t>(covers));
  c.pf.BlendSolidHspan(0, 3, 4, red, std::span<const uint8_t>(covers));
  c.pf.BlendHline(0, 3, 4, red, 255);
  c.pf.CopyHline(0, -1, 4, red);
  c.pf.BlendSolidHspan(4, 0, 3, red, std::nullopt);
  c.pf.BlendSolidHspan(-5, 0, 5, red, std::nullopt);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(c.at(x, y), (y == 1 && x >= 2) ? red : white) << x << y;
  }
}

TEST(PixFmt, SpanWithoutCoversCopiesOpaqueAndBlendsTranslucent) {
  canvas c(5, 2, white);
  c.pf.BlendSolidHspan(1, 0, 3, red, std::nullopt);
  // Without covers the colour's own alpha decides: black at 128 over white leaves 127, and the
  // destination alpha stays 255.
  c.pf.BlendSolidHspan(1, 1, 3, RGBA8{0, 0, 0, 128}, std::nullopt);
  for (int x = 0; x < 5; ++x) {
    const bool in = x >= 1 && x <= 3;
    EXPECT_EQ(c.at(x, 0), in ? red : white);
    EXPECT_EQ(c.at(x, 1), (in ? RGBA8{127, 127, 127, 255} : white));
  }
}

template <class PF>
void longRunsMatchPixelByPixelBlending() {
  const int w = 300;
  std::vector<uint8_t> bytes(w * 4), want;
  for (int x = 0; x < w; ++x) {
    // Pixel 0 gets alpha 0 and pixel 259 gets 3, so the run mixes nearly clear and opaque
    // destinations.
    const uint8_t a = x % 7 == 0 ? uint8_t(x % 256) : 255;  // some translucent pixels
    bytes[x * 4] = uint8_t(x), bytes[x * 4 + 1] = uint8_t(255 - x % 256);
    bytes[x * 4 + 2] = uint8_t(x * 7), bytes[x * 4 + 3] = a;
  }
  want = bytes;
  std::vector<uint8_t> covers(w);
  // Every fifth cover varies and wraps at 256, for example 14 at x = 90; between them lie runs of
  // four full covers. Only pixel 0 has cover 0.
  for (int x = 0; x < w; ++x) covers[x] = x % 5 == 0 ? uint8_t(x * 3) : 255;
  buffer::RenderingBuffer rbuf(bytes, w, 1, w * 4);
  PF pf(rbuf);
  // The buffers are not refilled between colours, so each pass blends over the previous result,
  // and the first colour returns after a different one.
  for (RGBA8 c : {RGBA8{43, 39, 33, 45}, RGBA8{200, 10, 90, 128}, RGBA8{43, 39, 33, 45}}) {
    pf.BlendSolidHspan(0, 0, w, c, std::span<const uint8_t>(covers));
    for (int x = 0; x < w; ++x) {
      if (covers[x] != 0) PF::BlenderType::BlendPix(&want[x * 4], c.R, c.G, c.B, c.A, covers[x]);
    }
    ASSERT_EQ(bytes, want);
  }
}

TEST(PixFmt, LongTranslucentRunsMatchPixelByPixelBlending) {
  longRunsMatchPixelByPixelBlending<PixFmtRGBA32Plain>();
  longRunsMatchPixelByPixelBlending<PixFmtRGBA32PlainFixed>();
}

TEST(PixFmt, ColorSpanSkipsTransparentColorsAndHonoursCovers) {
  canvas c(6, 1, white);
  const RGBA8 colors[4] = {red, {0, 0, 0, 0}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  const uint8_t covers[4] = {255, 255, 0, 128};
  // The first colour falls at x = -1 and is dropped together with its cover, so x = 0 takes
  // colors[1]. The trailing 0 must not matter while covers are given, as the blended pixel at x =
  // 2 shows.
  c.pf.BlendColorHspan(-1, 0, 4, colors, std::span<const uint8_t>(covers), 0);
  EXPECT_EQ(c.at(0, 0), white);                        // transparent colour
  EXPECT_EQ(c.at(1, 0), white);                        // cover 0
  EXPECT_EQ(c.at(2, 0), (RGBA8{127, 127, 255, 255}));  // cover 128
  // With no covers the trailing 255 applies to the whole span; the fourth colour would land at x =
  // 6 and is clipped.
  c.pf.BlendColorHspan(3, 0, 4, colors, std::nullopt, 255);
  EXPECT_EQ(c.at(3, 0), red);
  EXPECT_EQ(c.at(4, 0), white);
  EXPECT_EQ(c.at(5, 0), (RGBA8{0, 255, 0, 255}));
}

TEST(PixFmt, PixelAccessIsBoundsTested) {
  canvas c(2, 2, white);
  c.pf.CopyPixel(-1, 0, red);
  c.pf.CopyPixel(2, 0, red);
  c.pf.BlendPixel(0, 2, red, 255);
  c.pf.BlendPixel(1, 1, red, 255);
  EXPECT_EQ(c.pf.GetPixel(1, 1), red);
  EXPECT_EQ(c.pf.GetPixel(0, 0), white);
  // Reading outside the buffer is expected to give all zeros rather than a neighbouring pixel.
  EXPECT_EQ(c.pf.GetPixel(5, 5), (RGBA8{0, 0, 0, 0}));
}

TEST(RenderingBuffer, NegativeStrideStoresRowsBottomUp) {
  std::vector<uint8_t> bytes(3 * 8);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  // With stride -8, row 0 is the last 8 bytes, starting at offset 16, and row 2 starts at offset
  // 0.
  buffer::RenderingBuffer rbuf(bytes, 2, 3, -8);
  ASSERT_EQ(rbuf.RowU8(0).size(), 8u);
  EXPECT_EQ(rbuf.RowU8(0)[0], 16);
  EXPECT_EQ(rbuf.RowU8(2)[0], 0);
  EXPECT_TRUE(rbuf.RowU8(3).empty());
  EXPECT_TRUE(rbuf.RowU8(-1).empty());
  // A buffer shorter than its rows claim yields a shortened or empty row.
  buffer::RenderingBuffer shortBuf(std::span<uint8_t>(bytes).first(12), 2, 3, 8);
  // Row 1 starts at byte 8 of 12, so 4 bytes remain, which is one pixel; row 2 would start at 16
  // and is empty.
  EXPECT_EQ(shortBuf.RowU8(1).size(), 4u);
  EXPECT_TRUE(shortBuf.RowU8(2).empty());
  PixFmtRGBA32Plain pf(shortBuf);
  pf.CopyHline(0, 1, 2, red);  // only the pixel whose bytes exist is written
  EXPECT_EQ(bytes[8], 255);
  EXPECT_EQ(bytes[12], 12);
}

}  // namespace
}  // namespace agg::pixfmt
