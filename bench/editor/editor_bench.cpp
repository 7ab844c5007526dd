// The editor's X11 side against a real server (an Xvfb the benchmark starts):
//   PointerMoveRedraw: what one drag step costs the host's UI thread: a knob
//     value changes and the editor redraws (the painter's pointer layer, the
//     captions, conversion and packing, the upload and the synchronous copy), at
//     223 x 129, 446 x 258 and 1784 x 1032, with the outline captions of the
//     installed Liberation Sans (the shipping case) and with core fonts;
//   PackFrame: conversion and packing of a whole frame alone;
//   QuietTick: a 20 ms tick that finds nothing changed (one round trip);
//   ScaleToEight: a scale change from 1 to 8 with the host's immediate onSize:
//     window resize, painter build and the first present at 1784 x 1032.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/x11.h"
#include "plugin-collection/internal/x11font/testtree.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_paint.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_x11.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/processor.h"

namespace {

using zelk::EditorSize;

double minimum(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

// One server and one parent big enough for the largest editor, for the whole run.
struct Server {
  std::unique_ptr<vexa::host::Xvfb> xvfb;
  std::unique_ptr<vexa::host::X11ParentWindow> parent;
  Server() {
    auto x = vexa::host::Xvfb::Start({.width = 1920, .height = 1080, .depth = 24});
    if (!x) {
      std::fprintf(stderr, "editor_bench: %s\n", x.error().Text().c_str());
      std::exit(1);
    }
    xvfb = std::move(*x);
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    auto p = vexa::host::X11ParentWindow::Create(1784, 1032);
    if (!p) {
      std::fprintf(stderr, "editor_bench: %s\n", p.error().Text().c_str());
      std::exit(1);
    }
    parent = std::move(*p);
  }
};

Server& server() {
  static Server s;
  return s;
}

// CPU seconds the server has used so far (user + system), from /proc.
double serverSeconds() {
  std::FILE* f =
      std::fopen(("/proc/" + std::to_string(server().xvfb->pid()) + "/stat").c_str(), "r");
  if (f == nullptr) return 0;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
  const char* p = std::strrchr(buf, ')');
  unsigned long utime = 0, stime = 0;
  if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                                  &utime, &stime) != 2)
    return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

EditorSize sizeFor(int64_t width) {
  return zelk::zelkScaledSize(static_cast<double>(width) / 223);
}

void BM_PackFrame(benchmark::State& st) {
  const EditorSize size = sizeFor(st.range(0));
  auto win = zelk::openZelkX11Window(server().parent->id(), {223, 129});
  if (!win) {
    st.SkipWithError(win.error().Text().c_str());
    return;
  }
  const zelk::zelkX11Pixels& px = (*win)->pixels;
  auto painter = zelk::newZelkPainter(size.Width, size.Height, zelk::editorStandard);
  painter->update(20, 45);
  const int64_t pad = px.format.scanlinePad, bpp = px.format.bitsPerPixel;
  const size_t stride = static_cast<size_t>((pad / 8) * ((bpp * size.Width + pad - 1) / pad));
  std::vector<uint8_t> packed(stride * size.Height);
  const std::span<const uint32_t> frame(painter->pixels);
  for (auto _ : st) {
    for (int y = 0; y < size.Height; ++y)
      px.packRow(std::span(packed.data() + y * stride, stride),
                 frame.subspan(static_cast<size_t>(y) * size.Width, size.Width));
    benchmark::DoNotOptimize(packed.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * size.Width * size.Height * 4);
}
BENCHMARK(BM_PackFrame)
    ->Arg(223)
    ->Arg(1784)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", minimum);

// An editor attached to the server with a context that keeps its tick and
// answers resize requests at once, as a host calling onSize does.
struct Attached {
  std::unique_ptr<zelk::processor> proc = zelk::newProcessor(1);
  std::function<void()> tick;
  std::unique_ptr<zelk::zelkX11> editor;
  Attached() {
    proc->editorEdition = zelk::editorStandard;
    zelk::EditorContext ctx;
    ctx.startTimer = [this](int64_t, std::function<void()> t)
        -> std::expected<vexa::plugin::EditorTimerStop, vexa::Error> {
      tick = std::move(t);
      return [] {};
    };
    ctx.resize = [this](EditorSize s) { return editor->Resize(s); };
    editor = std::make_unique<zelk::zelkX11>(*proc, ctx);
  }
  bool attach() { return editor->Attach("X11EmbedWindowID", server().parent->id()).has_value(); }
};

// Liberation Sans from fonts-liberation2 (the embedded rasters), or no caption
// font at all (core fonts), whatever the machine's own font folders hold.
std::unique_ptr<x11font::testing::FontEnvironment> fontsFor(bool outline) {
  return std::make_unique<x11font::testing::FontEnvironment>(
      outline ? x11font::testing::kLiberationSans : std::vector<std::string>{});
}

void BM_PointerMoveRedraw(benchmark::State& st) {
  auto fonts = fontsFor(st.range(1) != 0);
  Attached a;
  if (!a.attach() || !a.editor->SetScaleFactor(static_cast<float>(st.range(0)) / 223)) {
    st.SkipWithError("attach or scale failed");
    return;
  }
  vexa::param::Parameter& frequency = *a.proc->controls[zelk::kFrequency];
  int step = 0;
  const double server0 = serverSeconds();
  for (auto _ : st) {
    frequency.SetNormalized(0.5 + 0.005 * step);  // a new pointer position and read-out
    a.editor->draw();
    step = (step + 1) & 63;
  }
  // What the server spent on each redraw (10 ms clock ticks: meaningful over many).
  st.counters["server_ms"] =
      benchmark::Counter((serverSeconds() - server0) * 1000 / static_cast<double>(st.iterations()));
}
BENCHMARK(BM_PointerMoveRedraw)
    ->ArgNames({"width", "outline"})
    ->ArgsProduct({{223, 446, 1784}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", minimum);

void BM_QuietTick(benchmark::State& st) {
  auto fonts = fontsFor(true);
  Attached a;
  if (!a.attach()) {
    st.SkipWithError("attach failed");
    return;
  }
  a.tick();  // the exposure after mapping
  for (auto _ : st) a.tick();
}
BENCHMARK(BM_QuietTick)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minimum);

void BM_ScaleToEight(benchmark::State& st) {
  auto fonts = fontsFor(true);
  Attached a;
  if (!a.attach()) {
    st.SkipWithError("attach failed");
    return;
  }
  for (auto _ : st) {
    if (!a.editor->SetScaleFactor(8)) st.SkipWithError("scale 8 failed");
    st.PauseTiming();
    if (!a.editor->SetScaleFactor(1)) st.SkipWithError("scale 1 failed");
    st.ResumeTiming();
  }
}
BENCHMARK(BM_ScaleToEight)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

}  // namespace
