// Fuzz target: arbitrary bytes as a font file that the caption search found,
// parsed, rendered for both caption alphabets at 8, 16 and 128 pixels, and
// drawn into a small frame, partly off its edges. Every glyph must be a
// consistent raster of bounded size, and drawing must stay inside the frame.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/captions.h"

using namespace zelk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<zelkFontLibrary> library = [] {
    auto lib = zelkFontLibrary::create();
    if (!lib) std::abort();
    return *lib;
  }();
  auto source = zelkFontSource::parse(library, std::vector<uint8_t>(data, data + size));
  if (!source) return 0;

  // A 16-bit visual, so that the level tables quantise what shows through.
  zelkCaptionRenderer r(0xF800, 0x07E0, 0x001F);
  constexpr int W = 48, H = 24;
  std::vector<uint32_t> frame(W * H, 0x3E3A31);
  for (int style = 0; style < 2; ++style) {
    (void)(*source)->covers(style);
    const std::string_view alphabet = zelkCaptionStyles[style].alphabet;
    for (int px : {8, 16, 128}) {
      const zelkCaptionRaster raster = (*source)->render(px, style);
      for (size_t c = 0; c < raster.glyphs.size(); ++c) {
        const zelkCaptionGlyph& g = raster.glyphs[c];
        const int64_t w = int64_t{g.bounds.maxX} - g.bounds.minX;
        const int64_t h = int64_t{g.bounds.maxY} - g.bounds.minY;
        if (w < 0 || h < 0 || w > 4 * px + 64 || h > 4 * px + 64) std::abort();
        if (g.coverage.size() != static_cast<size_t>(w * h)) std::abort();
        const bool inAlphabet = c != 0 && alphabet.find(static_cast<char>(c)) != alphabet.npos;
        if (!inAlphabet && (g.advance != 0 || w != 0 || h != 0)) std::abort();
      }
      r.faces[style].current = &raster;
      for (bool center : {false, true}) {
        r.label(frame, W, H, style == 1, alphabet, 0xF2F1EE, -px, -px / 2, W + px, H, center);
        r.label(frame, W, H, style == 1, alphabet, 0x8D8470, 4, 2, W - 4, H - 2, center);
      }
      r.faces[style].current = nullptr;
    }
  }
  for (uint32_t p : frame) {
    if (p > 0xFFFFFF) std::abort();  // 0x00RRGGBB only
  }
  return 0;
}
