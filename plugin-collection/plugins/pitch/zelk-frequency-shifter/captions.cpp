// Caption rendering. Font files come from the user's folders and are treated
// as hostile: the search reads only capped regular files, FreeType's errors
// are values that skip the file, and glyphs too large for a caption are left
// out rather than rendered. A damaged embedded data block is reported once and
// the fonts it stood for are then rendered with FreeType like any other.
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/captions.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include <nettle/sha2.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "framework/base/format.h"
#include "framework/plugin/panic.h"
#include "plugin-collection/internal/x11font/fontdirs.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_layout.h"

namespace zelk {

const std::array<zelkCaptionStyle, 2> zelkCaptionStyles = {{
    {"%+-.0123456789HINaefnz", "8d91388f1d3604b3b8ae0e3ee2d140e50cd6122f9214514f4aca772540a4076d",
     kReadoutPoints, 6, 88},
    {"FerquncyMix", "ba0e0dc3f7aca5b0afbc31e800531ee43be3aa79ae35b2ef1f6470a9547765c4",
     kTitlePoints, 8, 128},
}};

namespace {

// The decoded records are about 3.8 MB; anything far beyond is not ours.
constexpr size_t maxRecordBytes = 64u << 20;

std::expected<std::vector<uint8_t>, vexa::Error> gunzip(std::span<const uint8_t> in) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
    return vexa::Fail(vexa::Error("gzip: cannot start decompression"));
  }
  struct ender {
    z_stream* zs;
    ~ender() { inflateEnd(zs); }
  } end{&zs};
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  // The trailer's last four bytes hold the decompressed size (modulo 2^32),
  // which inflate checks: a successful decode fills exactly that much, and the
  // result is kept for the process's life, so no room is left over. One byte
  // more lets inflate reach the end of the stream with output space left.
  size_t expected = 1 << 16;
  if (in.size() >= 18) {
    const uint8_t* t = in.data() + in.size() - 4;
    const uint32_t isize = t[0] | (t[1] << 8) | (t[2] << 16) | (uint32_t{t[3]} << 24);
    expected = std::min<size_t>(isize, maxRecordBytes) + 1;
  }
  std::vector<uint8_t> out(expected);
  size_t got = 0;
  while (true) {
    if (got == out.size()) {
      if (out.size() >= maxRecordBytes) return vexa::Fail(vexa::Error("gzip: stream too large"));
      out.resize(std::min(maxRecordBytes, out.size() * 2));
    }
    zs.next_out = out.data() + got;
    zs.avail_out = static_cast<uInt>(out.size() - got);
    int rc = inflate(&zs, Z_NO_FLUSH);
    got = out.size() - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      return vexa::Fail(vexa::Error("gzip: unexpected end of stream"));
    }
    if (rc == Z_BUF_ERROR) continue;  // output full: grow
    return vexa::Fail(vexa::Errorf("gzip: %s", zs.msg != nullptr ? zs.msg : "invalid stream"));
  }
  if (zs.avail_in != 0) return vexa::Fail(vexa::Error("gzip: data after the stream"));
  out.resize(got);
  return out;
}

class recordReader {
 public:
  explicit recordReader(std::span<const uint8_t> b) : b_(b) {}
  bool take(size_t n, std::span<const uint8_t>* out) {
    if (b_.size() - pos_ < n) return false;
    *out = b_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  bool done() const { return pos_ == b_.size(); }

 private:
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
};

int ceilPixels(FT_Pos v) {
  return static_cast<int>((v + 63) >> 6);
}

}  // namespace

std::expected<std::unique_ptr<zelkCaptionSampleSet>, vexa::Error> decodeZelkCaptionData(
    std::span<const uint8_t> data) {
  const void* nul = data.empty() ? nullptr : std::memchr(data.data(), 0, data.size());
  if (nul == nullptr) return vexa::Fail(vexa::Error("missing Zelk X11 caption data"));
  // The licence notice before the NUL is carried for the fonts' sake only.
  const size_t licence = static_cast<const uint8_t*>(nul) - data.data();
  auto records = gunzip(data.subspan(licence + 1));
  if (!records) return vexa::Fail(records.error());

  auto set = std::make_unique<zelkCaptionSampleSet>();
  set->records = std::move(*records);
  recordReader rd(set->records);
  const vexa::Error truncated("truncated Zelk X11 caption data");
  for (size_t s = 0; s < zelkCaptionStyles.size(); ++s) {
    const zelkCaptionStyle& style = zelkCaptionStyles[s];
    auto& rasters = set->styles[s];
    rasters.reserve(style.high - style.low + 1);
    for (int size = style.low; size <= style.high; ++size) {
      zelkCaptionRaster& r = rasters.emplace_back();
      std::span<const uint8_t> b;
      if (!rd.take(1, &b)) return vexa::Fail(truncated);
      r.baselineDelta = static_cast<int8_t>(b[0]);
      for (char c : style.alphabet) {
        if (!rd.take(5, &b)) return vexa::Fail(truncated);
        zelkCaptionGlyph& g = r.glyphs[static_cast<unsigned char>(c)];
        g.advance = b[0];
        const int x0 = static_cast<int8_t>(b[1]), top = static_cast<int8_t>(b[2]);
        const int w = b[3], h = b[4];
        g.bounds = {x0, -top, x0 + w, -top + h};
        if (!rd.take(static_cast<size_t>(w) * h, &g.coverage)) return vexa::Fail(truncated);
      }
    }
  }
  if (!rd.done()) return vexa::Fail(vexa::Error("unexpected Zelk X11 caption data"));
  return set;
}

const zelkCaptionSampleSet* zelkCaptionSampleCache::get() {
  std::call_once(once_, [this] {
    auto decoded = decodeZelkCaptionData(data_);
    if (decoded) {
      samples_ = std::move(*decoded);
    } else {
      vexa::plugin::reportPanic("zelkCaptionSamples", decoded.error().Text().c_str());
    }
  });
  return samples_.get();
}

std::string zelkFontDigest(std::span<const uint8_t> bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), bytes.data());
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (uint8_t d : digest) {
    out += hex[d >> 4];
    out += hex[d & 15];
  }
  return out;
}

// FreeType.

std::expected<std::shared_ptr<zelkFontLibrary>, vexa::Error> zelkFontLibrary::create() {
  FT_Library lib = nullptr;
  if (FT_Error err = FT_Init_FreeType(&lib); err != 0) {
    return vexa::Fail(vexa::Errorf("FreeType: cannot start (error %d)", err));
  }
  // The TrueType hinting engine is fixed so that FREETYPE_PROPERTIES in the
  // environment cannot change the rasters.
  FT_UInt interpreter = TT_INTERPRETER_VERSION_40;
  FT_Property_Set(lib, "truetype", "interpreter-version", &interpreter);
  return std::shared_ptr<zelkFontLibrary>(new zelkFontLibrary(lib));
}

zelkFontLibrary::~zelkFontLibrary() {
  FT_Done_FreeType(lib_);
}

std::expected<std::unique_ptr<zelkFontSource>, vexa::Error> zelkFontSource::parse(
    std::shared_ptr<zelkFontLibrary> library, std::vector<uint8_t> bytes) {
  std::unique_ptr<zelkFontSource> src(new zelkFontSource());
  src->library_ = std::move(library);
  src->bytes_ = std::move(bytes);
  FT_Face face = nullptr;
  if (FT_Error err = FT_New_Memory_Face(src->library_->handle(), src->bytes_.data(),
                                        static_cast<FT_Long>(src->bytes_.size()), 0, &face);
      err != 0) {
    return vexa::Fail(vexa::Errorf("FreeType: cannot parse the font (error %d)", err));
  }
  src->face_ = face;
  if (!FT_IS_SCALABLE(face)) return vexa::Fail(vexa::Error("FreeType: not an outline font"));
  return src;
}

bool zelkFontSource::covers(int style) const {
  if (style < 0 || style > 1) return false;
  for (char c : zelkCaptionStyles[style].alphabet) {
    if (FT_Get_Char_Index(face_, static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

zelkFontSource::~zelkFontSource() {
  if (face_ != nullptr) FT_Done_Face(face_);
}

zelkCaptionRaster zelkFontSource::render(int size, int style) const {
  zelkCaptionRaster r;
  // Beyond any size a window can ask for; and a glyph larger than a few ems
  // is a hostile font's, not a caption's.
  if (size < 1 || size > 4096 || style < 0 || style > 1) return r;
  const int64_t maxSide = 4 * int64_t{size} + 64;
  if (FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(size)) != 0) return r;
  const FT_Size_Metrics& m = face_->size->metrics;
  r.baselineDelta = ceilPixels(m.ascender) - ceilPixels(-m.descender);

  struct placed {
    unsigned char c;
    size_t offset;
  };
  std::vector<placed> done;
  for (char ch : zelkCaptionStyles[style].alphabet) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const FT_UInt index = FT_Get_Char_Index(face_, c);
    if (index == 0) continue;
    if (FT_Load_Glyph(face_, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL) !=
        0) {
      continue;
    }
    FT_GlyphSlot slot = face_->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) continue;
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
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
    zelkCaptionGlyph& g = r.glyphs[c];
    g.advance = static_cast<int>(std::clamp<FT_Pos>((slot->advance.x + 32) >> 6, -32768, 32767));
    const int left = std::clamp(slot->bitmap_left, -32768, 32767);
    const int top = std::clamp(slot->bitmap_top, -32768, 32767);
    g.bounds = {left, -top, left + w, -top + h};
    const size_t offset = r.storage.size();
    r.storage.resize(offset + static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      std::memcpy(r.storage.data() + offset + static_cast<size_t>(y) * w,
                  bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch, static_cast<size_t>(w));
    }
    done.push_back({c, offset});
  }
  for (const placed& p : done) {
    zelkCaptionGlyph& g = r.glyphs[p.c];
    const size_t n =
        static_cast<size_t>(g.bounds.maxX - g.bounds.minX) * (g.bounds.maxY - g.bounds.minY);
    g.coverage = std::span<const uint8_t>(r.storage.data() + p.offset, n);
  }
  return r;
}

// Faces.

bool zelkOutlineFace::setSize(int newSize, int style) {
  if (newSize == size) return true;
  size = newSize;
  if (style < 0 || style > 1) {
    current = nullptr;
  } else if (!samples.empty()) {
    const zelkCaptionStyle& s = zelkCaptionStyles[style];
    const size_t index = static_cast<size_t>(std::clamp(newSize, s.low, s.high) - s.low);
    current = &samples[std::min(index, samples.size() - 1)];
  } else if (source) {
    if (!rendered_) rendered_ = std::make_unique<zelkCaptionRaster>();
    *rendered_ = source->render(newSize, style);
    current = rendered_.get();
  } else {
    current = nullptr;
  }
  return true;
}

// The renderer.

zelkCaptionRenderer::zelkCaptionRenderer(uint32_t redMask, uint32_t greenMask, uint32_t blueMask) {
  const uint32_t masks[3] = {redMask, greenMask, blueMask};
  for (int ch = 0; ch < 3; ++ch) {
    const uint32_t m = masks[ch];
    if (m == 0) continue;
    const uint64_t a = m >> std::countr_zero(m);  // the channel's largest value
    for (uint64_t v = 0; v < 256; ++v) {
      level[ch][v] = static_cast<uint8_t>((((a * v + 127) / 255) * 255 + a / 2) / a);
    }
  }
}

bool zelkCaptionRenderer::paint(std::span<uint32_t> pixels, int width, int height, bool retained,
                                std::string_view text0, std::string_view text1) {
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height) {
    return false;
  }
  for (int s = 0; s < 2; ++s) {
    faces[s].setSize(zelkFontPixels(zelkCaptionStyles[s].points, height), s);
  }
  auto X = [&](int u) { return zelkUnitsX(u, width); };
  auto Y = [&](int u) { return zelkUnitsY(u, height); };
  for (const zelkCaptionLayout& c : zelkCaptionLayouts) {
    const int drop = Y(c.outlineDrop);
    label(pixels, width, height, c.bold(), c.text(text0, text1), c.ink(retained), X(c.left),
          Y(c.top) + drop, X(c.right), Y(c.bottom) + drop, c.centred(retained));
  }
  return true;
}

void zelkCaptionRenderer::label(std::span<uint32_t> pixels, int width, int height, bool bold,
                                std::string_view text, uint32_t ink, int x0, int y0, int x1, int y1,
                                bool center) const {
  const zelkCaptionRaster* r = faces[bold ? 1 : 0].current;
  if (r == nullptr || width <= 0 || height <= 0 ||
      pixels.size() < static_cast<size_t>(width) * height) {
    return;
  }
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  auto glyph = [&](char ch) -> const zelkCaptionGlyph* {
    const unsigned char c = static_cast<unsigned char>(ch);
    return c < r->glyphs.size() ? &r->glyphs[c] : nullptr;
  };
  int64_t pen = x0;
  if (center) {
    int64_t sum = 0;
    for (char ch : text) {
      if (const zelkCaptionGlyph* g = glyph(ch)) sum += g->advance;
    }
    pen += (x1 - pen - sum) / 2;
  }
  const int64_t baseline = y0 + (int64_t{y1} + r->baselineDelta - y0) / 2;
  const uint32_t inkC[3] = {(ink >> 16) & 255, (ink >> 8) & 255, ink & 255};
  const uint32_t inkRGB = ink & 0xFFFFFF;
  for (char ch : text) {
    const zelkCaptionGlyph* g = glyph(ch);
    if (g == nullptr) continue;
    const int64_t gw = g->bounds.maxX - g->bounds.minX, gh = g->bounds.maxY - g->bounds.minY;
    if (gw > 0 && gh > 0 && g->coverage.size() >= static_cast<size_t>(gw * gh)) {
      const int64_t gx = pen + g->bounds.minX, gy = baseline + g->bounds.minY;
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
          row[x] = (((a * inkC[0] + na * r8 + 127) / 255) << 16) |
                   (((a * inkC[1] + na * g8 + 127) / 255) << 8) |
                   ((a * inkC[2] + na * b8 + 127) / 255);
        }
      }
    }
    pen += g->advance;
  }
}

// The font search.

namespace {

constexpr int noRank = 6;
constexpr std::array<std::array<std::string_view, 2>, noRank> candidateNames = {{
    {"arial", "arialbd"},
    {"arialregular", "arialbold"},
    {"liberationsansregular", "liberationsansbold"},
    {"arimoregular", "arimobold"},
    {"nimbussansregular", "nimbussansbold"},
    {"dejavusans", "dejavusansbold"},
}};

// The lower-case file name without its .ttf or .otf extension and without
// "-", "_" and " "; empty for other files.
std::string fontKey(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!lower.ends_with(".ttf") && !lower.ends_with(".otf")) return {};
  lower.resize(lower.size() - 4);
  std::erase_if(lower, [](char c) { return c == '-' || c == '_' || c == ' '; });
  return lower;
}

}  // namespace

std::unique_ptr<zelkCaptionRenderer> openZelkCaptionRendererIn(
    const std::vector<std::string>& dirs, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
    const zelkCaptionSampleSource& samples) {
  std::array<int, 2> best = {noRank, noRank};
  std::array<zelkOutlineFace, 2> found;
  std::shared_ptr<zelkFontLibrary> library;

  auto consider = [&](int weight, int rank, int dirFd, std::string_view name) {
    auto bytes =
        x11font::ReadRegularFile(dirFd, std::string(name).c_str(), x11font::MaxFontFileBytes);
    if (!bytes) return;
    if (zelkFontDigest(*bytes) == zelkCaptionStyles[weight].hash) {
      // A damaged data block leaves this file to FreeType, like any other.
      if (const zelkCaptionSampleSet* set = samples ? samples() : nullptr) {
        found[weight] = zelkOutlineFace{};
        found[weight].samples = set->styles[weight];
        best[weight] = rank;
        return;
      }
    }
    if (!library) {
      auto lib = zelkFontLibrary::create();
      if (!lib) return;
      library = std::move(*lib);
    }
    // A font that lacks a caption letter would draw blank captions and stand
    // in the way of a worse-ranked font or of the core fonts: skip it.
    auto source = zelkFontSource::parse(library, std::move(*bytes));
    if (!source || !(*source)->covers(weight)) return;
    found[weight] = zelkOutlineFace{};
    found[weight].source = std::move(*source);
    best[weight] = rank;
  };

  for (const std::string& dir : dirs) {
    x11font::WalkFiles(dir, [&](int dirFd, std::string_view name) {
      const std::string key = fontKey(name);
      if (key.empty()) return;
      for (int weight = 0; weight < 2; ++weight) {
        for (int rank = 0; rank < best[weight]; ++rank) {
          if (key == candidateNames[rank][weight]) {
            consider(weight, rank, dirFd, name);
            return;
          }
        }
      }
    });
  }
  if (best[0] == noRank || best[1] == noRank) return nullptr;
  auto renderer = std::make_unique<zelkCaptionRenderer>(redMask, greenMask, blueMask);
  renderer->faces = std::move(found);
  return renderer;
}

}  // namespace zelk
