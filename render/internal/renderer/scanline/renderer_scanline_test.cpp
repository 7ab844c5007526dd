/*
 * Runs the whole path from outline to pixels: a rectangle goes into the rasterizer, is swept row
 * by row into a ScanlineU8, and each row is blended through the clipping base renderer. One test
 * uses a solid colour, the other a radial gradient. Edges are placed at half pixels so that the
 * expected partial coverage can be worked out by hand.
 */
#include "render/internal/renderer/scanline/renderer_scanline.h"

#include <gtest/gtest.h>

#include <vector>

#include "render/internal/rasterizer/rasterizer_scanline_aa.h"
#include "render/internal/renderer/renderer_base.h"
#include "render/internal/scanline/scanline_u8.h"
#include "render/internal/span/span_allocator.h"
#include "render/internal/span/span_gradient.h"

namespace agg::renderer::scanline {
namespace {

constexpr RGBA8 white{255, 255, 255, 255};
constexpr RGBA8 red{255, 0, 0, 255};

// Declaration order matters, since rbuf, pf and ren are each built from the member before. The
// rasterizer and scanline are reused by successive shapes.
struct canvas {
  int w, h;
  std::vector<uint8_t> bytes;
  buffer::RenderingBuffer rbuf;
  pixfmt::PixFmtRGBA32Plain pf;
  RendererBase<pixfmt::PixFmtRGBA32Plain> ren;
  rasterizer::RasterizerScanlineAA ras;
  agg::scanline::ScanlineU8 sl;

  canvas(int w, int h)
      : w(w), h(h), bytes(size_t(w) * h * 4), rbuf(bytes, w, h, w * 4), pf(rbuf), ren(pf) {
    ren.Clear(white);
  }
  // Reset discards the previous outline. Only three sides are issued, so the fill relies on the
  // rasterizer closing the contour.
  void rect(double x1, double y1, double x2, double y2) {
    ras.Reset();
    ras.MoveToD(x1, y1);
    ras.LineToD(x2, y1);
    ras.LineToD(x2, y2);
    ras.LineToD(x1, y2);
  }
  // Follows the same order as RenderScanlinesAA: rewind, size the scanline, prepare, then sweep.
  void fill(RGBA8 c) {
    RendererScanlineAASolid<RendererBase<pixfmt::PixFmtRGBA32Plain>> r(ren, c);
    if (!ras.RewindScanlines()) return;
    sl.Reset(int(ras.MinX()), int(ras.MaxX()));
    r.Prepare();
    while (ras.SweepScanline(sl)) r.Render(sl);
  }
  RGBA8 at(int x, int y) const { return pf.GetPixel(x, y); }
};

TEST(RenderScanlineAASolid, FillsCoverageClippedToTheCanvas) {
  canvas c(8, 6);
  // From y = 2.5 to 4 the shape covers half of row 2 and all of row 3.
  c.rect(-3.5, 2.5, 20, 4);  // leaves the canvas on the left and the right
  c.fill(red);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      RGBA8 want = white;
      if (y == 2) want = {255, 127, 127, 255};  // half covered
      if (y == 3) want = red;
      EXPECT_EQ(c.at(x, y), want) << x << "," << y;
    }
  }
  canvas far(8, 6);
  far.rect(-500, -500, -400, -400);
  far.fill(red);
  // This one shares rows 1 to 4 with the canvas, so only its columns keep it from being drawn.
  far.rect(100, 1, 200, 5);
  far.fill(red);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(far.at(x, y), white);
}

struct shift {
  double cx, cy;
  void Transform(double* x, double* y) const {
    *x -= cx;
    *y -= cy;
  }
};

TEST(RenderScanlinesAA, PaintsGeneratedColoursWithCoverage) {
  canvas c(40, 3);
  std::vector<RGBA8> lut(256);
  // Red rises as green falls, so a pixel's colour tells which table entry was used.
  for (int i = 0; i < 256; ++i) lut[size_t(i)] = {uint8_t(i), uint8_t(255 - i), 0, 255};
  // This is the middle of pixel (0, 1), so along row 1 the distance equals the column number.
  // Column 17 is half of the radius 34 and gives entry 128; column 39 lies beyond it and takes the
  // last entry.
  const shift centre{0.5, 1.5};
  span::SpanInterpolatorLinear<shift> interp(&centre);
  auto gen = span::NewRadialGradientFromLUT(&interp, lut, 0, 34);
  span::SpanAllocator alloc(256);
  c.rect(0, 1, 40, 2.5);
  RenderScanlinesAA(c.ras, c.sl, c.ren, alloc, gen);
  EXPECT_EQ(c.at(17, 1), (RGBA8{128, 127, 0, 255}));
  EXPECT_EQ(c.at(0, 1), (RGBA8{0, 255, 0, 255}));
  EXPECT_EQ(c.at(39, 1), (RGBA8{255, 0, 0, 255}));
  EXPECT_EQ(c.at(17, 0), white);
  const RGBA8 half = c.at(17, 2);  // half covered: halfway from white to the colour
  EXPECT_EQ(half, (RGBA8{color::Lerp(255, 128, 128), color::Lerp(255, 127, 128), 127, 255}));
}

}  // namespace
}  // namespace agg::renderer::scanline
