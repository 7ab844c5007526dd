/*
 * Turns a list of colour stops into a 256-entry table and supplies the channel-wise blend it
 * relies on. An index becomes a position in 0..1, positions outside the stops take the end
 * colours, and the rest blend the two stops around them.
 */
#include "render/internal/agg2d/gradient.h"

#include "render/internal/color/rgba8.h"

namespace agg::agg2d {

Color Color::Gradient(Color to, double factor) const {
  if (!(factor > 0)) factor = 0;  // also NaN
  if (factor > 1) factor = 1;
  // Rounds to the nearest of 256 weights: 0.5 gives 127.5 + 0.5, so 128.
  const uint8_t ik = static_cast<uint8_t>(factor * 255 + 0.5);
  return {color::Lerp(R, to.R, ik), color::Lerp(G, to.G, ik), color::Lerp(B, to.B, ik),
          color::Lerp(A, to.A, ik)};
}

void buildNStopGradient(GradientTable& table, std::span<const ColorStop> stops) {
  if (stops.empty()) return;
  if (stops.size() == 1) {
    table.fill(stops[0].Color);
    return;
  }
  const ColorStop& first = stops.front();
  const ColorStop& last = stops.back();
  for (size_t i = 0; i < table.size(); ++i) {
    const double pos = double(i) / 255.0;
    if (first.Position >= pos) {
      table[i] = first.Color;
      continue;
    }
    if (pos >= last.Position) {
      table[i] = last.Color;
      continue;
    }
    // The end checks above guarantee that stop lo lies below pos and stop hi above it; bisection
    // keeps lo at or below pos and hi above.
    size_t lo = 0, hi = stops.size() - 1;
    while (hi - lo > 1) {
      const size_t mid = (lo + hi) / 2;
      if (pos >= stops[mid].Position) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    const double span = stops[hi].Position - stops[lo].Position;
    const double factor = span > 0 ? (pos - stops[lo].Position) / span : 0;
    table[i] = stops[lo].Color.Gradient(stops[hi].Color, factor);
  }
}

}  // namespace agg::agg2d
