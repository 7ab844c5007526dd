// PNG files of 0x00RRGGBB frames (row-major): what vexa-host editor --png
// captures, the paint-panel tool's panels and the golden images of the tests.
// Not part of any module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/base/error.h"

namespace vexa::host {

struct PNGImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;  // 0x00RRGGBB
};

// Writes an 8-bit RGB PNG.
Status WritePNG(const std::string& path, int width, int height,
                const std::vector<uint32_t>& pixels);

// Reads any PNG, converted to 8-bit RGB (alpha dropped).
std::expected<PNGImage, Error> ReadPNG(const std::string& path);

}  // namespace vexa::host
