// Panel painter: building a painter (grain, groups, knobs) plus its first
// update, as the editor does after every size change; an update alone, as on
// every pointer move; the grain alone; and the panel's vector content (groups,
// knobs with ticks and gradient faces, pointers; no grain) drawn by our
// renderer and by Cairo's image surface, at 223 x 129, 446 x 258 and
// 1784 x 1032 pixels (content scales 1, 2 and 8).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_paint.h"

namespace {

// Multiplies before dividing, because 129 / 223 alone is 0 in integers. The widths used here are
// whole multiples of 223, so nothing is truncated: 1784 * 129 / 223 = 1032.
int heightFor(int w) { return w * 129 / 223; }

// The machine is shared: with repetitions, the fastest one is the best
// estimate of the unloaded cost.
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void BM_PainterBuildAndUpdate(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = heightFor(w);
  for (auto _ : st) {
    // Built inside the loop and destroyed at the end of the pass, so allocation and release are
    // timed too.
    auto p = zelk::newZelkPainter(w, h, zelk::editorStandard);
    p->update(20, 45);
    benchmark::DoNotOptimize(p->pixels.data());
  }
}
BENCHMARK(BM_PainterBuildAndUpdate)->Arg(223)->Arg(446)->Arg(1784)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

void BM_PainterUpdate(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = heightFor(w);
  auto p = zelk::newZelkPainter(w, h, zelk::editorStandard);
  int g = 0;
  for (auto _ : st) {
    // g runs from 0 to 63 and the second argument from 64 down to 1, so both values differ from
    // those of the previous call, also when g wraps from 63 to 0.
    p->update(g, 64 - g);
    g = (g + 1) & 63;
    benchmark::DoNotOptimize(p->pixels.data());
  }
}
BENCHMARK(BM_PainterUpdate)->Arg(223)->Arg(446)->Arg(1784)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minimum);

// The grain alone, into a canvas that stays mapped.
void BM_PainterGrain(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = heightFor(w);
  std::vector<uint8_t> img(static_cast<size_t>(w) * h * 4);
  for (auto _ : st) {
    zelk::paintZelkGrain(img.data(), w, h);
    benchmark::DoNotOptimize(img.data());
  }
}
BENCHMARK(BM_PainterGrain)->Arg(223)->Arg(446)->Arg(1784)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minimum);

// The vector content with our renderer: the transform is set once, as in the
// painter; each iteration clears the canvas and draws everything.
void BM_VectorContentAgg(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = heightFor(w);
  std::unique_ptr<agg::Context> ctx = agg::NewContext(w, h);
  agg::Context& c = *ctx;
  c.GetAgg2D().Scale(w / 223.0, h / 129.0);
  std::span<uint8_t> img = c.GetImage().Data();
  for (auto _ : st) {
    // An opaque white start for every pass keeps antialiased edges from blending with the previous
    // drawing; the Cairo loop pays for the same clear.
    std::memset(img.data(), 0xFF, img.size());
    zelk::paintZelkGroup(c, false, 8, 105, 93);
    zelk::paintZelkGroup(c, false, 119, 98, 38);
    zelk::paintZelkDial(c, 64, 64);
    zelk::paintZelkDial(c, 168, 64);
    zelk::paintZelkPointer(c, 20, 64, 64);
    zelk::paintZelkPointer(c, 45, 168, 64);
    benchmark::DoNotOptimize(img.data());
  }
}
BENCHMARK(BM_VectorContentAgg)->Arg(223)->Arg(446)->Arg(1784)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minimum);

// The same content with Cairo.
void rgb(cairo_t* cr, int r, int g, int b, int a = 255) {
  cairo_set_source_rgba(cr, r / 255.0, g / 255.0, b / 255.0, a / 255.0);
}

// Cairo joins the end of one arc to the start of the next, which gives the straight sides. Angles
// grow clockwise on screen because y points down, so pi to 1.5 pi is the top left corner. The
// radius is capped at half the shorter side, beyond which opposite corners would overlap.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  const double pi = std::numbers::pi;
  // Without a current point the first arc gets no line leading into it.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + r, y + r, r, pi, 1.5 * pi);
  cairo_arc(cr, x + w - r, y + r, r, 1.5 * pi, 2 * pi);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, 0.5 * pi);
  cairo_arc(cr, x + r, y + h - r, r, 0.5 * pi, pi);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void cairoGroup(cairo_t* cr, double x, double w, double tab) {
  rgb(cr, 242, 241, 238);
  roundedRect(cr, x, 8, w, 113, 4);
  rgb(cr, 141, 132, 112);
  roundedRect(cr, x + 2, 10, w - 4, 109, 2);
  rgb(cr, 242, 241, 238);
  roundedRect(cr, x + 1, 8, tab - 1, 25, 4);
  // Squares the tab's left corners. With x = 8 and tab = 93 the rounded shape spans 9 to 101 and
  // this one 9 to 96, short of the right corners, which stay round.
  cairo_rectangle(cr, x + 1, 8, tab - 6, 25);
  cairo_fill(cr);
  rgb(cr, 103, 97, 82);
  roundedRect(cr, x + 8, 94, w - 15, 17, 5);
  rgb(cr, 62, 58, 49);
  roundedRect(cr, x + 8.7, 94.8, w - 16.4, 15.4, 4);
}

void cairoDial(cairo_t* cr, double cx, double cy) {
  rgb(cr, 184, 179, 165);
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // Degrees clockwise from straight up, hence sin for x and minus cos for y. From -140 to 130 in
  // steps of 15 gives 19 ticks; the disc of radius 21.6 drawn later hides their inner ends.
  for (int a = -140; a <= 130; a += 15) {
    double r = a * std::numbers::pi / 180;
    cairo_move_to(cr, cx + 20.6 * std::sin(r), cy - 20.6 * std::cos(r));
    cairo_line_to(cr, cx + 23.1 * std::sin(r), cy - 23.1 * std::cos(r));
    cairo_stroke(cr);
  }
  rgb(cr, 43, 39, 33, 45);
  // The scaled unit circle becomes an ellipse. The path is not part of the saved state, so it
  // survives the restore and is filled afterwards, while the scale does not leak into later
  // shapes.
  cairo_save(cr);
  cairo_translate(cr, cx + 0.8, cy + 1.3);
  cairo_scale(cr, 22.5, 22.3);
  cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
  cairo_restore(cr);
  cairo_fill(cr);
  rgb(cr, 47, 43, 35);
  cairo_arc(cr, cx, cy, 21.6, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
  // The gradient's centre lies up and left of the face. The farthest point of the face is about
  // 11.4 + 21 = 32.4 away, inside the radius of 34, so the stops span all of it.
  cairo_pattern_t* face = cairo_pattern_create_radial(cx - 8, cy - 9, 0, cx - 8, cy - 9, 34);
  cairo_pattern_add_color_stop_rgb(face, 0, 104 / 255.0, 99 / 255.0, 85 / 255.0);
  cairo_pattern_add_color_stop_rgb(face, 0.22, 99 / 255.0, 94 / 255.0, 81 / 255.0);
  cairo_pattern_add_color_stop_rgb(face, 0.6, 74 / 255.0, 70 / 255.0, 58 / 255.0);
  cairo_pattern_add_color_stop_rgb(face, 1, 46 / 255.0, 42 / 255.0, 34 / 255.0);
  cairo_set_source(cr, face);
  cairo_arc(cr, cx - 0.35, cy - 0.55, 21, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
  // The context holds its own reference to the pattern, so this drops just the local one.
  cairo_pattern_destroy(face);
}

void cairoPointer(cairo_t* cr, int g, double cx, double cy) {
  // 0.015625 is 1/64, so g from 0 to 64 sweeps 270 degrees clockwise from 225 (lower left). For g
  // = 32 the angle is 360, straight up.
  double a = (g * 270 * 0.015625 + 225) * std::numbers::pi / 180;
  rgb(cr, 198, 194, 182);
  cairo_arc(cr, cx + 17.8 * std::sin(a), cy - 17.8 * std::cos(a), 1.9, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
}

void BM_VectorContentCairo(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = heightFor(w);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  // cairo_scale multiplies into the current matrix, so inside the loop it would compound with
  // every pass.
  cairo_scale(cr, w / 223.0, h / 129.0);
  unsigned char* data = cairo_image_surface_get_data(s);
  // Counted from the stride, since Cairo decides the row length.
  const size_t bytes = static_cast<size_t>(cairo_image_surface_get_stride(s)) * h;
  for (auto _ : st) {
    // Writing to the pixels directly needs a flush before it and a dirty mark after it, or Cairo
    // may work from stale contents.
    cairo_surface_flush(s);
    std::memset(data, 0xFF, bytes);
    cairo_surface_mark_dirty(s);
    cairoGroup(cr, 8, 105, 93);
    cairoGroup(cr, 119, 98, 38);
    cairoDial(cr, 64, 64);
    cairoDial(cr, 168, 64);
    cairoPointer(cr, 20, 64, 64);
    cairoPointer(cr, 45, 168, 64);
    // Completes pending drawing within the timed pass.
    cairo_surface_flush(s);
    benchmark::DoNotOptimize(data);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}
BENCHMARK(BM_VectorContentCairo)->Arg(223)->Arg(446)->Arg(1784)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minimum);

}  // namespace
