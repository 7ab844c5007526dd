// Captions: decoding the embedded rasters (once per process), painting the
// four captions on the largest frame, a FreeType face rendering its alphabet
// at 128 pixels, and the font search over a desktop-like font tree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin-collection/internal/x11font/testtree.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/captions.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_paint.h"

namespace {

const std::string liberation =
    std::filesystem::path(zelk::zelkCaptionFontFiles[0]).parent_path().string();
const std::string dejavu = "/usr/share/fonts/truetype/dejavu";

// The machine is shared: with repetitions, the fastest one is the best
// estimate of the unloaded cost.
double minimum(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

void BM_DecodeEmbeddedData(benchmark::State& st) {
  for (auto _ : st) {
    auto set = zelk::decodeZelkCaptionData(zelk::zelkCaptionData());
    if (!set) st.SkipWithError(set.error().Text().c_str());
    benchmark::DoNotOptimize(set);
  }
}
BENCHMARK(BM_DecodeEmbeddedData)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

void BM_PaintCaptions(benchmark::State& st) {
  const int w = 1784, h = 1032;
  const bool embedded = st.range(0) == 0;
  auto r =
      zelk::openZelkCaptionRendererIn({embedded ? liberation : dejavu}, 0xFF0000, 0xFF00, 0xFF);
  if (!r) {
    st.SkipWithError("caption fonts missing");
    return;
  }
  auto painter = zelk::newZelkPainter(w, h, zelk::editorRetained);
  painter->update(37, 64);
  std::vector<uint32_t> frame = painter->pixels;
  r->paint(frame, w, h, true, "100Hz", "-37.5%");  // sizes chosen before timing
  for (auto _ : st) {
    r->paint(frame, w, h, true, "100Hz", "-37.5%");
    benchmark::DoNotOptimize(frame.data());
  }
  st.SetLabel(embedded ? "embedded rasters" : "FreeType (DejaVu Sans)");
}
BENCHMARK(BM_PaintCaptions)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", minimum);

void BM_FreeTypeSetSize128(benchmark::State& st) {
  auto r = zelk::openZelkCaptionRendererIn({dejavu}, 0xFF0000, 0xFF00, 0xFF);
  if (!r || !r->faces[1].source) {
    st.SkipWithError("DejaVu Sans missing");
    return;
  }
  int size = 127;
  for (auto _ : st) {
    size = size == 128 ? 127 : 128;  // every call renders the bold alphabet anew
    r->faces[1].setSize(size, 1);
    benchmark::DoNotOptimize(r->faces[1].current);
  }
}
BENCHMARK(BM_FreeTypeSetSize128)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

// A font tree like a desktop's: a few hundred files in family folders, the
// system's DejaVu and Liberation files among them (their four candidates are
// read and hashed; the DejaVu ones are also parsed).
void BM_SearchDesktopTree(benchmark::State& st) {
  x11font::testing::TempTree t;
  int files = 0;
  for (const std::string& dir : {liberation, dejavu}) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      t.Copy(e.path().string(), "fonts/truetype/" + e.path().parent_path().filename().string() +
                                    "/" + e.path().filename().string());
      ++files;
    }
  }
  const char* styles[] = {"Regular", "Bold", "Italic", "BoldItalic", "Light", "Medium"};
  for (int family = 0; files < 400; ++family) {
    for (const char* style : styles) {
      const std::string name = "Family" + std::to_string(family) + "-" + style;
      t.Write("fonts/opentype/family" + std::to_string(family) + "/" + name + ".otf", "x");
      t.Write("fonts/type1/family" + std::to_string(family) + "/" + name + ".pfb", "x");
      files += 2;
    }
  }
  t.Write("fonts/X11/misc/fonts.dir", "x");
  zelk::zelkCaptionSamples();  // decoded once per process, before any search
  for (auto _ : st) {
    auto r = zelk::openZelkCaptionRendererIn({t.Path("home/.fonts"), t.Path("fonts")}, 0xFF0000,
                                             0xFF00, 0xFF);
    if (!r || r->faces[0].samples.empty()) st.SkipWithError("search did not find Liberation Sans");
    benchmark::DoNotOptimize(r);
  }
  st.SetLabel(std::to_string(files) + " files");
}
BENCHMARK(BM_SearchDesktopTree)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

}  // namespace
