// 8-bit RGBA colour values and the integer arithmetic every blend is built from.
// The arithmetic is exact and defines the canvas bytes: change it only together
// with every test that pins a blended value.
#pragma once

#include <cstdint>

namespace agg::color {

// Multiply returns a * b / 255 rounded to nearest (Multiply(x, 255) == x).
constexpr uint8_t Multiply(uint32_t a, uint32_t b) {
  const uint32_t t = a * b;
  return static_cast<uint8_t>((t + ((t + 128) >> 8) + 128) >> 8);
}

// Lerp moves p toward q by a / 255; Lerp(p, q, 0) == p, Lerp(p, q, 255) == q.
constexpr uint8_t Lerp(uint8_t p, uint8_t q, uint8_t a) {
  const int32_t t = (int32_t(q) - int32_t(p)) * int32_t(a) - (q < p ? 1 : 0);
  return static_cast<uint8_t>(int32_t(p) + ((t + ((t + 128) >> 8) + 128) >> 8));
}

// Straight-alpha colour, channels in the order R, G, B, A.
struct RGBA8 {
  uint8_t R = 0, G = 0, B = 0, A = 0;

  constexpr bool IsOpaque() const { return A == 255; }
  constexpr bool IsTransparent() const { return A == 0; }
  constexpr double GetOpacity() const { return A / 255.0; }

  constexpr RGBA8& Premultiply() {
    if (A != 255) {
      R = Multiply(R, A);
      G = Multiply(G, A);
      B = Multiply(B, A);
    }
    return *this;
  }
  constexpr RGBA8& Demultiply() {
    if (A == 0) {
      R = G = B = 0;
    } else if (A != 255) {
      auto d = [this](uint8_t c) {
        const uint32_t v = uint32_t(c) * 255 / A;
        return static_cast<uint8_t>(v > 255 ? 255 : v);
      };
      R = d(R);
      G = d(G);
      B = d(B);
    }
    return *this;
  }
  constexpr RGBA8& Clear() {
    R = G = B = A = 0;
    return *this;
  }
  constexpr RGBA8& Transparent() {
    A = 0;
    return *this;
  }

  friend constexpr bool operator==(const RGBA8&, const RGBA8&) = default;
};

}  // namespace agg::color
