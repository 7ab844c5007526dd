// Channel orders: the byte position of each channel inside a 4-byte pixel.
#pragma once

namespace agg::order {

struct RGBA {
  static constexpr int IdxR = 0;
  static constexpr int IdxG = 1;
  static constexpr int IdxB = 2;
  static constexpr int IdxA = 3;
};

}  // namespace agg::order
