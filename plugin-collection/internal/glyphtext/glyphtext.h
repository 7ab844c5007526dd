// Anti-aliased text from hinted glyph rasters, blended onto 0x00RRGGBB frame
// pixels: the machinery behind the editor's captions, for any short ASCII text
// (the captions ask for their few letters, vexa-host's plots for all of
// printable ASCII).
//
// A regular and a bold sans-serif face are found by file name in font
// directories (ranked candidate names: Arial first, DejaVu Sans last). A found
// file is parsed with FreeType and an alphabet is rendered at a pixel size,
// 72 dpi, full hinting, into one coverage raster per character; a line of text
// is drawn from such a raster. Font files are outside input: they are read
// with a size cap and parsed defensively, and a glyph too large for a caption
// is left out rather than rendered.
//
// Threads: nothing here keeps state between calls. A FontLibrary and the fonts
// parsed with it belong to one thread at a time; rasters are plain values.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"

struct FT_FaceRec_;
struct FT_LibraryRec_;

namespace glyphtext {

struct Rect {
  int minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// One glyph, relative to the pen on the baseline, y growing downwards.
struct Glyph {
  Rect bounds;                        // (maxX - minX) * (maxY - minY) coverage bytes
  std::span<const uint8_t> coverage;  // row-major, 0 transparent .. 255 full ink
  int advance = 0;                    // pixels
};

// An alphabet's glyphs at one pixel size, indexed by character code.
// Characters outside the alphabet stay empty: zero bounds, no coverage,
// advance 0, so they draw nothing and do not move the pen.
struct Raster {
  std::array<Glyph, 128> glyphs{};
  int baselineDelta = 0;  // ceil(ascent) - ceil(descent), pixels
  // Coverage of rendered glyphs (empty when the glyphs point into bytes held
  // elsewhere). Moving keeps the glyphs' spans valid; copying would not.
  std::vector<uint8_t> storage;

  Raster() = default;
  Raster(Raster&&) = default;
  Raster& operator=(Raster&&) = default;
  Raster(const Raster&) = delete;
  Raster& operator=(const Raster&) = delete;
};

// Every printable ASCII character, space to tilde.
inline constexpr std::string_view kPrintableASCII =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
    "abcdefghijklmnopqrstuvwxyz{|}~";

// A FreeType library instance.
class FontLibrary {
 public:
  static std::expected<std::shared_ptr<FontLibrary>, vexa::Error> create();
  ~FontLibrary();
  FT_LibraryRec_* handle() const { return lib_; }

 private:
  explicit FontLibrary(FT_LibraryRec_* lib) : lib_(lib) {}
  FT_LibraryRec_* lib_;
};

// A parsed outline font and the bytes it was parsed from.
class OutlineFont {
 public:
  // Fails when FreeType cannot parse the bytes as a scalable font.
  static std::expected<std::unique_ptr<OutlineFont>, vexa::Error> parse(
      std::shared_ptr<FontLibrary> library, std::vector<uint8_t> bytes);
  virtual ~OutlineFont();
  OutlineFont(const OutlineFont&) = delete;
  OutlineFont& operator=(const OutlineFont&) = delete;

  // Whether the font maps every character of alphabet to a glyph.
  bool covers(std::string_view alphabet) const;

  // The alphabet's ASCII characters rendered at a pixel size: 72 dpi, full
  // hinting, anti-aliased coverage. Empty for a size outside 1..4096.
  Raster render(int size, std::string_view alphabet) const;

 protected:
  OutlineFont() = default;
  // Parses bytes into this font; for parse and for derived fonts' factories.
  vexa::Status open(std::shared_ptr<FontLibrary> library, std::vector<uint8_t> bytes);

 private:
  std::shared_ptr<FontLibrary> library_;
  std::vector<uint8_t> bytes_;  // FreeType reads the face from here
  FT_FaceRec_* face_ = nullptr;
};

// Per colour channel (red, green, blue), the 8-bit value a display with the
// given channel masks can show for each 8-bit value; the identity for 8-bit
// channels, all 0 for a zero mask.
using LevelTables = std::array<std::array<uint8_t, 256>, 3>;
LevelTables MakeLevelTables(uint32_t redMask, uint32_t greenMask, uint32_t blueMask);

// The sum of the advances of text's characters, pixels.
int64_t TextAdvance(const Raster& raster, std::string_view text);

// Draws text from its pen position penX on the baseline y into a width x
// height frame of 0x00RRGGBB pixels, in ink (0x00RRGGBB), clipped to the
// frame. A pixel with coverage c takes (c * ink + (255 - c) * level(frame) +
// 127) / 255 per channel; full coverage takes the ink; pixels without
// coverage are left untouched.
void DrawText(std::span<uint32_t> pixels, int width, int height, const Raster& raster,
              const LevelTables& level, std::string_view text, uint32_t ink, int64_t penX,
              int64_t baseline);

// Draws text in the box (x0, y0)-(x1, y1) (corners in any order): from the
// box's left edge or centred across it, the baseline at
// y0 + (y1 + baselineDelta - y0) / 2.
void DrawTextInBox(std::span<uint32_t> pixels, int width, int height, const Raster& raster,
                   const LevelTables& level, std::string_view text, uint32_t ink, int x0, int y0,
                   int x1, int y1, bool center);

// The font search.

// The candidate faces in rank order, each a (regular, bold) pair of file keys.
inline constexpr int kNoRank = 6;
inline constexpr std::array<std::array<std::string_view, 2>, kNoRank> kFaceCandidates = {{
    {"arial", "arialbd"},
    {"arialregular", "arialbold"},
    {"liberationsansregular", "liberationsansbold"},
    {"arimoregular", "arimobold"},
    {"nimbussansregular", "nimbussansbold"},
    {"dejavusans", "dejavusansbold"},
}};

// A file name's key: lower case, without its .ttf or .otf extension and
// without "-", "_" and " "; empty for any other file.
std::string FontKey(std::string_view name);

// Offered a candidate file (weight 0 regular, 1 bold; its rank; the directory
// it lies in and its name there): true takes it as that weight's face.
using FaceOffer = std::function<bool(int weight, int rank, int dirFd, std::string_view name)>;

// Walks dirs in order (x11font::WalkFiles). Each file whose key equals a
// weight's candidate name of a better rank than that weight has taken so far
// is offered, regular names first, at its best such rank; a taken offer makes
// that rank the weight's. So a better-ranked file found later replaces an
// earlier one, and among equal ranks the first taken file stays. Returns the
// rank taken for each weight, kNoRank for none.
std::array<int, 2> SearchFaces(const std::vector<std::string>& dirs, const FaceOffer& offer);

// A regular and a bold face found in dirs that cover alphabet, parsed.
struct Faces {
  std::shared_ptr<FontLibrary> library;
  std::array<std::unique_ptr<OutlineFont>, 2> fonts;  // regular, bold
};
// Fails when either weight has no usable file.
std::expected<Faces, vexa::Error> FindFaces(const std::vector<std::string>& dirs,
                                            std::string_view alphabet);

}  // namespace glyphtext
