// Integer square root by table lookup (truncating): FastSqrt(1000000) = 999.
#pragma once

#include <cstdint>

namespace agg::basics {

// Entry i is sqrt(i) * 2048 rounded, which leaves 11 fraction bits for the final shift to drop.
extern const uint16_t gSqrtTable[1024];
extern const int8_t gElderBitTable[256];

inline uint32_t FastSqrt(uint32_t v) {
  int bit;
  uint32_t t = v >> 24;
  if (t) {
    bit = gElderBitTable[t] + 24;
  } else if ((t = (v >> 16) & 0xFF)) {
    bit = gElderBitTable[t] + 16;
  } else if ((t = (v >> 8) & 0xFF)) {
    bit = gElderBitTable[t] + 8;
  } else {
    bit = gElderBitTable[v];
  }
  int shift = 11;
  if (bit > 9) {
    int b = bit - 9;
    // Halves the excess bits, rounding up, so v drops an even number of bits and fits the table.
    // For 1000000 the top bit is 19: b is 5, v becomes 976 and shift 6.
    b = (b >> 1) + (b & 1);
    shift -= b;
    v >>= b << 1;
  }
  return gSqrtTable[v] >> shift;
}

}  // namespace agg::basics
