// Renderer speed on the editor's vector content: the static panel (control
// groups and knobs) at the largest editor size, and the per-update pointer
// redraw. With Cairo available the same shapes are drawn with it as well.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/context.h"

#ifdef AGG_BENCH_CAIRO
#include <cairo.h>
#endif

namespace {

// Both scale factors come out whole: 1784 / 223 = 8 and 1032 / 129 = 8, so one layout unit below
// covers 8 pixels in each direction.
constexpr int W = 1784, H = 1032;

constexpr agg::Color panelDark{62, 58, 49, 255}, panelLight{242, 241, 238, 255},
    panelTan{141, 132, 112, 255};

// Paints back to front, so the order of the fills matters. With x = 8 and w = 105 the outer plate
// spans 8 to 113 and the tan one 10 to 111, which leaves a border 2 units wide.
void group(agg::Context& c, double x, double w, double tab) {
  c.SetColor({103, 97, 82, 255});
  c.FillRoundedRectangle(x, 8, w, 113, 4);
  c.SetColor(panelTan);
  c.FillRoundedRectangle(x + 2, 10, w - 4, 109, 2);
  c.SetColor({103, 97, 82, 255});
  c.FillRoundedRectangle(x + 1, 8, tab - 1, 25, 4);
  // Squares off the tab's left corners and leaves the right ones round: for x = 8 and tab = 93 the
  // rounded shape ends at 101 and this rectangle at 96.
  c.FillRectangle(x + 1, 8, tab - 6, 25);
  c.SetColor(panelLight);
  c.FillRoundedRectangle(x + 8, 94, w - 15, 17, 5);
  c.SetColor(panelDark);
  // Inset by 0.7 units at the sides and 0.8 above and below, so the light strip stays visible as a
  // thin rim.
  c.FillRoundedRectangle(x + 8.7, 94.8, w - 16.4, 15.4, 4);
}

void dial(agg::Context& c, double cx, double cy) {
  constexpr double deg = 3.141592653589793 / 180;
  c.SetStrokeColor({184, 179, 165, 255});
  c.SetLineWidth(2);
  // Angles run clockwise from straight up, hence sine for x and minus cosine for y. The last
  // value, 130, is drawn too, which makes 19 ticks.
  for (int a = -140; a <= 130; a += 15) {
    const double s = std::sin(a * deg), k = std::cos(a * deg);
    c.DrawLine(cx + 20.6 * s, cy - 20.6 * k, cx + 23.1 * s, cy - 23.1 * k);
  }
  // The one translucent fill. It would darken with each pass if the opaque group beneath were not
  // repainted first.
  c.SetColor({43, 39, 33, 45});
  c.FillEllipse(cx + 0.8, cy + 1.3, 22.5, 22.3);
  c.SetColor({47, 43, 35, 255});
  c.FillCircle(cx, cy, 21.6);
  const agg::GradientStop stops[] = {{0, {104, 99, 85, 255}},
                                     {0.22, {99, 94, 81, 255}},
                                     {0.6, {74, 70, 58, 255}},
                                     {1, {46, 42, 34, 255}}};
  // The gradient is centred up and to the left of the knob. The farthest point of the circle
  // filled next is about 32.4 units from that centre, inside the radius of 34.
  c.GetAgg2D().FillRadialGradientStops(cx - 8, cy - 9, 34, stops);
  c.FillCircle(cx - 0.35, cy - 0.55, 21);
}

// Maps g from 0 to 64 onto a 270 degree sweep, since 0.015625 is 1/64: g = 0 gives 225 degrees
// (lower left), 32 gives 360 (top) and 64 gives 495, the same as 135 (lower right).
void pointer(agg::Context& c, int g, double cx, double cy) {
  const double a = (g * 270 * 0.015625 + 225) * 3.141592653589793 / 180;
  c.SetColor({198, 194, 182, 255});
  c.FillCircle(cx + 17.8 * std::sin(a), cy - 17.8 * std::cos(a), 1.9);
}

void BM_PanelStatic(benchmark::State& state) {
  agg::Context c(W, H);
  c.GetAgg2D().Scale(W / 223.0, H / 129.0);
  for (auto _ : state) {
    group(c, 8, 105, 93);
    group(c, 119, 98, 38);
    dial(c, 64, 64);
    dial(c, 168, 64);
    benchmark::DoNotOptimize(c.GetImage().Data().data());
  }
}
BENCHMARK(BM_PanelStatic)->Unit(benchmark::kMicrosecond);

void BM_PointerUpdate(benchmark::State& state) {
  agg::Context c(W, H);
  c.GetAgg2D().Scale(W / 223.0, H / 129.0);
  group(c, 8, 105, 93);
  dial(c, 64, 64);
  // Snapshot of the finished drawing, taken once outside the timed loop.
  std::vector<uint8_t> background(c.GetImage().Data().begin(), c.GetImage().Data().end());
  int g = 0;
  for (auto _ : state) {
    // Wipes the previous dots by restoring the whole image, so the measured time includes a
    // full-frame copy.
    std::memcpy(c.GetImage().Data().data(), background.data(), background.size());
    pointer(c, g, 64, 64);
    // Runs opposite to the first pointer; g stays within 0 to 64, so 64 - g does too.
    pointer(c, 64 - g, 168, 64);
    g = (g + 1) % 65;
    benchmark::DoNotOptimize(c.GetImage().Data().data());
  }
}
BENCHMARK(BM_PointerUpdate)->Unit(benchmark::kMicrosecond);

void BM_PointersOnly(benchmark::State& state) {
  agg::Context c(W, H);
  c.SetColor(panelTan);
  // Drawn before Scale, so W and H are pixels here.
  c.FillRectangle(0, 0, W, H);  // the panel is opaque everywhere
  c.GetAgg2D().Scale(W / 223.0, H / 129.0);
  int g = 0;
  // Nothing is restored between passes: dots pile up, and the time is that of the two pointer
  // calls without the frame copy.
  for (auto _ : state) {
    pointer(c, g, 64, 64);
    pointer(c, 64 - g, 168, 64);
    g = (g + 1) % 65;
  }
}
BENCHMARK(BM_PointersOnly)->Unit(benchmark::kMicrosecond);

#ifdef AGG_BENCH_CAIRO
// The four arcs go clockwise from the top right corner, and Cairo joins each to the next with a
// straight edge. The new sub-path keeps a stray line from an earlier current point out of the
// shape.
void cairoRoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  constexpr double pi = 3.141592653589793;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
  cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
  cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void cairoColor(cairo_t* cr, agg::Color c) {
  cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0);
}

// Must keep the same shapes, colours and order as group, or the two timings stop being comparable.
void cairoGroup(cairo_t* cr, double x, double w, double tab) {
  cairoColor(cr, {103, 97, 82, 255});
  cairoRoundedRect(cr, x, 8, w, 113, 4);
  cairoColor(cr, panelTan);
  cairoRoundedRect(cr, x + 2, 10, w - 4, 109, 2);
  cairoColor(cr, {103, 97, 82, 255});
  cairoRoundedRect(cr, x + 1, 8, tab - 1, 25, 4);
  cairo_rectangle(cr, x + 1, 8, tab - 6, 25);
  cairo_fill(cr);
  cairoColor(cr, panelLight);
  cairoRoundedRect(cr, x + 8, 94, w - 15, 17, 5);
  cairoColor(cr, panelDark);
  cairoRoundedRect(cr, x + 8.7, 94.8, w - 16.4, 15.4, 4);
}

void cairoDial(cairo_t* cr, double cx, double cy) {
  constexpr double pi = 3.141592653589793, deg = pi / 180;
  cairoColor(cr, {184, 179, 165, 255});
  cairo_set_line_width(cr, 2);
  // Set explicitly because Cairo's default cap is butt.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int a = -140; a <= 130; a += 15) {
    const double s = std::sin(a * deg), k = std::cos(a * deg);
    cairo_move_to(cr, cx + 20.6 * s, cy - 20.6 * k);
    cairo_line_to(cr, cx + 23.1 * s, cy - 23.1 * k);
    cairo_stroke(cr);
  }
  cairoColor(cr, {43, 39, 33, 45});
  // An ellipse is a unit circle under a 22.5 by 22.3 scale. The path keeps its transformed points
  // after the restore, so the fill runs with the ordinary matrix back in place.
  cairo_save(cr);
  cairo_translate(cr, cx + 0.8, cy + 1.3);
  cairo_scale(cr, 22.5, 22.3);
  cairo_arc(cr, 0, 0, 1, 0, 2 * pi);
  cairo_restore(cr);
  cairo_fill(cr);
  cairoColor(cr, {47, 43, 35, 255});
  cairo_arc(cr, cx, cy, 21.6, 0, 2 * pi);
  cairo_fill(cr);
  cairo_pattern_t* g = cairo_pattern_create_radial(cx - 8, cy - 9, 0, cx - 8, cy - 9, 34);
  cairo_pattern_add_color_stop_rgb(g, 0, 104 / 255.0, 99 / 255.0, 85 / 255.0);
  cairo_pattern_add_color_stop_rgb(g, 0.22, 99 / 255.0, 94 / 255.0, 81 / 255.0);
  cairo_pattern_add_color_stop_rgb(g, 0.6, 74 / 255.0, 70 / 255.0, 58 / 255.0);
  cairo_pattern_add_color_stop_rgb(g, 1, 46 / 255.0, 42 / 255.0, 34 / 255.0);
  cairo_set_source(cr, g);
  cairo_arc(cr, cx - 0.35, cy - 0.55, 21, 0, 2 * pi);
  cairo_fill(cr);
  // The context holds its own reference to the source, so this only drops the one from creation.
  cairo_pattern_destroy(g);
}

void BM_CairoPanelStatic(benchmark::State& state) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, W / 223.0, H / 129.0);
  for (auto _ : state) {
    cairoGroup(cr, 8, 105, 93);
    cairoGroup(cr, 119, 98, 38);
    cairoDial(cr, 64, 64);
    cairoDial(cr, 168, 64);
    // Completes any pending drawing inside the timed region.
    cairo_surface_flush(s);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}
BENCHMARK(BM_CairoPanelStatic)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
