// Glyph rasters and text. FreeType's errors are values that skip a glyph or a
// file; a damaged font never takes the caller down.
#include "plugin-collection/internal/glyphtext/glyphtext.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <bit>
#include <cstring>

#include "framework/base/format.h"
#include "plugin-collection/internal/x11font/fontdirs.h"

namespace glyphtext {

namespace {

// FreeType measures in 1/64 pixel. Adding 63 before the shift rounds up: 64 gives 1 and 65 gives
// 2.
int ceilPixels(FT_Pos v) {
  return static_cast<int>((v + 63) >> 6);
}

}  // namespace

// FreeType.

std::expected<std::shared_ptr<FontLibrary>, vexa::Error> FontLibrary::create() {
  FT_Library lib = nullptr;
  if (FT_Error err = FT_Init_FreeType(&lib); err != 0) {
    return vexa::Fail(vexa::Errorf("FreeType: cannot start (error %d)", err));
  }
  // The TrueType hinting engine is fixed so that FREETYPE_PROPERTIES in the
  // environment cannot change the rasters.
  FT_UInt interpreter = TT_INTERPRETER_VERSION_40;
  FT_Property_Set(lib, "truetype", "interpreter-version", &interpreter);
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<FontLibrary>(new FontLibrary(lib));
}

FontLibrary::~FontLibrary() {
  FT_Done_FreeType(lib_);
}

// Call it once per font. The bytes move into the member before parsing because FreeType keeps
// reading from that buffer for as long as the face lives, and the shared library is held for the
// same reason.
vexa::Status OutlineFont::open(std::shared_ptr<FontLibrary> library, std::vector<uint8_t> bytes) {
  library_ = std::move(library);
  bytes_ = std::move(bytes);
  FT_Face face = nullptr;
  if (FT_Error err = FT_New_Memory_Face(library_->handle(), bytes_.data(),
                                        static_cast<FT_Long>(bytes_.size()), 0, &face);
      err != 0) {
    return vexa::Fail(vexa::Errorf("FreeType: cannot parse the font (error %d)", err));
  }
  // Stored before the outline check, so that the destructor releases the face when that check
  // fails.
  face_ = face;
  if (!FT_IS_SCALABLE(face)) return vexa::Fail(vexa::Error("FreeType: not an outline font"));
  return {};
}

std::expected<std::unique_ptr<OutlineFont>, vexa::Error> OutlineFont::parse(
    std::shared_ptr<FontLibrary> library, std::vector<uint8_t> bytes) {
  std::unique_ptr<OutlineFont> font(new OutlineFont());
  if (auto s = font->open(std::move(library), std::move(bytes)); !s) return vexa::Fail(s.error());
  return font;
}

OutlineFont::~OutlineFont() {
  // The destructor's body runs before the members go, so the library and the font bytes still
  // exist while the face is released.
  if (face_ != nullptr) FT_Done_Face(face_);
}

bool OutlineFont::covers(std::string_view alphabet) const {
  for (char c : alphabet) {
    // Index 0 is FreeType's answer for a character the font does not map. An empty alphabet counts
    // as covered.
    if (FT_Get_Char_Index(face_, static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// Works in two passes: the first renders each glyph and appends its coverage to storage, the
// second points the glyphs into storage once it has stopped growing. A character that fails any
// check is skipped and keeps its empty glyph, so the rest of the alphabet still renders.
Raster OutlineFont::render(int size, std::string_view alphabet) const {
  Raster r;
  // Beyond any size a window can ask for; and a glyph larger than a few ems
  // is a hostile font's, not a caption's.
  if (size < 1 || size > 4096) return r;
  // The largest side accepted for one glyph, in pixels: size 12 allows 4 * 12 + 64 = 112.
  const int64_t maxSide = 4 * int64_t{size} + 64;
  if (FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(size)) != 0) return r;
  const FT_Size_Metrics& m = face_->size->metrics;
  // FreeType's descender is normally negative, hence the sign change. An ascender of 704 and a
  // descender of -150 (in 1/64 pixel) give 11 - 3 = 8.
  r.baselineDelta = ceilPixels(m.ascender) - ceilPixels(-m.descender);

  struct placed {
    unsigned char c;
    size_t offset;
  };
  std::vector<placed> done;
  for (char ch : alphabet) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= r.glyphs.size()) continue;
    const FT_UInt index = FT_Get_Char_Index(face_, c);
    if (index == 0) continue;
    // Only loads the outline, ignoring embedded bitmaps, so that its size can be checked before
    // any pixels are made.
    if (FT_Load_Glyph(face_, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL) !=
        0) {
      continue;
    }
    FT_GlyphSlot slot = face_->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) continue;
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    // The control box encloses the whole outline, so an oversized glyph is turned away before
    // FreeType allocates a bitmap for it.
    if ((box.xMax >> 6) - (box.xMin >> 6) > maxSide ||
        (box.yMax >> 6) - (box.yMin >> 6) > maxSide) {
      continue;
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
    const FT_Bitmap& bm = slot->bitmap;
    int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
    if (w > maxSide || h > maxSide) continue;
    // A bitmap with no pixels (zero width or rows, or no buffer at all, as a
    // damaged font can give) is an empty glyph that still advances the pen.
    if (w == 0 || h == 0 || bm.buffer == nullptr) w = h = 0;
    // Outlines through the smooth renderer give 256 grey levels, top row first;
    // anything else is not a glyph this path made.
    if (w > 0 && (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.num_grays != 256 || bm.pitch < w)) {
      continue;
    }
    Glyph& g = r.glyphs[c];
    // Rounded to the nearest pixel: 500 / 64 is 7.8, and (500 + 32) >> 6 gives 8. The clamps here
    // and below keep the later int arithmetic on bounds from overflowing.
    g.advance = static_cast<int>(std::clamp<FT_Pos>((slot->advance.x + 32) >> 6, -32768, 32767));
    const int left = std::clamp(slot->bitmap_left, -32768, 32767);
    const int top = std::clamp(slot->bitmap_top, -32768, 32767);
    // FreeType counts bitmap_top upwards from the baseline while bounds grow downwards, so the
    // sign flips: top 9 and h 11 give minY -9 and maxY 2.
    g.bounds = {left, -top, left + w, -top + h};
    const size_t offset = r.storage.size();
    r.storage.resize(offset + static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      std::memcpy(r.storage.data() + offset + static_cast<size_t>(y) * w,
                  bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch, static_cast<size_t>(w));
    }
    // Records an offset rather than a pointer, because a later resize may move the storage.
    done.push_back({c, offset});
  }
  // A character repeated in the alphabet appears here twice, and its last copy wins.
  for (const placed& p : done) {
    Glyph& g = r.glyphs[p.c];
    const size_t n =
        static_cast<size_t>(g.bounds.maxX - g.bounds.minX) * (g.bounds.maxY - g.bounds.minY);
    g.coverage = std::span<const uint8_t>(r.storage.data() + p.offset, n);
  }
  return r;
}

// Text.

LevelTables MakeLevelTables(uint32_t redMask, uint32_t greenMask, uint32_t blueMask) {
  LevelTables level{};
  const uint32_t masks[3] = {redMask, greenMask, blueMask};
  for (int ch = 0; ch < 3; ++ch) {
    const uint32_t m = masks[ch];
    if (m == 0) continue;
    // Shifting out the trailing zeros leaves the channel's maximum: 0xF800 gives 31. This expects
    // the mask's bits to be contiguous.
    const uint64_t a = m >> std::countr_zero(m);  // the channel's largest value
    for (uint64_t v = 0; v < 256; ++v) {
      // Rounds v to the nearest level the channel has, then scales that level back to 8 bits. With
      // a = 31, v = 100 becomes level 12, which shows as 99. The 64-bit types keep a * v from
      // overflowing for wide masks.
      level[ch][v] = static_cast<uint8_t>((((a * v + 127) / 255) * 255 + a / 2) / a);
    }
  }
  return level;
}

namespace {

// Null for bytes above 127, which callers skip without moving the pen.
const Glyph* glyphOf(const Raster& r, char ch) {
  const unsigned char c = static_cast<unsigned char>(ch);
  return c < r.glyphs.size() ? &r.glyphs[c] : nullptr;
}

}  // namespace

int64_t TextAdvance(const Raster& raster, std::string_view text) {
  int64_t sum = 0;
  for (char ch : text) {
    if (const Glyph* g = glyphOf(raster, ch)) sum += g->advance;
  }
  return sum;
}

void DrawText(std::span<uint32_t> pixels, int width, int height, const Raster& raster,
              const LevelTables& level, std::string_view text, uint32_t ink, int64_t penX,
              int64_t baseline) {
  // A buffer too small for the stated frame draws nothing; the clipping below trusts width and
  // height.
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height) return;
  int64_t pen = penX;
  const uint32_t inkC[3] = {(ink >> 16) & 255, (ink >> 8) & 255, ink & 255};
  const uint32_t inkRGB = ink & 0xFFFFFF;
  for (char ch : text) {
    const Glyph* g = glyphOf(raster, ch);
    if (g == nullptr) continue;
    const int64_t gw = g->bounds.maxX - g->bounds.minX, gh = g->bounds.maxY - g->bounds.minY;
    // A glyph without pixels, such as a space, skips the drawing but still advances the pen below.
    if (gw > 0 && gh > 0 && g->coverage.size() >= static_cast<size_t>(gw * gh)) {
      const int64_t gx = pen + g->bounds.minX, gy = baseline + g->bounds.minY;
      // Clips to half-open ranges. A glyph 8 wide at gx = -3 covers columns 0 to 4, and its
      // coverage is read from the fourth column on. A glyph wholly outside leaves an empty range.
      const int64_t xs = std::max<int64_t>(gx, 0), xe = std::min<int64_t>(gx + gw, width);
      const int64_t ys = std::max<int64_t>(gy, 0), ye = std::min<int64_t>(gy + gh, height);
      for (int64_t y = ys; y < ye; ++y) {
        const uint8_t* cov = g->coverage.data() + (y - gy) * gw + (xs - gx);
        uint32_t* row = pixels.data() + y * width + xs;
        for (int64_t x = 0; x < xe - xs; ++x) {
          const uint32_t a = cov[x];
          if (a == 0) continue;
          if (a == 255) {  // full ink: the frame pixel does not show through
            row[x] = inkRGB;
            continue;
          }
          const uint32_t p = row[x];
          const uint32_t na = 255 - a;
          const uint32_t r8 = level[0][(p >> 16) & 255], g8 = level[1][(p >> 8) & 255],
                         b8 = level[2][p & 255];
          // The weights a and na sum to 255, so no channel can exceed 255 and spill into its
          // neighbour; 127 rounds to nearest. Black ink at a = 128 over a level of 200 gives (127
          // * 200 + 127) / 255 = 100.
          row[x] = (((a * inkC[0] + na * r8 + 127) / 255) << 16) |
                   (((a * inkC[1] + na * g8 + 127) / 255) << 8) |
                   ((a * inkC[2] + na * b8 + 127) / 255);
        }
      }
    }
    pen += g->advance;
  }
}

void DrawTextInBox(std::span<uint32_t> pixels, int width, int height, const Raster& raster,
                   const LevelTables& level, std::string_view text, uint32_t ink, int x0, int y0,
                   int x1, int y1, bool center) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  int64_t pen = x0;
  // In a box from 10 to 110, text 60 wide starts at 30. Text wider than the box starts left of it
  // and is clipped only by the frame.
  if (center) pen += (x1 - pen - TextAdvance(raster, text)) / 2;
  // Centres the band from ascent to descent. With y0 = 20, y1 = 40 and a delta of 8 (ascent 11,
  // descent 3) the baseline is 34, and the band from 23 to 37 leaves 3 pixels on either side.
  const int64_t baseline = y0 + (int64_t{y1} + raster.baselineDelta - y0) / 2;
  DrawText(pixels, width, height, raster, level, text, ink, pen, baseline);
}

// The font search.

std::string FontKey(std::string_view name) {
  // For example, "Liberation_Sans-Bold.TTF" becomes "liberationsansbold". Only ASCII letters are
  // lowered, whatever the locale.
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!lower.ends_with(".ttf") && !lower.ends_with(".otf")) return {};
  lower.resize(lower.size() - 4);
  std::erase_if(lower, [](char c) { return c == '-' || c == '_' || c == ' '; });
  return lower;
}

std::array<int, 2> SearchFaces(const std::vector<std::string>& dirs, const FaceOffer& offer) {
  std::array<int, 2> best = {kNoRank, kNoRank};
  for (const std::string& dir : dirs) {
    x11font::WalkFiles(dir, [&](int dirFd, std::string_view name) {
      const std::string key = FontKey(name);
      if (key.empty()) return;
      for (int weight = 0; weight < 2; ++weight) {
        // Stops short of the rank already taken, so later files can only improve it; once rank 0
        // is taken, that weight gets no more offers.
        for (int rank = 0; rank < best[weight]; ++rank) {
          if (key == kFaceCandidates[rank][weight]) {
            if (offer(weight, rank, dirFd, name)) best[weight] = rank;
            // Leaves this file, not the walk. The candidate names are all different, so no other
            // entry could match, even after a refused offer. A refusal leaves the rank open for
            // another file.
            return;
          }
        }
      }
    });
  }
  return best;
}

std::expected<Faces, vexa::Error> FindFaces(const std::vector<std::string>& dirs,
                                            std::string_view alphabet) {
  Faces faces;
  std::array<int, 2> best =
      SearchFaces(dirs, [&](int weight, int, int dirFd, std::string_view name) {
        auto bytes =
            x11font::ReadRegularFile(dirFd, std::string(name).c_str(), x11font::MaxFontFileBytes);
        if (!bytes) return false;
        // Created for the first candidate that can be read, then shared by both weights.
        if (!faces.library) {
          auto lib = FontLibrary::create();
          if (!lib) return false;
          faces.library = std::move(*lib);
        }
        auto font = OutlineFont::parse(faces.library, std::move(*bytes));
        if (!font || !(*font)->covers(alphabet)) return false;
        // Replacing a worse-ranked font destroys the earlier one.
        faces.fonts[weight] = std::move(*font);
        return true;
      });
  // When both weights are missing, the message names the regular one.
  if (best[0] == kNoRank || best[1] == kNoRank) {
    return vexa::Fail(
        vexa::Errorf("no %s sans-serif font (Arial, Liberation Sans, Arimo, Nimbus "
                     "Sans or DejaVu Sans) in the font directories",
                     best[0] == kNoRank ? "regular" : "bold"));
  }
  return faces;
}

}  // namespace glyphtext
