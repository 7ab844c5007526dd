// RendererBase: clips every pixel and run to an inclusive clip box before it
// reaches the pixel format. One thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "render/internal/color/rgba8.h"
#include "render/internal/pixfmt/pixfmt.h"

namespace agg::renderer {

using color::RGBA8;
using pixfmt::Covers;

// Rect: inclusive on all four sides.
struct Rect {
  int X1, Y1, X2, Y2;
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

template <class PixFmt>
class RendererBase {
 public:
  explicit RendererBase(PixFmt& pf)
      : pixfmt_(&pf), clipBox_{0, 0, pf.Width() - 1, pf.Height() - 1} {}

  PixFmt& Pixfmt() const { return *pixfmt_; }
  int Width() const { return pixfmt_->Width(); }
  int Height() const { return pixfmt_->Height(); }

  // ClipBox normalises and clamps the box to the buffer. A box that is not at
  // least two pixels wide and tall is refused and leaves nothing drawable.
  bool ClipBox(int x1, int y1, int x2, int y2) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, Width() - 1);
    y2 = std::min(y2, Height() - 1);
    if (x1 < x2 && y1 < y2) {
      clipBox_ = {x1, y1, x2, y2};
      return true;
    }
    clipBox_ = {1, 1, 0, 0};
    return false;
  }
  const Rect& ClipRect() const { return clipBox_; }
  int Xmin() const { return clipBox_.X1; }
  int Ymin() const { return clipBox_.Y1; }
  int Xmax() const { return clipBox_.X2; }
  int Ymax() const { return clipBox_.Y2; }
  bool InBox(int x, int y) const {
    return x >= clipBox_.X1 && y >= clipBox_.Y1 && x <= clipBox_.X2 && y <= clipBox_.Y2;
  }

  void Clear(RGBA8 c) {
    for (int y = 0; y < Height(); ++y) pixfmt_->CopyHline(0, y, Width(), c);
  }

  void CopyPixel(int x, int y, RGBA8 c) {
    if (InBox(x, y)) pixfmt_->CopyPixel(x, y, c);
  }
  void BlendPixel(int x, int y, RGBA8 c, uint8_t cover) {
    if (InBox(x, y)) pixfmt_->BlendPixel(x, y, c, cover);
  }

  void BlendHline(int x1, int y, int x2, RGBA8 c, uint8_t cover) {
    if (y < clipBox_.Y1 || y > clipBox_.Y2) return;
    if (x1 > x2) std::swap(x1, x2);
    if (x1 > clipBox_.X2 || x2 < clipBox_.X1) return;
    x1 = std::max(x1, clipBox_.X1);
    x2 = std::min(x2, clipBox_.X2);
    pixfmt_->BlendHline(x1, y, x2 - x1 + 1, c, cover);
  }

  void BlendSolidHspan(int x, int y, int len, RGBA8 c, Covers covers) {
    if (!clipRun(x, y, len, covers)) return;
    pixfmt_->BlendSolidHspan(x, y, len, c, covers);
  }

  void BlendColorHspan(int x, int y, int len, std::span<const RGBA8> colors, Covers covers,
                       uint8_t cover) {
    const int x0 = x;
    if (!clipRun(x, y, len, covers)) return;
    const size_t d = size_t(x - x0);
    colors = colors.subspan(std::min(d, colors.size()));
    pixfmt_->BlendColorHspan(x, y, len, colors, covers, cover);
  }

 private:
  // clipRun cuts a run to the clip box, dropping the covers of cut pixels.
  bool clipRun(int& x, int y, int& len, Covers& covers) const {
    if (y < clipBox_.Y1 || y > clipBox_.Y2) return false;
    if (x < clipBox_.X1) {
      const int64_t d = int64_t(clipBox_.X1) - x;
      if (len - d <= 0) return false;
      len -= int(d);
      if (covers) *covers = covers->subspan(std::min<size_t>(size_t(d), covers->size()));
      x = clipBox_.X1;
    }
    if (int64_t(x) + len > int64_t(clipBox_.X2) + 1) {
      len = clipBox_.X2 - x + 1;
      if (len <= 0) return false;
    }
    return true;
  }

  PixFmt* pixfmt_;
  Rect clipBox_;
};

}  // namespace agg::renderer
