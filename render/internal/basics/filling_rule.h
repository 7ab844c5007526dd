// Fill rules of the scanline rasterizer.
#pragma once

namespace agg::basics {

enum FillingRule : int {
  FillNonZero = 0,
  FillEvenOdd = 1,
};

}  // namespace agg::basics
