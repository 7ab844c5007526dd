// PNG files of painter frames (0x00RRGGBB pixels, row-major), for the
// paint-panel tool and the painter's golden-image tests. Not part of the module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/base/error.h"

namespace zelk {

struct panelImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;  // 0x00RRGGBB
};

// Writes an 8-bit RGB PNG.
vexa::Status WritePanelPNG(const std::string& path, int width, int height,
                           const std::vector<uint32_t>& pixels);

// Reads any PNG, converted to 8-bit RGB (alpha dropped).
std::expected<panelImage, vexa::Error> ReadPanelPNG(const std::string& path);

}  // namespace zelk
