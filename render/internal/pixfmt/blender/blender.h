// Per-pixel blend arithmetic for straight-alpha RGBA bytes. Each operation
// works on the 4 bytes of one pixel at the channel positions of Order; callers
// guarantee the 4 bytes exist. Integer arithmetic only, except the division of
// demultiplication and of the high-precision blender.
#pragma once

#include <concepts>
#include <cstdint>

#include "render/internal/color/rgba8.h"

namespace agg::pixfmt::blender {

// RawRGBAOrder: the blender exposes the byte position of every channel.
template <class B>
concept RawRGBAOrder = requires {
  { B::IdxR } -> std::convertible_to<int>;
  { B::IdxG } -> std::convertible_to<int>;
  { B::IdxB } -> std::convertible_to<int>;
  { B::IdxA } -> std::convertible_to<int>;
};

template <class Order>
struct blenderRGBA8Base {
  static constexpr int IdxR = Order::IdxR;
  static constexpr int IdxG = Order::IdxG;
  static constexpr int IdxB = Order::IdxB;
  static constexpr int IdxA = Order::IdxA;

  static color::RGBA8 GetPlain(const uint8_t* p) { return {p[IdxR], p[IdxG], p[IdxB], p[IdxA]}; }
  static void SetPlain(uint8_t* p, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    p[IdxR] = r;
    p[IdxG] = g;
    p[IdxB] = b;
    p[IdxA] = a;
  }
};

// BlenderRGBA8Plain blends in premultiplied space and stores straight alpha.
// On an opaque destination it is a plain per-channel lerp.
template <class Order>
struct BlenderRGBA8Plain : blenderRGBA8Base<Order> {
  using base = blenderRGBA8Base<Order>;
  using base::IdxA;
  using base::IdxB;
  using base::IdxG;
  using base::IdxR;

  [[gnu::always_inline]] static inline void BlendPix(uint8_t* p, uint8_t r, uint8_t g, uint8_t b,
                                                     uint8_t a, uint8_t cover) {
    const uint8_t alpha = color::Multiply(a, cover);
    if (alpha == 0) return;
    const uint8_t da = p[IdxA];
    if (da == 255) {
      // Premultiplying and demultiplying by 255 are identities.
      p[IdxR] = color::Lerp(p[IdxR], r, alpha);
      p[IdxG] = color::Lerp(p[IdxG], g, alpha);
      p[IdxB] = color::Lerp(p[IdxB], b, alpha);
      return;
    }
    const uint8_t pr = color::Multiply(p[IdxR], da);
    const uint8_t pg = color::Multiply(p[IdxG], da);
    const uint8_t pb = color::Multiply(p[IdxB], da);
    p[IdxR] = color::Lerp(pr, r, alpha);
    p[IdxG] = color::Lerp(pg, g, alpha);
    p[IdxB] = color::Lerp(pb, b, alpha);
    const uint8_t na = static_cast<uint8_t>(alpha + da - color::Multiply(da, alpha));
    p[IdxA] = na;
    if (na == 255) return;
    if (na == 0) {
      p[IdxR] = p[IdxG] = p[IdxB] = 0;
      return;
    }
    auto demul = [na](uint8_t c) -> uint8_t {
      const uint32_t v = uint32_t(c) * 255 / na;
      return static_cast<uint8_t>(v > 255 ? 255 : v);
    };
    p[IdxR] = demul(p[IdxR]);
    p[IdxG] = demul(p[IdxG]);
    p[IdxB] = demul(p[IdxB]);
  }
};

// BlenderRGBA8PlainFixed computes the straight-alpha result with one division
// per channel instead of rounding through premultiplied bytes.
template <class Order>
struct BlenderRGBA8PlainFixed : blenderRGBA8Base<Order> {
  using base = blenderRGBA8Base<Order>;
  using base::IdxA;
  using base::IdxB;
  using base::IdxG;
  using base::IdxR;

  static void BlendPix(uint8_t* p, uint8_t r, uint8_t g, uint8_t b, uint8_t a, uint8_t cover) {
    if (a == 255 && cover == 255) {
      base::SetPlain(p, r, g, b, 255);
      return;
    }
    const int32_t alpha = color::Multiply(a, cover);
    if (alpha == 0) return;
    const int32_t da = p[IdxA];
    const int32_t combined = (alpha + da) * 256 - alpha * da;
    p[IdxA] = static_cast<uint8_t>(combined >> 8);
    auto channel = [&](uint8_t& d, uint8_t src) {
      const int32_t n = int32_t(d) * da;
      d = static_cast<uint8_t>((alpha * (int32_t(src) * 256 - n) + n * 256) / combined);
    };
    channel(p[IdxR], r);
    channel(p[IdxG], g);
    channel(p[IdxB], b);
  }
};

}  // namespace agg::pixfmt::blender
