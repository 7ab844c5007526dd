// Panel painter. The background grain comes from a fixed-seed generator and
// every shape is drawn in a fixed order, so a panel of a given size and kind
// is byte-identical from run to run.
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_paint.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <span>

#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_layout.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelk {
namespace {

constexpr agg::Color panelDark{62, 58, 49, 255};
constexpr agg::Color panelLight{242, 241, 238, 255};
constexpr agg::Color panelTan{141, 132, 112, 255};

// Point at angle a (degrees clockwise from straight up) and radius r.
void polar(double cx, double cy, double r, double a, double* x, double* y) {
  double rad = a * std::numbers::pi / 180;
  *x = cx + r * std::sin(rad);
  *y = cy - r * std::cos(rad);
}

// Centre of the pointer dot for position glyph on the knob at (cx, cy).
void pointerCentre(int glyph, double cx, double cy, double* x, double* y) {
  double a = glyph * kKnobSweep * (1.0 / kPointerSteps) + kKnobStartAngle;
  polar(cx, cy, kPointerOrbit, a, x, y);
}

// RGBA bytes to 0x00RRGGBB: swap the red and blue bytes of each little-endian
// word and drop alpha. Four pixels per step where SSE2 is there (always on x86-64).
void toFrame(const uint8_t* src, uint32_t* dst, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lowByte = _mm_set1_epi32(0xFF);
  const __m128i green = _mm_set1_epi32(0xFF00);
  for (; i + 4 <= n; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
    __m128i r = _mm_slli_epi32(_mm_and_si128(v, lowByte), 16);
    __m128i g = _mm_and_si128(v, green);
    __m128i b = _mm_and_si128(_mm_srli_epi32(v, 16), lowByte);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(_mm_or_si128(r, g), b));
  }
#endif
  for (; i < n; ++i) {
    const uint8_t* p = src + 4 * i;
    dst[i] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
}

// The shade is a serial chain (each value depends on the last), so a row is
// drawn in two passes: the chain with the generator interleaved, storing the
// shades, then the channels of the whole row, which do not depend on one
// another and go two pixels at a time.
//
// Rounding: shade stays within [0, 1] and highlight within [0, 0.1], so each
// channel value v lies in [60, 150). For 0.5 <= v < 2^52, v + 0.5 is either
// exact or rounds without crossing an integer, so truncating it is exactly
// rounding half away from zero.
void grainRow(const double* shade, double highlight, uint8_t* p, int w) {
  int x = 0;
#if defined(__SSE2__)
  const __m128d hl = _mm_set1_pd(highlight);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; x + 2 <= w; x += 2) {
    const __m128d delta = _mm_sub_pd(_mm_loadu_pd(shade + x), hl);
    const __m128i r = _mm_cvttpd_epi32(
        _mm_add_pd(_mm_sub_pd(_mm_set1_pd(141), _mm_mul_pd(_mm_set1_pd(80), delta)), half));
    const __m128i g = _mm_cvttpd_epi32(
        _mm_add_pd(_mm_sub_pd(_mm_set1_pd(132), _mm_mul_pd(_mm_set1_pd(72), delta)), half));
    const __m128i b = _mm_cvttpd_epi32(
        _mm_add_pd(_mm_sub_pd(_mm_set1_pd(112), _mm_mul_pd(_mm_set1_pd(52), delta)), half));
    // Two little-endian words R | G << 8 | B << 16 | A << 24 in the low half.
    const __m128i px = _mm_or_si128(_mm_or_si128(r, _mm_slli_epi32(g, 8)),
                                    _mm_or_si128(_mm_slli_epi32(b, 16), alpha));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 4 * x), px);
  }
#endif
  for (; x < w; ++x) {
    const double delta = shade[x] - highlight;
    uint8_t* q = p + 4 * x;
    q[0] = static_cast<uint8_t>(static_cast<int>((141 - 80 * delta) + 0.5));
    q[1] = static_cast<uint8_t>(static_cast<int>((132 - 72 * delta) + 0.5));
    q[2] = static_cast<uint8_t>(static_cast<int>((112 - 52 * delta) + 0.5));
    q[3] = 255;
  }
}

}  // namespace

void paintZelkGrain(uint8_t* rgba, int w, int h) {
  if (w <= 0 || h <= 0) return;
  pcgDXSM rng(2009, 2010);
  std::vector<double> shades(static_cast<size_t>(w));
  double shade = 0;  // runs on across rows
  for (int y = 0; y < h; ++y) {
    const double t = 2 * (static_cast<double>(y) / h - 0.5);
    const double highlight = (1 - t * t) * 0.1;
    double* out = shades.data();
    rng.Draws(static_cast<size_t>(w), [&](uint64_t draw) {
      shade = shade * 0.97 + pcgDXSM::Unit(draw) * 0.03;
      *out++ = shade;
    });
    grainRow(shades.data(), highlight, rgba + static_cast<size_t>(y) * w * 4, w);
  }
}

void paintZelkGroup(agg::Context& c, bool retained, double x, double w, double tab) {
  const agg::Color border = retained ? panelDark : panelLight;
  const agg::Color readoutBorder = retained ? panelLight : agg::Color{103, 97, 82, 255};
  const double top = kGroupTop, h = kGroupHeight;
  c.SetColor(border);
  c.FillRoundedRectangle(x, top, w, h, 4);
  c.SetColor(panelTan);
  c.FillRoundedRectangle(x + 2, top + 2, w - 4, h - 4, 2);  // a 2-unit frame
  c.SetColor(border);
  if (retained) {
    c.FillRoundedRectangle(x, top, w, 30, 4);  // header band
    c.SetColor(panelTan);
    c.FillRectangle(x + 2, top + 23, w - 4, 8);  // squares off the band's lower edge
  } else {
    c.FillRoundedRectangle(x + 1, top, tab - 1, 25, 4);  // title tab
    c.FillRectangle(x + 1, top, tab - 6, 25);            // square left end
  }
  // The read-out window: its border, then the dark glass inside it.
  const double rx = x + kReadoutInsetLeft, rw = w - kReadoutInsetLeft - kReadoutInsetRight;
  c.SetColor(readoutBorder);
  c.FillRoundedRectangle(rx, kReadoutTop, rw, kReadoutHeight, 5);
  c.SetColor(panelDark);
  c.FillRoundedRectangle(rx + 0.7, kReadoutTop + 0.8, rw - 1.4, kReadoutHeight - 1.6, 4);
}

void paintZelkDial(agg::Context& c, double cx, double cy) {
  c.SetStrokeColor(agg::Color{184, 179, 165, 255});
  c.SetLineWidth(2);
  for (int a = kTickFirst; a <= kTickLast; a += kTickSpacing) {
    double x1, y1, x2, y2;
    polar(cx, cy, kTickInner, a, &x1, &y1);
    polar(cx, cy, kTickOuter, a, &x2, &y2);
    c.DrawLine(x1, y1, x2, y2);
  }
  c.SetColor(agg::Color{43, 39, 33, 45});
  c.FillEllipse(cx + 0.8, cy + 1.3, 22.5, 22.3);
  c.SetColor(agg::Color{47, 43, 35, 255});
  c.FillCircle(cx, cy, kKnobRim);
  const agg::GradientStop face[] = {
      {0, agg::Color{104, 99, 85, 255}},
      {0.22, agg::Color{99, 94, 81, 255}},
      {0.6, agg::Color{74, 70, 58, 255}},
      {1, agg::Color{46, 42, 34, 255}},
  };
  c.GetAgg2D().FillRadialGradientStops(cx - 8, cy - 9, 34, face);
  c.FillCircle(cx - 0.35, cy - 0.55, kKnobFace);
}

void paintZelkPointer(agg::Context& c, int glyph, double cx, double cy) {
  double x, y;
  pointerCentre(glyph, cx, cy, &x, &y);
  c.SetColor(agg::Color{198, 194, 182, 255});
  c.FillCircle(x, y, kPointerDot);
}

zelkPainter::zelkPainter(int width, int height, editorEdition edition)
    : width_(std::max(width, 0)), height_(std::max(height, 0)) {
  const bool retained = edition == editorRetained;
  canvas = agg::NewContext(width_, height_);
  agg::Context& c = *canvas;
  paintZelkGrain(c.GetImage().Data().data(), width_, height_);
  c.GetAgg2D().Scale(width_ / static_cast<double>(kDesignWidth),
                     height_ / static_cast<double>(kDesignHeight));
  for (const zelkGroupLayout& g : zelkGroups) paintZelkGroup(c, retained, g.x, g.width, g.tab);
  frequencyX = zelkKnobX(0, retained);
  for (int k = 0; k < 2; ++k) paintZelkDial(c, zelkKnobX(k, retained), zelkKnobs[k].y);
  std::span<const uint8_t> img = c.GetImage().Data();
  background.assign(img.begin(), img.end());
  // The bare panel's frame: from here on updates convert only around the dots.
  pixels.resize(static_cast<size_t>(width_) * height_);
  toFrame(img.data(), pixels.data(), pixels.size());
}

// The dot is a circle of kPointerDot under the panel's scale; anti-aliasing
// reaches into the pixels its edge crosses. Two more pixels on every side make
// the box a safe superset of what the renderer touches.
zelkPainter::box zelkPainter::dotBox(int glyph, double cx, double cy) const {
  double x, y;
  pointerCentre(glyph, cx, cy, &x, &y);
  const double sx = width_ / static_cast<double>(kDesignWidth),
               sy = height_ / static_cast<double>(kDesignHeight);
  const double rx = kPointerDot * sx, ry = kPointerDot * sy;
  auto clampTo = [](double v, int hi) { return static_cast<int>(std::clamp(v, 0.0, double(hi))); };
  return box{
      clampTo(std::floor(x * sx - rx) - 2, width_), clampTo(std::floor(y * sy - ry) - 2, height_),
      clampTo(std::ceil(x * sx + rx) + 3, width_), clampTo(std::ceil(y * sy + ry) + 3, height_)};
}

void zelkPainter::restore(const box& b) {
  std::span<uint8_t> img = canvas->GetImage().Data();
  const size_t stride = static_cast<size_t>(width_) * 4;
  for (int y = b.Y0; y < b.Y1; ++y) {
    const size_t at = y * stride + static_cast<size_t>(b.X0) * 4;
    std::memcpy(img.data() + at, background.data() + at, static_cast<size_t>(b.X1 - b.X0) * 4);
  }
}

void zelkPainter::convert(const box& b) {
  const uint8_t* img = canvas->GetImage().Data().data();
  for (int y = b.Y0; y < b.Y1; ++y) {
    const size_t at = static_cast<size_t>(y) * width_ + b.X0;
    toFrame(img + 4 * at, pixels.data() + at, static_cast<size_t>(b.X1 - b.X0));
  }
}

void zelkPainter::update(int glyph0, int glyph1) {
  const int glyph[2] = {std::clamp(glyph0, 0, kPointerSteps), std::clamp(glyph1, 0, kPointerSteps)};
  const double knobX[2] = {frequencyX, zelkKnobs[1].x};
  const box old[2] = {dots_[0], dots_[1]};
  for (const box& b : old) restore(b);
  for (int k = 0; k < 2; ++k) {
    paintZelkPointer(*canvas, glyph[k], knobX[k], zelkKnobs[k].y);
    dots_[k] = dotBox(glyph[k], knobX[k], zelkKnobs[k].y);
  }
  for (const box& b : old) convert(b);
  for (const box& b : dots_) convert(b);
}

std::unique_ptr<zelkPainter> newZelkPainter(int width, int height, editorEdition edition) {
  return std::make_unique<zelkPainter>(width, height, edition);
}

}  // namespace zelk
