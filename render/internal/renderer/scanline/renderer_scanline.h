// Scanline renderers: hand each span of a swept scanline to a base renderer,
// either in one solid colour or in colours made by a span generator. No
// allocation per span: covers are views into the scanline, colours come from
// the reused span allocator.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>

#include "render/internal/color/rgba8.h"
#include "render/internal/pixfmt/pixfmt.h"

namespace agg::renderer::scanline {

using color::RGBA8;

template <class R>
concept BaseRendererInterface = requires(R r, int x, int y, int len, RGBA8 c, pixfmt::Covers covers,
                                         uint8_t cover, std::span<const RGBA8> colors) {
  r.BlendSolidHspan(x, y, len, c, covers);
  r.BlendHline(x, y, x, c, cover);
  r.BlendColorHspan(x, y, len, colors, covers, cover);
};

// SweepScanline is not checked here because it takes the scanline; a rasterizer without it fails
// only when RenderScanlinesAA is instantiated.
template <class R>
concept RasterizerInterface = requires(R r) {
  { r.RewindScanlines() } -> std::convertible_to<bool>;
  r.MinX();
  r.MaxX();
};

template <class A>
concept SpanAllocatorInterface = requires(A a, int n) {
  { a.Allocate(n) } -> std::convertible_to<std::span<RGBA8>>;
};

// Prepare runs once per pass, before the first Generate, which has to fill len colours starting at
// column x of row y.
template <class G>
concept SpanGeneratorInterface = requires(G g, RGBA8* colors, int x, int y, int len) {
  g.Prepare();
  g.Generate(colors, x, y, len);
};

// forEachSpan visits the spans of a scanline left to right as (x, len, covers).
template <class SL, class F>
void forEachSpan(const SL& sl, F&& f) {
  if constexpr (requires { sl.Spans(); }) {
    for (const auto& s : sl.Spans()) f(int(s.X), int(s.Len), s.Covers);
  } else {
    // The loop below reads a span before it calls Next, so an empty scanline has to leave here.
    if (sl.NumSpans() <= 0) return;
    auto it = sl.BeginIterator();
    do {
      const auto s = it.GetSpan();
      f(int(s.X), int(s.Len), s.Covers);
    } while (it.Next());
  }
}

template <class SL, BaseRendererInterface BaseRen>
void RenderScanlineAASolid(const SL& sl, BaseRen& ren, RGBA8 col) {
  const int y = sl.Y();
  forEachSpan(sl, [&](int x, int len, const uint8_t* covers) {
    if (len > 0) {
      ren.BlendSolidHspan(x, y, len, col, std::span<const uint8_t>(covers, size_t(len)));
    } else {
      // A negative length is a run sharing one cover. With x = 5 and len = -3 the inclusive end is
      // 5 + 3 - 1 = 7, so columns 5 to 7 are blended with covers[0].
      ren.BlendHline(x, y, x - len - 1, col, covers[0]);
    }
  });
}

template <BaseRendererInterface BaseRen>
class RendererScanlineAASolid {
 public:
  RendererScanlineAASolid(BaseRen& ren, RGBA8 col) : baseRenderer_(&ren), color_(col) {}
  void Prepare() {}
  template <class SL>
  void Render(const SL& sl) {
    RenderScanlineAASolid(sl, *baseRenderer_, color_);
  }
  void SetColor(RGBA8 col) { color_ = col; }

 private:
  // Not owned: the base renderer must outlive this object.
  BaseRen* baseRenderer_;
  RGBA8 color_;
};

// Paints one scanline with generated colours. It does not call gen.Prepare, so a caller that
// bypasses RenderScanlinesAA must do so first.
template <class SL, BaseRendererInterface BaseRen, SpanAllocatorInterface Alloc,
          SpanGeneratorInterface Gen>
void RenderScanlineAA(const SL& sl, BaseRen& ren, Alloc& alloc, Gen& gen) {
  const int y = sl.Y();
  forEachSpan(sl, [&](int x, int len, const uint8_t* covers) {
    const int n = len < 0 ? -len : len;
    // The colours are blended before the next span asks for its own, which lets the allocator hand
    // out the same buffer again.
    std::span<RGBA8> colors = alloc.Allocate(n);
    gen.Generate(colors.data(), x, y, n);
    // Stays empty for a negative length, where only one cover exists and a view of n covers would
    // read past it; covers[0] then carries the coverage of the whole run.
    pixfmt::Covers cv = std::nullopt;
    if (len > 0) cv = std::span<const uint8_t>(covers, size_t(n));
    ren.BlendColorHspan(x, y, n, std::span<const RGBA8>(colors), cv, covers[0]);
  });
}

template <RasterizerInterface Ras, class SL, BaseRendererInterface BaseRen,
          SpanAllocatorInterface Alloc, SpanGeneratorInterface Gen>
void RenderScanlinesAA(Ras& ras, SL& sl, BaseRen& ren, Alloc& alloc, Gen& gen) {
  // False means there is nothing to sweep, so the scanline is not resized and the generator is not
  // prepared.
  if (!ras.RewindScanlines()) return;
  // Must come before the sweep: it sizes the scanline for the column range of this path and sets
  // the origin its cells are stored against.
  sl.Reset(int(ras.MinX()), int(ras.MaxX()));
  gen.Prepare();
  while (ras.SweepScanline(sl)) RenderScanlineAA(sl, ren, alloc, gen);
}

}  // namespace agg::renderer::scanline
