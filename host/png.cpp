/*
 * Converts between vectors of packed 32-bit pixels and PNG files through libpng's simplified
 * png_image interface, passing in both directions through a temporary buffer of three bytes per
 * pixel, red first, and turning a libpng failure into an error that carries the path and libpng's
 * message.
 */
#include "host/png.h"

#include <png.h>

#include <cstring>

#include "framework/base/format.h"

namespace vexa::host {

Status WritePNG(const std::string& path, int width, int height,
                const std::vector<uint32_t>& pixels) {
  // Multiplying as size_t keeps the product out of int; the buffer handed to libpng must hold
  // exactly width * height pixels.
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height) {
    return Fail(
        Errorf("write %q: %d x %d pixels expected, %d given", path, width, height, pixels.size()));
  }
  std::vector<uint8_t> rgb(pixels.size() * 3);
  for (size_t i = 0; i < pixels.size(); ++i) {
    // Each cast keeps only the low byte, so 0x00123456 becomes 0x12, 0x34, 0x56 and the top byte
    // of the pixel is lost.
    rgb[3 * i] = static_cast<uint8_t>(pixels[i] >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(pixels[i] >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(pixels[i]);
  }
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(width);
  img.height = static_cast<png_uint_32>(height);
  img.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), width * 3, nullptr)) {
    Error err = Errorf("write %q: %s", path, img.message);
    png_image_free(&img);
    return Fail(err);
  }
  return {};
}

std::expected<PNGImage, Error> ReadPNG(const std::string& path) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) {
    return Fail(Errorf("read %q: %s", path, img.message));
  }
  // Has to be set before PNG_IMAGE_SIZE, which works out the buffer size from this format as well
  // as from the dimensions.
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) {
    Error err = Errorf("read %q: %s", path, img.message);
    png_image_free(&img);
    return Fail(err);
  }
  PNGImage out;
  out.Width = static_cast<int>(img.width);
  out.Height = static_cast<int>(img.height);
  out.Pixels.resize(static_cast<size_t>(img.width) * img.height);
  for (size_t i = 0; i < out.Pixels.size(); ++i) {
    out.Pixels[i] = (uint32_t{rgb[3 * i]} << 16) | (uint32_t{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];
  }
  return out;
}

}  // namespace vexa::host
