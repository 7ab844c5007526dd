/*
 * Pins down the byte results of both blenders for RGBA order. The integer helpers are checked
 * first, because the last test uses the lerp as its reference. A table then runs the same inputs
 * through both blenders with separate expected results, since their rounding can differ. A final
 * sweep checks the plain blender over opaque pixels.
 */
#include "render/internal/pixfmt/blender/blender.h"

#include <gtest/gtest.h>

#include "render/internal/order/order.h"

namespace agg::pixfmt::blender {
namespace {

using color::RGBA8;
using Plain = BlenderRGBA8Plain<order::RGBA>;
using Fixed = BlenderRGBA8PlainFixed<order::RGBA>;

TEST(IntegerOps, MultiplyAndLerpHitTheirEnds) {
  for (uint32_t p = 0; p < 256; ++p) {
    EXPECT_EQ(color::Multiply(p, 255), p);
    EXPECT_EQ(color::Multiply(p, 0), 0);
    for (uint32_t q = 0; q < 256; ++q) {
      // Strength 255 must give exactly q and strength 0 exactly p, for all 65536 byte pairs.
      ASSERT_EQ(color::Lerp(p, q, 255), q) << p << " " << q;
      ASSERT_EQ(color::Lerp(p, q, 0), p) << p << " " << q;
    }
  }
  EXPECT_EQ(color::Lerp(255, 0, 128), 127);
  EXPECT_EQ(color::Lerp(0, 255, 128), 128);
}

// One input with an expected pixel per blender; source bytes are straight alpha, and cover scales
// that alpha.
struct blendCase {
  const char* name;
  RGBA8 dst, src;
  uint8_t cover;
  RGBA8 plain, fixed;
};

TEST(BlendPix, Cases) {
  // The last case shows the rounding gap in red. The fixed blender computes 1945600 / 58368 = 33,
  // while the plain one scales a premultiplied byte of 29 back as 29 * 255 / 228 = 32.
  const blendCase cases[] = {
      {"half red on white",
       {255, 255, 255, 255},
       {255, 0, 0, 255},
       128,
       {255, 127, 127, 255},
       {255, 127, 127, 255}},
      {"translucent blue on nothing",
       {0, 0, 0, 0},
       {0, 0, 255, 128},
       255,
       {0, 0, 255, 128},
       {0, 0, 255, 128}},
      {"cover zero", {1, 2, 3, 4}, {200, 100, 50, 255}, 0, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"alpha zero", {1, 2, 3, 4}, {200, 100, 50, 0}, 255, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"opaque full onto transparent",
       {9, 9, 9, 0},
       {200, 100, 50, 255},
       255,
       {200, 100, 50, 255},
       {200, 100, 50, 255}},
      {"opaque full onto translucent",
       {9, 9, 9, 77},
       {200, 100, 50, 255},
       255,
       {200, 100, 50, 255},
       {200, 100, 50, 255}},
      {"translucent onto translucent",
       {200, 100, 50, 128},
       {10, 20, 30, 200},
       255,
       {32, 29, 32, 228},
       {33, 29, 32, 228}},
  };
  for (const blendCase& c : cases) {
    // BlendPix writes in place, so each blender needs its own copy of the destination.
    uint8_t p[4] = {c.dst.R, c.dst.G, c.dst.B, c.dst.A};
    Plain::BlendPix(p, c.src.R, c.src.G, c.src.B, c.src.A, c.cover);
    EXPECT_EQ(Plain::GetPlain(p), c.plain) << c.name;
    uint8_t q[4] = {c.dst.R, c.dst.G, c.dst.B, c.dst.A};
    Fixed::BlendPix(q, c.src.R, c.src.G, c.src.B, c.src.A, c.cover);
    EXPECT_EQ(Fixed::GetPlain(q), c.fixed) << c.name;
  }
}

TEST(BlendPix, OpaqueDestinationIsALerpPerChannel) {
  // The steps 15, 3 and 5 all divide 255, so the sweep includes both ends of cover, destination
  // and source.
  for (int cover = 0; cover < 256; cover += 15) {
    for (int d = 0; d < 256; d += 3) {
      for (int s = 0; s < 256; s += 5) {
        // Three different channel values make a mix-up between channels show.
        uint8_t p[4] = {uint8_t(d), uint8_t(255 - d), uint8_t(d / 2), 255};
        Plain::BlendPix(p, uint8_t(s), uint8_t(s), uint8_t(s), 255, uint8_t(cover));
        // Source alpha is 255, so the blend strength is the cover itself.
        const uint8_t a = uint8_t(cover);
        ASSERT_EQ(Plain::GetPlain(p), (RGBA8{color::Lerp(d, s, a), color::Lerp(255 - d, s, a),
                                             color::Lerp(d / 2, s, a), 255}));
      }
    }
  }
}

}  // namespace
}  // namespace agg::pixfmt::blender
