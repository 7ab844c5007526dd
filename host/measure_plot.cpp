// The plot: shapes first, through agg::Context on its RGBA canvas; then the
// canvas becomes 0x00RRGGBB pixels and the text is blended onto them with the
// caption text law. Sizes follow the plot's height, so a larger plot is the
// same picture at a finer grain.
#include "host/measure_plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "render/context.h"
#include "render/internal/agg2d/agg2d.h"

namespace vexa::host::measure {

namespace {

constexpr uint32_t kBackground = 0xFFFFFF;
constexpr uint32_t kMinorGrid = 0xEDEDED;
constexpr uint32_t kMajorGrid = 0xCFCFCF;
constexpr uint32_t kAxis = 0x404040;
constexpr uint32_t kInk = 0x202020;
constexpr uint32_t kSubInk = 0x555555;
constexpr uint32_t kFloorInk = 0x8C8C8C;
constexpr std::array<uint32_t, 8> kPalette = {0x1F77B4, 0xD62728, 0x2CA02C, 0xFF7F0E,
                                              0x9467BD, 0x8C564B, 0xE377C2, 0x17BECF};
// Levels below this are silence, not figures: they sit on the bottom edge
// and do not stretch the axis.
constexpr double kLowestShown = -300;

// Each cast keeps the low byte of the shifted value, so 0x1F77B4 becomes 0x1F, 0x77, 0xB4. Alpha
// is fixed at 255.
agg::Color colour(uint32_t rgb) {
  return {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
          static_cast<uint8_t>(rgb), 255};
}

struct sizes {
  int text, title;
};
// Only the height counts, not the width. A height of 600 gives 14 for the text (600 / 42 = 14.29)
// and 20 for the title; on small plots the minimums of 9 and 11 take over.
sizes sizesFor(const Plot& p) {
  return {std::max(9, static_cast<int>(std::lround(p.height / 42.0))),
          std::max(11, static_cast<int>(std::lround(p.height / 30.0)))};
}

// Picks the first step that cuts the span into at most ten intervals: for 87, a step of 5 gives
// 17.4 and is refused, 10 gives 8.7 and is taken. Spans above 2000 get 500.
double niceStep(double span) {
  for (double s : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0, 200.0}) {
    if (span / s <= 10) return s;
  }
  return 500;
}

// Tick label of a frequency: 50, 500, 2k, 20k, 1.5k.
std::string hzText(double hz) {
  char buf[32];
  if (hz >= 1000) {
    std::snprintf(buf, sizeof buf, "%gk", hz / 1000);
  } else {
    std::snprintf(buf, sizeof buf, "%g", hz);
  }
  return buf;
}

std::string dbText(double db) {
  char buf[32];
  // The comparison also holds for negative zero, which %g would print as "-0".
  std::snprintf(buf, sizeof buf, "%g", db == 0 ? 0.0 : db);
  return buf;
}

// The 1, 2, 5 (major) and other whole multiples (minor) of each decade
// within the axis.
struct tick {
  double hz;
  bool major;
};
std::vector<tick> xTicks(double from, double to) {
  std::vector<tick> ticks;
  // Starts at the power of ten at or below the axis start, so 20 begins with the decade 10. The
  // start must be positive for its logarithm to exist.
  for (double decade = std::pow(10.0, std::floor(std::log10(from))); decade <= to; decade *= 10) {
    for (int m = 1; m <= 9; ++m) {
      const double hz = m * decade;
      // The relative slack keeps ticks that lie exactly on an end of the axis, such as 20 or
      // 20000, when rounding puts them a hair outside it.
      if (hz < from * (1 - 1e-9) || hz > to * (1 + 1e-9)) continue;
      ticks.push_back({hz, m == 1 || m == 2 || m == 5});
    }
  }
  return ticks;
}

}  // namespace

// Equal ratios take equal widths: on an axis from 20 to 20000, 200 Hz lies a third of the way
// across. Frequencies must be positive, and those outside the axis map outside the plot area.
double PlotFrame::X(double hz) const {
  return left + (right - left) * std::log(hz / xFrom) / std::log(xTo / xFrom);
}

// Pixel rows grow downwards, so yTo maps to top and yFrom to bottom. Nothing is clamped here;
// DrawPlot does that for the curves with yOf.
double PlotFrame::Y(double db) const {
  return top + (bottom - top) * (yTo - db) / (yTo - yFrom);
}

// Indices past the palette wrap round, so 8 has the same colour as 0.
uint32_t PlotColour(size_t index) {
  return kPalette[index % kPalette.size()];
}

// Margins are multiples of the text size and the dB range comes from the data. At 960 x 600 with a
// subtitle, the plot area runs from 70 to 932 across and from 90 to 550 down. DrawPlot places its
// text in these margins with offsets of its own, so the two must change together.
PlotFrame LayoutPlot(const Plot& p) {
  const sizes sz = sizesFor(p);
  PlotFrame f;
  double top = 0.6 * sz.text + 1.5 * sz.title;
  if (!p.subtitle.empty()) top += 1.5 * sz.text;
  top += 2.2 * sz.text;  // the y axis's title
  f.top = std::round(top);
  f.left = std::round(sz.text * 5.0);
  f.right = std::round(p.width - 2.0 * sz.text);
  f.bottom = std::round(p.height - 3.6 * sz.text);

  f.xFrom = p.xFrom;
  f.xTo = p.xTo;
  // An empty or reversed range would make the divisor in X zero or flip the axis. It is replaced
  // by one reaching a factor of 1.5 to each side of xFrom: 1000 gives about 667 to 1500. The
  // negated test also catches NaN.
  if (!(f.xTo > f.xFrom)) {
    f.xFrom /= 1.5;
    f.xTo = f.xFrom * 2.25;
  }

  double lo = 0, hi = 0;
  bool any = false;
  // The first accepted value is joined with 0, so the range includes 0 dB whenever there is data:
  // a lone -40 gives -40 to 0. Infinite, NaN and silent values are passed over.
  auto take = [&](double v) {
    if (!std::isfinite(v) || v < kLowestShown) return;
    lo = any ? std::min(lo, v) : std::min(0.0, v);
    hi = any ? std::max(hi, v) : std::max(0.0, v);
    any = true;
  };
  for (const PlotSeries& s : p.series)
    for (double v : s.db) take(v);
  if (p.floorLine) take(*p.floorLine);
  // Without usable values, or with a spread under 1 dB, the axis gets 10 dB upwards from lo, which
  // also keeps the divisor in Y from being zero.
  if (!any || hi - lo < 1) hi = lo + 10;
  const double step = niceStep(hi - lo);
  f.yFrom = std::floor(lo / step) * step;
  // Both ends are rounded outwards to whole steps, with 2% of headroom added at the top first.
  // Data from -87 to 0 has step 10 and gives -90 to 10, because the 1.74 of headroom rounds up to
  // a full step.
  f.yTo = std::ceil((hi + 0.02 * (hi - lo)) / step) * step;
  return f;
}

std::vector<uint32_t> DrawPlot(const Plot& p, const glyphtext::Faces* faces) {
  const int W = std::max(1, p.width), H = std::max(1, p.height);
  const sizes sz = sizesFor(p);
  const PlotFrame f = LayoutPlot(p);
  // Taken anew from the rounded range, which can be wider than the data. Levels from -95 to 0 are
  // laid out with step 10 as -100 to 10, and that span of 110 then gets lines every 20.
  const double step = niceStep(f.yTo - f.yFrom);

  glyphtext::Raster text, bold;
  // Without faces both rasters stay empty and advance returns 0, so nothing may draw text with
  // them; the early return after the pixel conversion sees to that.
  if (faces != nullptr) {
    text = faces->fonts[0]->render(sz.text, glyphtext::kPrintableASCII);
    bold = faces->fonts[1]->render(sz.title, glyphtext::kPrintableASCII);
  }
  auto advance = [&](const std::string& s) {
    return faces != nullptr ? static_cast<double>(glyphtext::TextAdvance(text, s)) : 0.0;
  };

  agg::Context ctx(W, H);
  agg::Agg2D& g = ctx.GetAgg2D();
  ctx.SetColor(colour(kBackground));
  ctx.FillRectangle(0, 0, W, H);

  // Grid: whole pixels, so the lines are sharp.
  auto vline = [&](double x, uint32_t c) {
    const double px = std::floor(x) + 0.5;
    ctx.SetColor(colour(c));
    ctx.FillRectangle(px - 0.5, f.top, 1, f.bottom - f.top);
  };
  auto hline = [&](double y, uint32_t c) {
    const double py = std::floor(y) + 0.5;
    ctx.SetColor(colour(c));
    ctx.FillRectangle(f.left, py - 0.5, f.right - f.left, 1);
  };
  const std::vector<tick> ticks = xTicks(f.xFrom, f.xTo);
  // Minor lines go first, so that the darker dB and major lines run over them unbroken.
  for (const tick& t : ticks)
    if (!t.major) vline(f.X(t.hz), kMinorGrid);
  // The slack lets the topmost line through when repeated addition ends slightly above yTo. The
  // label loop further down steps the same way, so each label meets its line.
  for (double v = f.yFrom; v <= f.yTo + 1e-9; v += step) hline(f.Y(v), kMajorGrid);
  for (const tick& t : ticks)
    if (t.major) vline(f.X(t.hz), kMajorGrid);
  if (p.floorLine) {
    ctx.SetColor(colour(kFloorInk));
    ctx.FillRectangle(f.left, std::floor(f.Y(*p.floorLine)), f.right - f.left, 1);
  }

  // The frame around the plot area, under the curves that reach its edges.
  ctx.SetColor(colour(kAxis));
  // The frame lies one pixel outside the plot area on each side; the extra 2 in the lengths closes
  // the corners.
  ctx.FillRectangle(f.left - 1, f.top - 1, f.right - f.left + 2, 1);
  ctx.FillRectangle(f.left - 1, f.bottom, f.right - f.left + 2, 1);
  ctx.FillRectangle(f.left - 1, f.top - 1, 1, f.bottom - f.top + 2);
  ctx.FillRectangle(f.right, f.top - 1, 1, f.bottom - f.top + 2);

  // The curves, then their points on top; the points at the ends and the
  // edges whole.
  const double lineWidth = std::max(1.5, H / 300.0);
  const double dot = std::max(2.5, H / 220.0);
  // Clamping puts silence, even minus infinity, on the bottom edge, where a curve can still be
  // drawn to it.
  auto yOf = [&](double db) { return f.Y(std::clamp(db, f.yFrom, f.yTo)); };
  g.ClipBox(f.left - dot - 1, f.top - dot - 1, f.right + dot + 1, f.bottom + dot + 1);
  for (const PlotSeries& s : p.series) {
    // The shorter list sets the number of points, so lists of unequal length are not read past
    // their end.
    const size_t n = std::min(s.hz.size(), s.db.size());
    if (n == 0) continue;
    ctx.SetColor(colour(PlotColour(s.colour)));
    ctx.SetLineWidth(s.thin ? lineWidth * 0.5 : lineWidth);
    g.ResetPath();
    for (size_t i = 0; i < n; ++i) {
      if (i == 0) {
        g.MoveTo(f.X(s.hz[i]), yOf(s.db[i]));
      } else {
        g.LineTo(f.X(s.hz[i]), yOf(s.db[i]));
      }
    }
    // A single point has no line to stroke; it shows only as a dot in the next loop.
    if (n > 1) g.Impl().DrawPath(agg::agg2d::StrokeOnly);
  }
  // A second pass over the series, so that no later curve covers the dots of an earlier one.
  for (const PlotSeries& s : p.series) {
    if (s.thin) continue;
    const size_t n = std::min(s.hz.size(), s.db.size());
    for (size_t i = 0; i < n; ++i) {
      const double x = f.X(s.hz[i]), y = yOf(s.db[i]);
      ctx.SetColor(colour(PlotColour(s.colour)));
      ctx.FillCircle(x, y, dot);
      // The bound list may be shorter than the points; those beyond it stay solid dots. A
      // background disc of half the radius turns a dot into a ring.
      if (i < s.bound.size() && s.bound[i]) {
        ctx.SetColor(colour(kBackground));
        ctx.FillCircle(x, y, dot * 0.5);
      }
    }
  }
  g.ClipBox(0, 0, W, H);

  // The legend, in the corner of the plot area that the curves cross least.
  std::vector<const PlotSeries*> entries;
  for (const PlotSeries& s : p.series)
    if (!s.label.empty()) entries.push_back(&s);
  struct box {
    double x0, y0, x1, y1;
  } legend{};
  const double row = 1.5 * sz.text, swatch = 1.6 * sz.text, pad = 0.6 * sz.text;
  const bool hasLegend = faces != nullptr && !entries.empty();
  if (hasLegend) {
    double w = advance(p.legendTitle);
    // An entry is as wide as its swatch, a gap and its label. At text size 14, a label 100 wide
    // needs 22.4 + 7 + 100 = 129.4, and the padding makes the box 146.2.
    for (const PlotSeries* s : entries) w = std::max(w, swatch + 0.5 * sz.text + advance(s->label));
    const double h = row * (entries.size() + (p.legendTitle.empty() ? 0 : 1));
    const double bw = w + 2 * pad, bh = h + pad;
    const double inset = sz.text;
    const std::array<box, 4> corners = {{
        {f.left + inset, f.top + inset, f.left + inset + bw, f.top + inset + bh},
        {f.right - inset - bw, f.top + inset, f.right - inset, f.top + inset + bh},
        {f.right - inset - bw, f.bottom - inset - bh, f.right - inset, f.bottom - inset},
        {f.left + inset, f.bottom - inset - bh, f.left + inset + bw, f.bottom - inset},
    }};
    size_t best = 0, fewest = SIZE_MAX;
    for (size_t c = 0; c < corners.size(); ++c) {
      const box& b = corners[c];
      size_t inside = 0;
      for (const PlotSeries& s : p.series) {
        const size_t n = std::min(s.hz.size(), s.db.size());
        for (size_t i = 0; i < n; ++i) {
          // The points and the middles of the lines between them.
          for (int half = 0; half < (i + 1 < n ? 2 : 1); ++half) {
            const double x = half == 0 ? f.X(s.hz[i]) : (f.X(s.hz[i]) + f.X(s.hz[i + 1])) / 2;
            const double y = half == 0 ? yOf(s.db[i]) : (yOf(s.db[i]) + yOf(s.db[i + 1])) / 2;
            // The box is widened by the dot radius, so a point just outside it counts if its dot
            // would reach in. Thin and unlabelled series count too.
            if (x >= b.x0 - dot && x <= b.x1 + dot && y >= b.y0 - dot && y <= b.y1 + dot) ++inside;
          }
        }
      }
      // Only a strictly lower count replaces the best, so ties go to the earlier corner: top left,
      // top right, bottom right, bottom left.
      if (inside < fewest) {
        fewest = inside;
        best = c;
      }
    }
    legend = corners[best];
    ctx.SetColor(colour(kMajorGrid));
    ctx.FillRectangle(std::floor(legend.x0), std::floor(legend.y0),
                      std::ceil(legend.x1 - legend.x0), std::ceil(legend.y1 - legend.y0));
    ctx.SetColor(colour(kBackground));
    // One pixel smaller on each side, which leaves the grey rectangle beneath as a border.
    ctx.FillRectangle(std::floor(legend.x0) + 1, std::floor(legend.y0) + 1,
                      std::ceil(legend.x1 - legend.x0) - 2, std::ceil(legend.y1 - legend.y0) - 2);
    // The title's row is skipped here and filled in the text pass at the end, which repeats these
    // offsets; change both together.
    double y = legend.y0 + pad / 2 + (p.legendTitle.empty() ? 0 : row);
    for (const PlotSeries* s : entries) {
      const double mid = y + row / 2;
      ctx.SetColor(colour(PlotColour(s->colour)));
      ctx.SetLineWidth(lineWidth);
      ctx.DrawLine(legend.x0 + pad, mid, legend.x0 + pad + swatch, mid);
      ctx.FillCircle(legend.x0 + pad + swatch / 2, mid, dot);
      y += row;
    }
  }

  // The canvas as frame pixels; the text goes on top of them.
  std::vector<uint32_t> px(static_cast<size_t>(W) * H);
  const auto bytes = ctx.GetImage().Data();
  for (size_t i = 0; i < px.size(); ++i) {
    // Reads four bytes per pixel, red first, from rows without padding between them. Alpha is
    // dropped.
    px[i] = (uint32_t{bytes[4 * i]} << 16) | (uint32_t{bytes[4 * i + 1]} << 8) | bytes[4 * i + 2];
  }
  if (faces == nullptr) return px;

  // The three masks name the red, green and blue bits as packed into px just above.
  const glyphtext::LevelTables level = glyphtext::MakeLevelTables(0xFF0000, 0xFF00, 0xFF);
  auto draw = [&](const glyphtext::Raster& r, const std::string& s, uint32_t ink, double pen,
                  double baseline) {
    glyphtext::DrawText(px, W, H, r, level, s, ink, std::lround(pen), std::lround(baseline));
  };
  auto centred = [&](const glyphtext::Raster& r, const std::string& s, uint32_t ink, double mid,
                     double baseline) {
    // Measures with the raster being drawn, unlike advance, which knows only the text font; the
    // bold title depends on this.
    draw(r, s, ink, mid - static_cast<double>(glyphtext::TextAdvance(r, s)) / 2, baseline);
  };
  // Digits stand about 0.72 of the pixel size above the baseline.
  const double digitMiddle = 0.36 * sz.text;

  double y = 0.6 * sz.text + 1.15 * sz.title;
  centred(bold, p.title, kInk, W / 2.0, y);
  if (!p.subtitle.empty()) centred(text, p.subtitle, kSubInk, W / 2.0, y + 1.5 * sz.text);
  draw(text, p.yTitle, kInk, sz.text * 0.6, f.top - 0.8 * sz.text);
  centred(text, p.xTitle, kInk, (f.left + f.right) / 2, H - 0.7 * sz.text);

  // Ticks come in rising frequency, so the right edge of the last label drawn is enough to test
  // the next. The very low start lets the first one through.
  double lastRight = -1e9;
  for (const tick& t : ticks) {
    if (!t.major) continue;
    const std::string s = hzText(t.hz);
    const double w = advance(s), x = f.X(t.hz);
    if (x - w / 2 < lastRight + 0.5 * sz.text) continue;  // no labels on top of each other
    centred(text, s, kInk, x, f.bottom + 1.3 * sz.text);
    lastRight = x + w / 2;
  }
  for (double v = f.yFrom; v <= f.yTo + 1e-9; v += step) {
    const std::string s = dbText(v);
    // Subtracting the advance aligns the labels at the right, half a text size from the plot area.
    // digitMiddle lowers the baseline so the digits centre on their grid line.
    draw(text, s, kInk, f.left - 0.5 * sz.text - advance(s), f.Y(v) + digitMiddle);
  }
  if (p.floorLine && !p.floorLabel.empty()) {
    const double fy = std::floor(f.Y(*p.floorLine));
    draw(text, p.floorLabel, kFloorInk, f.right - 0.5 * sz.text - advance(p.floorLabel),
         fy - 0.4 * sz.text);
  }
  if (hasLegend) {
    double ly = legend.y0 + pad / 2;
    if (!p.legendTitle.empty()) {
      draw(text, p.legendTitle, kSubInk, legend.x0 + pad, ly + row / 2 + digitMiddle);
      ly += row;
    }
    for (const PlotSeries* s : entries) {
      draw(text, s->label, kInk, legend.x0 + pad + swatch + 0.5 * sz.text,
           ly + row / 2 + digitMiddle);
      ly += row;
    }
  }
  return px;
}

}  // namespace vexa::host::measure
