// The editor's panel painter: grained background, two control groups with
// read-out windows, two knobs with tick rings and the pointer dots, drawn in
// the 223 x 129 design space scaled to the pixel size. The static panel is
// drawn once per painter; update() restores it where the old pointer dots
// were and draws the new ones. canvas, background and pixels are written by
// the painter only. A painter belongs to one thread at a time (the editor's
// UI thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/edition.h"
#include "render/context.h"

namespace zelk {

class zelkPainter {
 public:
  zelkPainter(int width, int height, editorEdition edition);

  // Redraws the pointers for positions glyph0 (Frequency) and glyph1 (Mix),
  // each 0..64 (values outside are clamped), and refreshes pixels. Only the
  // pixels around the previous and the new pointer dots are restored, drawn
  // and converted; the rest of canvas and pixels is kept from before.
  void update(int glyph0, int glyph1);

  int Width() const { return width_; }
  int Height() const { return height_; }

  std::unique_ptr<agg::Context> canvas;  // Width x Height RGBA, stride Width * 4
  std::vector<uint8_t> background;       // the canvas after the static panel was drawn
  std::vector<uint32_t> pixels;          // last frame, 0x00RRGGBB, row-major
  double frequencyX = 64;                // Frequency knob centre, design units

 private:
  struct box {  // pixels [X0, X1) x [Y0, Y1)
    int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  };
  box dotBox(int glyph, double x, double y) const;
  void restore(const box& b);
  void convert(const box& b);

  int width_;
  int height_;
  box dots_[2];  // where the last update drew the two pointer dots
};

// Builds the painter for a pixel size and editor kind; call update before
// the first use of pixels.
std::unique_ptr<zelkPainter> newZelkPainter(int width, int height, editorEdition edition);

void paintZelkGroup(agg::Context& canvas, bool retained, double x, double width, double tab);
void paintZelkDial(agg::Context& canvas, double x, double y);
void paintZelkPointer(agg::Context& canvas, int glyph, double x, double y);

// The published PCG-DXSM generator (128-bit LCG state, DXSM output), the
// source of the panel's grain.
class pcgDXSM {
 public:
  pcgDXSM(uint64_t hi, uint64_t lo) : state_((static_cast<u128>(hi) << 64) | lo) {}
  uint64_t Uint64() {
    state_ = state_ * mul + inc;
    return output(state_);
  }
  // Uniform in [0, 1) from the low 53 bits of the next output.
  double Float64() { return Unit(Uint64()); }
  static double Unit(uint64_t out) {
    return static_cast<double>(out & ((uint64_t{1} << 53) - 1)) * 0x1p-53;
  }

  // Calls draw(out) for each of the next n outputs in order: the same values
  // as n calls of Uint64. Even and odd draws come from two states that each
  // step two places at a time, so their multiplications overlap instead of
  // forming one serial chain.
  template <class F>
  void Draws(size_t n, F&& draw) {
    u128 even = state_ * mul + inc;
    u128 odd = even * mul + inc;
    u128 last = state_;
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
      draw(output(even));
      draw(output(odd));
      last = odd;
      even = even * mul2 + inc2;
      odd = odd * mul2 + inc2;
    }
    if (i < n) {
      draw(output(even));
      last = even;
    }
    state_ = last;
  }

 private:
  using u128 = unsigned __int128;
  static constexpr u128 mul = (u128{0x2360ED051FC65DA4ull} << 64) | 0x4385DF649FCCF645ull;
  static constexpr u128 inc = (u128{0x5851F42D4C957F2Dull} << 64) | 0x14057B7EF767814Full;
  static constexpr u128 mul2 = mul * mul;  // two steps at once
  static constexpr u128 inc2 = mul * inc + inc;

  static uint64_t output(u128 s) {
    uint64_t hi = static_cast<uint64_t>(s >> 64);
    const uint64_t lo = static_cast<uint64_t>(s);
    hi ^= hi >> 32;
    hi *= 0xDA942042E4DD58B5ull;
    hi ^= hi >> 48;
    hi *= lo | 1;
    return hi;
  }

  u128 state_;
};

// Writes the panel's grain over a w x h RGBA image (stride 4 * w): the
// fixed-seed shade that runs on across rows, less each row's highlight.
void paintZelkGrain(uint8_t* rgba, int w, int h);

}  // namespace zelk
