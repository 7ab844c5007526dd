// Caption rendering. Font files come from the user's folders and are treated
// as hostile: the search reads only capped regular files, FreeType's errors
// are values that skip the file, and glyphs too large for a caption are left
// out rather than rendered (glyphtext). A damaged embedded data block is
// reported once and the fonts it stood for are then rendered with FreeType
// like any other.
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/captions.h"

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

std::expected<std::unique_ptr<zelkFontSource>, vexa::Error> zelkFontSource::parse(
    std::shared_ptr<zelkFontLibrary> library, std::vector<uint8_t> bytes) {
  std::unique_ptr<zelkFontSource> src(new zelkFontSource());
  if (auto s = src->open(std::move(library), std::move(bytes)); !s) return vexa::Fail(s.error());
  return src;
}

bool zelkFontSource::covers(int style) const {
  if (style < 0 || style > 1) return false;
  return covers(zelkCaptionStyles[style].alphabet);
}

zelkCaptionRaster zelkFontSource::render(int size, int style) const {
  if (style < 0 || style > 1) return {};
  return render(size, zelkCaptionStyles[style].alphabet);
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

zelkCaptionRenderer::zelkCaptionRenderer(uint32_t redMask, uint32_t greenMask, uint32_t blueMask)
    : level(glyphtext::MakeLevelTables(redMask, greenMask, blueMask)) {}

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
  if (r == nullptr) return;
  glyphtext::DrawTextInBox(pixels, width, height, *r, level, text, ink, x0, y0, x1, y1, center);
}

// The font search.

std::unique_ptr<zelkCaptionRenderer> openZelkCaptionRendererIn(
    const std::vector<std::string>& dirs, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
    const zelkCaptionSampleSource& samples) {
  std::array<zelkOutlineFace, 2> found;
  std::shared_ptr<zelkFontLibrary> library;

  auto consider = [&](int weight, int, int dirFd, std::string_view name) {
    auto bytes =
        x11font::ReadRegularFile(dirFd, std::string(name).c_str(), x11font::MaxFontFileBytes);
    if (!bytes) return false;
    if (zelkFontDigest(*bytes) == zelkCaptionStyles[weight].hash) {
      // A damaged data block leaves this file to FreeType, like any other.
      if (const zelkCaptionSampleSet* set = samples ? samples() : nullptr) {
        found[weight] = zelkOutlineFace{};
        found[weight].samples = set->styles[weight];
        return true;
      }
    }
    if (!library) {
      auto lib = zelkFontLibrary::create();
      if (!lib) return false;
      library = std::move(*lib);
    }
    // A font that lacks a caption letter would draw blank captions and stand
    // in the way of a worse-ranked font or of the core fonts: skip it.
    auto source = zelkFontSource::parse(library, std::move(*bytes));
    if (!source || !(*source)->covers(weight)) return false;
    found[weight] = zelkOutlineFace{};
    found[weight].source = std::move(*source);
    return true;
  };

  const std::array<int, 2> best = glyphtext::SearchFaces(dirs, consider);
  if (best[0] == glyphtext::kNoRank || best[1] == glyphtext::kNoRank) return nullptr;
  auto renderer = std::make_unique<zelkCaptionRenderer>(redMask, greenMask, blueMask);
  renderer->faces = std::move(found);
  return renderer;
}

}  // namespace zelk
