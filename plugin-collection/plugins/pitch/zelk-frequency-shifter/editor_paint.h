// The editor's panel painter: grained background, two control groups with
// read-out windows, two knobs with tick rings and the pointer dots, drawn in
// the 223 x 129 design space scaled to the pixel size. The static panel is
// drawn once per painter; update() restores it and draws the pointers.
// A painter belongs to one thread at a time (the editor's UI thread).
#pragma once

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
  // each 0..64 (values outside are clamped), and refreshes pixels.
  void update(int glyph0, int glyph1);

  int Width() const { return width_; }
  int Height() const { return height_; }

  std::unique_ptr<agg::Context> canvas;  // Width x Height RGBA, stride Width * 4
  std::vector<uint8_t> background;       // the canvas after the static panel was drawn
  std::vector<uint32_t> pixels;          // last frame, 0x00RRGGBB, row-major; read-only for callers
  double frequencyX = 64;                // Frequency knob centre, design units

 private:
  int width_;
  int height_;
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
  pcgDXSM(uint64_t hi, uint64_t lo) : state_((static_cast<unsigned __int128>(hi) << 64) | lo) {}
  uint64_t Uint64();
  // Uniform in [0, 1) from the low 53 bits of the next output.
  double Float64() { return static_cast<double>(Uint64() & ((uint64_t{1} << 53) - 1)) * 0x1p-53; }

 private:
  unsigned __int128 state_;
};

}  // namespace zelk
