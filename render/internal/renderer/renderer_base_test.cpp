/*
 * Draws runs and pixels through a clip box onto a small white in-memory canvas, then reads the
 * pixels back through the pixel format. One test checks that exactly the pixels inside the box
 * change, with covers and colours still aligned to their columns. The other checks how the box
 * itself is normalised, clamped or refused.
 */
#include "render/internal/renderer/renderer_base.h"

#include <gtest/gtest.h>

#include <vector>

namespace agg::renderer {
namespace {

constexpr RGBA8 white{255, 255, 255, 255};
constexpr RGBA8 red{255, 0, 0, 255};

// Members are built in declaration order, and each of rbuf, pf and ren takes the one before it, so
// the order must stay.
struct canvas {
  std::vector<uint8_t> bytes;
  buffer::RenderingBuffer rbuf;
  pixfmt::PixFmtRGBA32Plain pf;
  RendererBase<pixfmt::PixFmtRGBA32Plain> ren;

  canvas(int w, int h) : bytes(size_t(w) * h * 4), rbuf(bytes, w, h, w * 4), pf(rbuf), ren(pf) {
    ren.Clear(white);
  }
  RGBA8 at(int x, int y) const { return pf.GetPixel(x, y); }
};

TEST(RendererBase, RunsLoseExactlyTheClippedPixels) {
  canvas c(10, 3);
  ASSERT_TRUE(c.ren.ClipBox(2, 0, 6, 2));
  uint8_t covers[10];
  for (int i = 0; i < 10; ++i) covers[i] = uint8_t(10 * (i + 1));
  c.ren.BlendSolidHspan(0, 1, 10, red, std::span<const uint8_t>(covers));
  for (int x = 0; x < 10; ++x) {
    const uint8_t cv = x >= 2 && x <= 6 ? covers[x] : 0;
    const uint8_t gb = color::Lerp(255, 0, cv);
    EXPECT_EQ(c.at(x, 1), (RGBA8{255, gb, gb, 255})) << x;
  }

  // The blue entry sits at index 2, the first column left after the cut, so a colour run not
  // advanced by two would put red there.
  const RGBA8 colors[10] = {red, red, {0, 0, 255, 255}, red, red, red, red, red, red, red};
  c.ren.BlendColorHspan(0, 0, 10, colors, std::nullopt, 255);
  EXPECT_EQ(c.at(1, 0), white);
  EXPECT_EQ(c.at(2, 0), (RGBA8{0, 0, 255, 255}));
  EXPECT_EQ(c.at(6, 0), red);
  EXPECT_EQ(c.at(7, 0), white);

  // The ends are reversed: they are swapped to -4..9, then cut to 2..6.
  c.ren.BlendHline(9, 2, -4, red, 255);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(c.at(x, 2), (x >= 2 && x <= 6) ? red : white) << x;
}

TEST(RendererBase, ClipBoxIsClampedAndDegenerateBoxesDrawNothing) {
  canvas c(10, 10);
  EXPECT_TRUE(c.ren.ClipBox(12, 15, -3, 4));
  EXPECT_EQ(c.ren.ClipRect(), (Rect{0, 4, 9, 9}));
  // One pixel fails the strict x1 < x2 test, so the box becomes inverted and no row can satisfy
  // both y >= 1 and y <= 0.
  EXPECT_FALSE(c.ren.ClipBox(0, 0, 0, 0));
  EXPECT_EQ(c.ren.ClipRect(), (Rect{1, 1, 0, 0}));
  c.ren.BlendHline(0, 1, 9, red, 255);
  c.ren.BlendPixel(1, 1, red, 255);
  c.ren.CopyPixel(0, 0, red);
  const uint8_t full[10] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  c.ren.BlendSolidHspan(0, 0, 10, red, std::span<const uint8_t>(full));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(c.at(x, y), white);
}

}  // namespace
}  // namespace agg::renderer
