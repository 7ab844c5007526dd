// Bulk pixel primitives with one implementation per processor feature level,
// chosen once per process. Every implementation writes the same bytes as the
// portable one; the choice only changes speed. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace agg::simd {

struct Features {
  bool HasSSE = false;
  bool HasSSE2 = false;
  bool HasSSE3 = false;
  bool HasSSSE3 = false;
  bool HasSSE41 = false;
  bool HasAVX = false;
  bool HasAVX2 = false;
  bool HasAVX512 = false;
  bool HasNEON = false;
  bool ForceGeneric = false;
  std::string Architecture;
};

// DetectFeatures probes the processor once and returns the cached result.
const Features& DetectFeatures();

using FillRGBAFunc = void (*)(uint8_t* dst, uint32_t pattern, int count);

// The primitives of one feature level.
struct implementation {
  std::string_view name;
  FillRGBAFunc fillRGBA;
};

// selectImplementation maps features to the implementation that serves them.
implementation selectImplementation(const Features& f);

// ImplementationName names the implementation this process uses.
std::string_view ImplementationName();

// FillRGBA writes the pixel (r, g, b, a) count times from the start of dst,
// limited to the whole pixels dst holds.
void FillRGBA(std::span<uint8_t> dst, uint8_t r, uint8_t g, uint8_t b, uint8_t a, int count);

}  // namespace agg::simd
