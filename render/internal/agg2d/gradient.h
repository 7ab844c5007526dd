// Colours and colour stops of the drawing state, and the 256-entry gradient
// lookup table built from stops.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace agg::agg2d {

// Color: straight-alpha bytes.
struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;

  // Gradient blends toward `to` by factor (clamped to 0..1; NaN counts as 0).
  Color Gradient(Color to, double factor) const;

  friend constexpr bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color White{255, 255, 255, 255};
inline constexpr Color Black{0, 0, 0, 255};

struct ColorStop {
  double Position = 0;  // 0..1 along the gradient
  agg2d::Color Color;
};

using GradientTable = std::array<Color, 256>;

// buildNStopGradient fills the table from stops given in ascending position;
// with no stops the table is left unchanged.
void buildNStopGradient(GradientTable& table, std::span<const ColorStop> stops);

}  // namespace agg::agg2d
