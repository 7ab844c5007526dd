// The embedded caption data and what uses it by default. Kept apart from the
// renderer so that the generator, which makes the data, builds without it.
#include "framework/base/immortal.h"
#include "plugin-collection/internal/x11font/fontdirs.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/captions.h"

// Linked in from caption_data.S.
extern "C" const uint8_t zelkCaptionDataBegin[];
extern "C" const uint8_t zelkCaptionDataEnd[];

namespace zelk {

std::span<const uint8_t> zelkCaptionData() {
  return {zelkCaptionDataBegin, static_cast<size_t>(zelkCaptionDataEnd - zelkCaptionDataBegin)};
}

const zelkCaptionSampleSet* zelkCaptionSamples() {
  static zelkCaptionSampleCache& cache = vexa::Immortal<zelkCaptionSampleCache>(zelkCaptionData());
  return cache.get();
}

std::unique_ptr<zelkCaptionRenderer> openZelkCaptionRenderer(uint32_t redMask, uint32_t greenMask,
                                                             uint32_t blueMask) {
  return openZelkCaptionRendererIn(x11font::FontDirs(), redMask, greenMask, blueMask);
}

}  // namespace zelk
