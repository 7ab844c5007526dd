// Pixel formats: clipped writes of single pixels and horizontal runs into a
// rendering buffer of 4-byte pixels. Every write is bounds-tested once per
// call; runs that leave the buffer are clipped, never wrapped. One thread at a
// time per buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "render/internal/buffer/rendering_buffer.h"
#include "render/internal/color/rgba8.h"
#include "render/internal/order/order.h"
#include "render/internal/pixfmt/blender/blender.h"
#include "render/internal/simd/simd.h"

namespace agg::pixfmt {

using color::RGBA8;

// Covers: one coverage byte per pixel; std::nullopt means "no covers".
using Covers = std::optional<std::span<const uint8_t>>;

template <class Blender>
class PixFmtAlphaBlendRGBA {
 public:
  using BlenderType = Blender;

  explicit PixFmtAlphaBlendRGBA(buffer::RenderingBuffer& rbuf) : rbuf_(&rbuf) {}

  int Width() const { return rbuf_->Width(); }
  int Height() const { return rbuf_->Height(); }
  static constexpr int PixWidth() { return 4; }

  RGBA8 GetPixel(int x, int y) const {
    const uint8_t* p = pixelAt(x, y);
    return p ? Blender::GetPlain(p) : RGBA8{};
  }
  RGBA8 Pixel(int x, int y) const { return GetPixel(x, y); }

  void CopyPixel(int x, int y, RGBA8 c) {
    if (uint8_t* p = pixelAt(x, y)) Blender::SetPlain(p, c.R, c.G, c.B, c.A);
  }

  void BlendPixel(int x, int y, RGBA8 c, uint8_t cover) {
    if (c.A == 0) return;
    uint8_t* p = pixelAt(x, y);
    if (!p) return;
    if (c.A == 255 && cover == 255) {
      Blender::SetPlain(p, c.R, c.G, c.B, c.A);
    } else {
      Blender::BlendPix(p, c.R, c.G, c.B, c.A, cover);
    }
  }

  void CopyHline(int x, int y, int len, RGBA8 c) {
    run r;
    if (!clip(x, y, len, r)) return;
    if constexpr (blender::RawRGBAOrder<Blender>) {
      uint8_t px[4];
      px[Blender::IdxR] = c.R;
      px[Blender::IdxG] = c.G;
      px[Blender::IdxB] = c.B;
      px[Blender::IdxA] = c.A;
      simd::FillRGBA(std::span<uint8_t>(r.p, size_t(r.n) * 4), px[0], px[1], px[2], px[3], r.n);
    } else {
      for (int i = 0; i < r.n; ++i) Blender::SetPlain(r.p + 4 * i, c.R, c.G, c.B, c.A);
    }
  }

  void BlendHline(int x, int y, int len, RGBA8 c, uint8_t cover) {
    if (c.A == 0) return;
    run r;
    if (!clip(x, y, len, r)) return;
    if (c.A == 255 && cover == 255) {
      // A full-strength blend of an opaque colour stores the colour.
      fillRun(r.p, r.n, c);
      return;
    }
    for (int i = 0; i < r.n; ++i) Blender::BlendPix(r.p + 4 * i, c.R, c.G, c.B, c.A, cover);
  }

  void BlendSolidHspan(int x, int y, int len, RGBA8 c, Covers covers) {
    if (c.A == 0) return;
    run r;
    if (!clip(x, y, len, r)) return;
    if (!covers) {
      if (c.A == 255) {
        fillRun(r.p, r.n, c);
      } else {
        for (int i = 0; i < r.n; ++i) Blender::BlendPix(r.p + 4 * i, c.R, c.G, c.B, c.A, 255);
      }
      return;
    }
    if (size_t(r.skip) >= covers->size()) return;
    const uint8_t* cv = covers->data() + r.skip;
    const int n = int(std::min<size_t>(size_t(r.n), covers->size() - size_t(r.skip)));
    if (n < 1) return;
    uint8_t* p = r.p;
    if (c.A == 255) {
      // Fully covered stretches are stored in one go; only the anti-aliased
      // pixels between them are blended.
      const uint32_t pattern = patternOf(c);
      int i = 0;
      while (i < n) {
        if (cv[i] == 255) {
          int j = i + 1;
          while (j + 8 <= n && allFull(cv + j)) j += 8;
          while (j < n && cv[j] == 255) ++j;
          fillPattern(p + 4 * i, j - i, pattern);
          i = j;
        } else {
          if (cv[i] != 0) Blender::BlendPix(p + 4 * i, c.R, c.G, c.B, 255, cv[i]);
          ++i;
        }
      }
    } else if (n >= lerpTableMinRun) {
      const lerpTable& t = lerpTableFor(c);
      for (int i = 0; i < n; ++i, p += 4) {
        const uint8_t v = cv[i];
        if (v == 255 && p[Blender::IdxA] == 255) {
          p[Blender::IdxR] = t.r[p[Blender::IdxR]];
          p[Blender::IdxG] = t.g[p[Blender::IdxG]];
          p[Blender::IdxB] = t.b[p[Blender::IdxB]];
        } else if (v != 0) {
          Blender::BlendPix(p, c.R, c.G, c.B, c.A, v);
        }
      }
    } else {
      for (int i = 0; i < n; ++i, p += 4) {
        if (cv[i] != 0) Blender::BlendPix(p, c.R, c.G, c.B, c.A, cv[i]);
      }
    }
  }

  void BlendColorHspan(int x, int y, int len, std::span<const RGBA8> colors, Covers covers,
                       uint8_t cover) {
    if (colors.empty()) return;
    run r;
    if (!clip(x, y, len, r)) return;
    if (size_t(r.skip) >= colors.size()) return;
    colors = colors.subspan(size_t(r.skip));
    size_t n = std::min<size_t>(size_t(r.n), colors.size());
    const uint8_t* cv = nullptr;
    if (covers) {
      if (size_t(r.skip) >= covers->size()) return;
      cv = covers->data() + r.skip;
      n = std::min(n, covers->size() - size_t(r.skip));
    }
    uint8_t* p = r.p;
    for (size_t i = 0; i < n; ++i, p += 4) {
      const RGBA8 c = colors[i];
      if (c.A == 0) continue;
      const uint8_t v = cv ? cv[i] : cover;
      if (v == 0) continue;
      if (c.A == 255 && v == 255) {
        Blender::SetPlain(p, c.R, c.G, c.B, c.A);
      } else {
        Blender::BlendPix(p, c.R, c.G, c.B, c.A, v);
      }
    }
  }

 private:
  // A translucent colour at full coverage on an opaque pixel changes each
  // channel by a function of that channel alone (true of both straight-alpha
  // blenders, which also keep alpha at 255 there); long runs look it up in a
  // table built once per colour instead of blending every pixel.
  static constexpr int lerpTableMinRun = 48;
  struct lerpTable {
    bool valid = false;
    RGBA8 color;
    uint8_t r[256], g[256], b[256];
  };

  const lerpTable& lerpTableFor(RGBA8 c) {
    if (!lerp_) lerp_ = std::make_unique<lerpTable>();
    lerpTable& t = *lerp_;
    if (t.valid && t.color == c) return t;
    for (int v = 0; v < 256; ++v) {
      uint8_t px[4];
      Blender::SetPlain(px, uint8_t(v), uint8_t(v), uint8_t(v), 255);
      Blender::BlendPix(px, c.R, c.G, c.B, c.A, 255);
      t.r[v] = px[Blender::IdxR];
      t.g[v] = px[Blender::IdxG];
      t.b[v] = px[Blender::IdxB];
    }
    t.color = c;
    t.valid = true;
    return t;
  }

  // run: the part of a requested run that lies inside both the buffer and the
  // row's bytes; skip counts the requested pixels left of the buffer.
  struct run {
    uint8_t* p;
    int n;
    int skip;
  };

  bool clip(int x, int y, int len, run& r) const {
    if (y < 0 || y >= Height() || len <= 0) return false;
    const std::span<uint8_t> row = rbuf_->RowU8(y);
    const int64_t limit = std::min<int64_t>(Width(), int64_t(row.size() / 4));
    const int64_t x0 = std::max(x, 0);
    const int64_t n = std::min<int64_t>(int64_t(x) + len, limit) - x0;
    if (n <= 0) return false;
    r.p = row.data() + x0 * 4;
    r.n = int(n);
    r.skip = int(x0 - x);
    return true;
  }

  uint8_t* pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return nullptr;
    const std::span<uint8_t> row = rbuf_->RowU8(y);
    if ((size_t(x) + 1) * 4 > row.size()) return nullptr;
    return row.data() + size_t(x) * 4;
  }

  static uint32_t patternOf(RGBA8 c) {
    uint8_t px[4];
    Blender::SetPlain(px, c.R, c.G, c.B, c.A);
    uint32_t v;
    std::memcpy(&v, px, 4);
    return v;
  }

  // fillPattern stores a 4-byte pixel n times; long runs go to the bulk fill.
  static void fillPattern(uint8_t* p, int n, uint32_t v) {
    if (n >= 16) {
      uint8_t b[4];
      std::memcpy(b, &v, 4);
      simd::FillRGBA(std::span<uint8_t>(p, size_t(n) * 4), b[0], b[1], b[2], b[3], n);
      return;
    }
    for (int i = 0; i < n; ++i) std::memcpy(p + 4 * i, &v, 4);
  }
  static void fillRun(uint8_t* p, int n, RGBA8 c) { fillPattern(p, n, patternOf(c)); }
  static bool allFull(const uint8_t* cv) {
    uint64_t v;
    std::memcpy(&v, cv, 8);
    return v == ~uint64_t(0);
  }

  buffer::RenderingBuffer* rbuf_;
  std::unique_ptr<lerpTable> lerp_;
};

using PixFmtRGBA32Plain = PixFmtAlphaBlendRGBA<blender::BlenderRGBA8Plain<order::RGBA>>;
using PixFmtRGBA32PlainFixed = PixFmtAlphaBlendRGBA<blender::BlenderRGBA8PlainFixed<order::RGBA>>;

}  // namespace agg::pixfmt
