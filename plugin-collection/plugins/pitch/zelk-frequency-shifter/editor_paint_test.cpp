/*
 * Checks the panel painter by comparing pixels rather than looking at pictures. A slow reference
 * builds the panel one pixel at a time with its own copy of the random generator, and the painter
 * must match it byte for byte at ordinary and awkward sizes. Other tests cover repeatability,
 * colours at fixed design points, dot positions measured from the pixels that changed, clamping,
 * an empty size and stored PNG images. The painter keeps an RGBA background made at construction,
 * and update draws both pointers over it and leaves the result in canvas and, as 0xRRGGBB, in
 * pixels.
 */
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_paint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/png.h"

namespace zelk {
namespace {

// Colours are 0xRRGGBB, the layout of the painter's pixels. panelTan is 141, 132, 112, the same
// values the grain formula gives when its delta is 0.
constexpr uint32_t panelDark = 0x3E3A31;
constexpr uint32_t panelLight = 0xF2F1EE;
constexpr uint32_t panelTan = 0x8D8470;

// Drops the alpha byte of the RGBA background so that it can be compared directly with pixels.
std::vector<uint32_t> backgroundPixels(const zelkPainter& p) {
  std::vector<uint32_t> out(p.background.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t* b = &p.background[4 * i];
    out[i] = (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
  }
  return out;
}

TEST(PcgDXSMTest, PublishedSequence) {
  pcgDXSM g(1, 2);
  EXPECT_EQ(g.Uint64(), 0xc4f5a58656eef510ull);
  EXPECT_EQ(g.Uint64(), 0x9dcec3ad077dec6cull);
  pcgDXSM a(2009, 2010), b(2009, 2010);
  uint64_t raw = a.Uint64();
  // Float64 keeps the low 53 bits of one draw and divides by 2^53, so the result lies in [0, 1).
  // Two generators with equal seeds are needed because each call uses up a draw.
  EXPECT_EQ(b.Float64(), static_cast<double>(raw & ((uint64_t{1} << 53) - 1)) / 9007199254740992.0);
}

TEST(PcgDXSMTest, DrawsContinueTheSequence) {
  // Batches of every parity in a row: each batch picks up where the last ended.
  pcgDXSM one(2009, 2010), batched(2009, 2010);
  // The empty batch comes first to show that asking for nothing does not advance the generator.
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{8}, size_t{7}, size_t{1}}) {
    std::vector<uint64_t> got;
    batched.Draws(n, [&](uint64_t v) { got.push_back(v); });
    ASSERT_EQ(got.size(), n);
    for (size_t i = 0; i < n; ++i)
      EXPECT_EQ(got[i], one.Uint64()) << "batch of " << n << ", draw " << i;
  }
  // One more draw from each shows that the last batch left no draw skipped or taken twice.
  EXPECT_EQ(batched.Uint64(), one.Uint64());
}

// The panel as defined, one pixel at a time: its own generator, the shade
// chain, std::round for each channel; then the painter's drawing steps.
std::unique_ptr<agg::Context> referencePanel(int w, int h, editorEdition kind) {
  using u128 = unsigned __int128;
  const u128 mul = (u128{0x2360ED051FC65DA4ull} << 64) | 0x4385DF649FCCF645ull;
  const u128 inc = (u128{0x5851F42D4C957F2Dull} << 64) | 0x14057B7EF767814Full;
  // The two seeds form the high and low halves of the 128-bit state.
  u128 state = (u128{2009} << 64) | 2010;
  auto c = agg::NewContext(w, h);
  uint8_t* img = c->GetImage().Data().data();
  double shade = 0;
  for (int y = 0; y < h; ++y) {
    // A parabola over the height: 0 at the top row, 0.1 halfway down, then falling again. For h =
    // 100, row 25 gives (1 - 0.25) * 0.1 = 0.075.
    const double highlight = (1 - std::pow(2 * (double(y) / h - 0.5), 2)) * 0.1;
    for (int x = 0; x < w; ++x) {
      // The state steps before the output is taken, so the seed itself never produces a pixel.
      state = state * mul + inc;
      uint64_t hi = uint64_t(state >> 64);
      hi ^= hi >> 32;
      hi *= 0xDA942042E4DD58B5ull;
      hi ^= hi >> 48;
      // Setting the lowest bit makes the multiplier odd, so this step loses no information modulo
      // 2^64.
      hi *= uint64_t(state) | 1;
      const double u = double(hi & ((uint64_t{1} << 53) - 1)) / 9007199254740992.0;
      // The shade is a running average that carries on from the end of one row to the start of the
      // next. Pixels must therefore be visited row by row from the top left; any other order gives
      // a different grain.
      shade = shade * 0.97 + u * 0.03;
      const double delta = shade - highlight;
      uint8_t* p = img + (size_t(y) * w + x) * 4;
      // Shade stays in [0, 1) and highlight in [0, 0.1], so delta lies between -0.1 and 1. Red
      // then runs from 149 down to 61, and no channel can leave the range of a byte.
      p[0] = uint8_t(std::round(141 - 80 * delta));
      p[1] = uint8_t(std::round(132 - 72 * delta));
      p[2] = uint8_t(std::round(112 - 52 * delta));
      p[3] = 255;
    }
  }
  const bool retained = kind == editorRetained;
  // Width and height scale separately, so a size such as 97x301 stretches the drawing instead of
  // adding margins.
  c->GetAgg2D().Scale(w / 223.0, h / 129.0);
  paintZelkGroup(*c, retained, 8, 105, 93);
  paintZelkGroup(*c, retained, 119, 98, 38);
  paintZelkDial(*c, retained ? 62 : 64, 64);
  paintZelkDial(*c, 168, 64);
  return c;
}

TEST(PainterTest, MatchesThePlainDefinition) {
  struct tc {
    int w, h;
  };
  // The largest editor size, an odd one, a distorted one, and slivers that
  // end rows and the image on every parity.
  for (const tc& sz : {tc{1784, 1032}, tc{225, 131}, tc{97, 301}, tc{1, 1}, tc{3, 2}, tc{2, 5}}) {
    for (editorEdition kind : {editorStandard, editorRetained}) {
      SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " kind " << int(kind));
      auto ref = referencePanel(sz.w, sz.h, kind);
      std::span<uint8_t> img = ref->GetImage().Data();
      auto p = newZelkPainter(sz.w, sz.h, kind);
      // This has to stop the test on failure, since the frames below start from the painter's
      // background and their differences would only repeat this one.
      ASSERT_TRUE(std::ranges::equal(p->background, img)) << "background differs";
      // Frames in a row (small and large moves, none, both dots at once),
      // each drawn over the reference background and converted pixel by pixel.
      const double knobX = kind == editorRetained ? 62 : 64;
      for (auto [g0, g1] :
           {std::pair{20, 45}, {21, 45}, {0, 64}, {64, 0}, {64, 0}, {32, 31}, {-5, 99}}) {
        // Restores the bare panel before each frame; otherwise the previous frame's dots would
        // remain in the reference.
        std::memcpy(img.data(), p->background.data(), p->background.size());
        paintZelkPointer(*ref, std::clamp(g0, 0, 64), knobX, 64);
        paintZelkPointer(*ref, std::clamp(g1, 0, 64), 168, 64);
        std::vector<uint32_t> want(size_t(sz.w) * sz.h);
        for (size_t i = 0; i < want.size(); ++i) {
          want[i] = (uint32_t{img[4 * i]} << 16) | (uint32_t{img[4 * i + 1]} << 8) | img[4 * i + 2];
        }
        // The painter receives the raw positions, such as -5 and 99, while the reference was given
        // clamped ones, so this also checks the painter's own clamping.
        p->update(g0, g1);
        ASSERT_TRUE(p->pixels == want) << "frame " << g0 << ", " << g1 << " differs";
        ASSERT_TRUE(std::ranges::equal(p->canvas->GetImage().Data(), img));
      }
    }
  }
}

TEST(PainterTest, SameSizeAndKindGiveIdenticalBytes) {
  struct tc {
    int w, h;
    editorEdition kind;
  };
  for (const tc& c :
       {tc{223, 129, editorStandard}, tc{223, 129, editorRetained}, tc{300, 100, editorStandard}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " kind " << int(c.kind));
    auto a = newZelkPainter(c.w, c.h, c.kind);
    auto b = newZelkPainter(c.w, c.h, c.kind);
    ASSERT_EQ(a->background.size(), size_t(c.w) * c.h * 4);
    EXPECT_TRUE(a->background == b->background);
    a->update(10, 50);
    b->update(10, 50);
    ASSERT_EQ(a->pixels.size(), size_t(c.w) * c.h);
    EXPECT_TRUE(a->pixels == b->pixels);
    EXPECT_TRUE(std::ranges::equal(a->canvas->GetImage().Data(), b->canvas->GetImage().Data()));
    // An update starts again from the stored background.
    a->update(60, 3);
    // Going to another position and back must leave no trace of the frame in between.
    a->update(10, 50);
    EXPECT_TRUE(a->pixels == b->pixels);
  }
  // The retained panel differs from the standard one.
  EXPECT_FALSE(newZelkPainter(223, 129, editorStandard)->background ==
               newZelkPainter(223, 129, editorRetained)->background);
}

TEST(PainterTest, PanelLayoutAtDesignSize) {
  struct tc {
    const char* where;
    int x, y;
    uint32_t standard, retained;
  };
  const tc cases[] = {
      {"Frequency group border", 9, 60, panelLight, panelDark},
      {"Frequency group inside", 20, 50, panelTan, panelTan},
      {"Frequency title tab / band", 20, 20, panelLight, panelDark},
      {"beside the tab / in the band", 105, 20, panelTan, panelDark},
      {"Frequency read-out window", 30, 102, panelDark, panelDark},
      {"Mix read-out window", 200, 102, panelDark, panelDark},
      {"Mix group border", 216, 60, panelLight, panelDark},
  };
  auto s = newZelkPainter(223, 129, editorStandard);
  auto r = newZelkPainter(223, 129, editorRetained);
  s->update(0, 0);
  r->update(0, 0);
  for (const tc& c : cases) {
    SCOPED_TRACE(c.where);
    // At 223x129 one design unit is one pixel, so the table's coordinates index the frame
    // directly.
    EXPECT_EQ(s->pixels[c.y * 223 + c.x], c.standard);
    EXPECT_EQ(r->pixels[c.y * 223 + c.x], c.retained);
  }
  // Outside the groups: the grain, whose three channels follow one shade.
  for (auto [x, y] : {std::pair{3, 0}, {3, 64}, {220, 128}}) {
    uint32_t p = s->pixels[y * 223 + x];
    // Recovers delta from the red channel. Rounding red is off by at most 0.5, which is 0.00625 in
    // delta and 0.45 in green; with green's own rounding that makes 0.95, just inside the
    // tolerance of 1.
    double delta = (141.0 - (p >> 16)) / 80;
    EXPECT_NEAR(double((p >> 8) & 0xFF), 132 - 72 * delta, 1.0) << x << "," << y;
    EXPECT_NEAR(double(p & 0xFF), 112 - 52 * delta, 1.0) << x << "," << y;
    EXPECT_GT(delta, -0.15);
    EXPECT_LT(delta, 1.0);
  }
}

// Bounding box of the changed pixels. It starts inverted, so the first add sets all four sides,
// and maxX stays at -1 while nothing has been added.
struct box {
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
  void add(int x, int y) {
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  // The 1 accounts for the width of the last pixel: columns 10 to 13 cover 10.0 to 14.0, whose
  // centre is 12.
  double cx() const { return (minX + maxX + 1) / 2.0; }
  double cy() const { return (minY + maxY + 1) / 2.0; }
};

TEST(PainterTest, PointerPositions) {
  // Dot centres relative to the knob centre, in design units: 0 lower left,
  // 32 straight up, 64 lower right, at radius 17.8.
  const double d = 17.8 * std::sqrt(0.5);
  struct pos {
    int glyph;
    double dx, dy;
  };
  // Y grows downwards, so a positive dy is below the knob centre.
  const pos positions[] = {{0, -d, d}, {32, 0, -17.8}, {64, d, d}};
  struct size {
    int w, h;
  };
  for (editorEdition kind : {editorStandard, editorRetained}) {
    for (size sz : {size{223, 129}, size{446, 258}}) {
      auto p = newZelkPainter(sz.w, sz.h, kind);
      const std::vector<uint32_t> bg = backgroundPixels(*p);
      const double sx = sz.w / 223.0, sy = sz.h / 129.0;
      const double knobX[2] = {kind == editorRetained ? 62.0 : 64.0, 168.0};
      for (const pos& ps : positions) {
        SCOPED_TRACE(testing::Message()
                     << sz.w << "x" << sz.h << " kind " << int(kind) << " glyph " << ps.glyph);
        p->update(ps.glyph, ps.glyph);
        box dots[2];
        for (int y = 0; y < sz.h; ++y) {
          for (int x = 0; x < sz.w; ++x) {
            // The middle of the panel, about 111 units, separates the knobs at 62 or 64 and at
            // 168, so each changed pixel belongs to the dot on its side.
            if (p->pixels[y * sz.w + x] != bg[y * sz.w + x]) dots[x < sz.w / 2 ? 0 : 1].add(x, y);
          }
        }
        for (int k = 0; k < 2; ++k) {
          ASSERT_GE(dots[k].maxX, 0) << "knob " << k << " has no dot";
          EXPECT_NEAR(dots[k].cx(), (knobX[k] + ps.dx) * sx, 1.0) << "knob " << k;
          EXPECT_NEAR(dots[k].cy(), (64 + ps.dy) * sy, 1.0) << "knob " << k;
          // Smoothed edges touch partly covered pixels, hence the wider allowance upwards. At
          // 223x129 the 3.8 unit dot may span 3 to 5 pixels.
          double diameter = 3.8 * sx;
          EXPECT_GE(dots[k].maxX - dots[k].minX + 1, diameter - 1) << "knob " << k;
          EXPECT_LE(dots[k].maxX - dots[k].minX + 1, diameter + 2) << "knob " << k;
        }
      }
    }
  }
}

TEST(PainterTest, PointerPositionsAreClamped) {
  auto a = newZelkPainter(223, 129, editorStandard);
  auto b = newZelkPainter(223, 129, editorStandard);
  a->update(-5, 99);
  b->update(0, 64);
  EXPECT_TRUE(a->pixels == b->pixels);
}

TEST(PainterTest, EmptySizeDrawsNothing) {
  auto p = newZelkPainter(0, 0, editorStandard);
  p->update(32, 32);
  EXPECT_TRUE(p->pixels.empty());
  EXPECT_TRUE(p->background.empty());
}

TEST(PainterTest, GoldenImages) {
  struct tc {
    const char* file;
    int w, h;
    editorEdition kind;
    int g0, g1;
  };
  const tc cases[] = {
      {"panel_standard_223x129.png", 223, 129, editorStandard, 20, 45},
      {"panel_retained_223x129.png", 223, 129, editorRetained, 0, 64},
      {"panel_standard_446x258.png", 446, 258, editorStandard, 32, 12},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.file);
    auto p = newZelkPainter(c.w, c.h, c.kind);
    p->update(c.g0, c.g1);
    auto golden = vexa::host::ReadPNG(std::string(ZELK_TESTDATA) + "/" + c.file);
    size_t diff = 0, first = 0;
    // Sizes are compared first because the loop indexes the golden image by the painter's pixel
    // count.
    if (golden && golden->Width == c.w && golden->Height == c.h) {
      for (size_t i = 0; i < p->pixels.size(); ++i) {
        // The counter is only reached for a differing pixel, so first keeps the index of the
        // earliest one.
        if (p->pixels[i] != golden->Pixels[i] && diff++ == 0) first = i;
      }
    }
    // A golden image that is absent or has another size also ends here, so the actual image is
    // written in that case too.
    if (!golden || golden->Width != c.w || golden->Height != c.h || diff != 0) {
      std::string actual = std::string(ZELK_ACTUAL_DIR) + "/actual_" + c.file;
      ASSERT_TRUE(vexa::host::WritePNG(actual, c.w, c.h, p->pixels));
      ADD_FAILURE() << (golden ? "" : golden.error().Text()) << " " << diff
                    << " pixels differ, first at (" << first % c.w << ", " << first / c.w
                    << "); actual image written to " << actual;
    }
  }
}

}  // namespace
}  // namespace zelk
