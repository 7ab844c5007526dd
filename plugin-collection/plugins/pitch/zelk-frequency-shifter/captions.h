// Caption rendering: the editor's titles and value read-outs, drawn with
// anti-aliased glyph coverage onto the panel's 0x00RRGGBB frame pixels.
//
// A regular and a bold sans-serif face are searched by file name in the font
// directories. A file that is exactly the font the embedded rasters were made
// from (same SHA-256) is drawn from those rasters; any other found file is
// parsed with FreeType and, when it maps every caption letter, its glyphs are
// rendered per pixel size. Font files are
// outside input: they are read with a size cap and parsed defensively, and a
// bad one is skipped. The search, the FreeType rendering and the text law are
// the generic ones of glyphtext; this file adds the editor's styles, the
// embedded rasters and the layout.
//
// Threads: the embedded rasters are decoded once per process under a
// once-only guard and then only read, so any thread may share them. A renderer
// owns its faces and its own FreeType library and is used on one thread.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"
#include "plugin-collection/internal/glyphtext/glyphtext.h"

namespace zelk {

struct zelkCaptionStyle {
  std::string_view alphabet;  // every character the style's texts can hold
  std::string_view hash;      // lowercase hex SHA-256 of the font file of the embedded rasters
  int points;                 // pixel size at the design height of 129 pixels
  int low;                    // smallest pixel size with embedded rasters
  int high;                   // largest
};

// Style 0: the value read-outs (regular face); style 1: the titles (bold face).
extern const std::array<zelkCaptionStyle, 2> zelkCaptionStyles;

// The Debian package (name and version) whose files the embedded rasters and
// the digests above were made from.
inline constexpr std::string_view zelkCaptionFontPackage = "fonts-liberation2 2.1.5-1";
// Those files as the package installs them, regular then bold.
inline constexpr std::array<std::string_view, 2> zelkCaptionFontFiles = {
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
};

using zelkCaptionRect = glyphtext::Rect;

// One glyph, relative to the pen on the baseline, y growing downwards.
using zelkCaptionGlyph = glyphtext::Glyph;

// A style's glyphs at one pixel size. Characters outside the alphabet stay
// empty: zero bounds, no coverage, advance 0.
using zelkCaptionRaster = glyphtext::Raster;

// The decoded embedded data: the raster records and, per style, one raster
// per pixel size from low to high whose coverage points into records.
struct zelkCaptionSampleSet {
  std::vector<uint8_t> records;
  std::array<std::vector<zelkCaptionRaster>, 2> styles;
};

// The embedded data as linked into the program: licence notice, NUL, gzip
// stream of the records.
std::span<const uint8_t> zelkCaptionData();

// Decodes data laid out as zelkCaptionData.
std::expected<std::unique_ptr<zelkCaptionSampleSet>, vexa::Error> decodeZelkCaptionData(
    std::span<const uint8_t> data);

// Decodes data once, on the first get(). A failure is written to standard
// error once, as a fault line; then, and on every later get(), the result is
// null.
class zelkCaptionSampleCache {
 public:
  explicit zelkCaptionSampleCache(std::span<const uint8_t> data) : data_(data) {}
  const zelkCaptionSampleSet* get();

 private:
  std::span<const uint8_t> data_;
  std::unique_ptr<zelkCaptionSampleSet> samples_;
  std::once_flag once_;
};

// The embedded rasters of both styles, decoded once per process; null when the
// embedded data is damaged.
const zelkCaptionSampleSet* zelkCaptionSamples();

// Lowercase hex SHA-256 of bytes.
std::string zelkFontDigest(std::span<const uint8_t> bytes);

// A FreeType library instance. Not shared between threads.
using zelkFontLibrary = glyphtext::FontLibrary;

// A parsed outline font and the bytes it was parsed from, rendered by style.
class zelkFontSource final : public glyphtext::OutlineFont {
 public:
  // Fails when FreeType cannot parse the bytes as a scalable font.
  static std::expected<std::unique_ptr<zelkFontSource>, vexa::Error> parse(
      std::shared_ptr<zelkFontLibrary> library, std::vector<uint8_t> bytes);

  using glyphtext::OutlineFont::covers;
  using glyphtext::OutlineFont::render;
  // Whether the font maps every character of the style's alphabet to a glyph.
  bool covers(int style) const;

  // The style's alphabet rendered at a pixel size: 72 dpi, full hinting,
  // anti-aliased coverage. The embedded rasters were made by this very call.
  zelkCaptionRaster render(int size, int style) const;

 private:
  zelkFontSource() = default;
};

// One face of a renderer. Exactly one of samples and source is set.
struct zelkOutlineFace {
  std::span<const zelkCaptionRaster> samples;  // embedded rasters, low .. high
  std::unique_ptr<zelkFontSource> source;      // parsed font
  const zelkCaptionRaster* current = nullptr;  // the raster of the current size
  int size = 0;                                // current pixel size, 0 = none

  // Makes current the raster for a pixel size of the style. Embedded rasters
  // exist for low .. high; a size outside takes the nearest one.
  bool setSize(int size, int style);

 private:
  std::unique_ptr<zelkCaptionRaster> rendered_;  // current, for a parsed font
};

class zelkCaptionRenderer {
 public:
  // level tables for a visual's red, green and blue masks.
  zelkCaptionRenderer(uint32_t redMask, uint32_t greenMask, uint32_t blueMask);

  // Draws the titles and the two value read-outs into a width x height frame.
  // False when the frame is not width x height pixels (nothing drawn).
  bool paint(std::span<uint32_t> pixels, int width, int height, bool retained,
             std::string_view text0, std::string_view text1);

  // Draws text with face 1 (bold) or 0 in the box (x0, y0)-(x1, y1), from its
  // left edge or centred, in ink (0x00RRGGBB).
  void label(std::span<uint32_t> pixels, int width, int height, bool bold, std::string_view text,
             uint32_t ink, int x0, int y0, int x1, int y1, bool center) const;

  std::array<zelkOutlineFace, 2> faces;  // 0 regular (style 0), 1 bold (style 1)
  // Per channel (red, green, blue), the value the visual can show for each
  // 8-bit value.
  glyphtext::LevelTables level{};
};

// Searches the font directories (x11font::FontDirs) for a regular and a bold
// face; none when either is missing.
std::unique_ptr<zelkCaptionRenderer> openZelkCaptionRenderer(uint32_t redMask, uint32_t greenMask,
                                                             uint32_t blueMask);

// Where a search takes the embedded rasters from: called only when a file
// matches a digest; null means they cannot be used.
using zelkCaptionSampleSource = std::function<const zelkCaptionSampleSet*()>;

// The same search over given directories.
std::unique_ptr<zelkCaptionRenderer> openZelkCaptionRendererIn(
    const std::vector<std::string>& dirs, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
    const zelkCaptionSampleSource& samples = zelkCaptionSamples);

}  // namespace zelk
