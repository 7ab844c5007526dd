/*
 * Fills memory with a repeated 4-byte pixel, using the widest routine the processor supports.
 * FillRGBA checks and clamps the request, packs the pixel and calls through a table entry that is
 * picked on first use and then kept for the process. The fill routines do no checks of their own
 * and rely on a count of at least 1 that fits the buffer.
 */
#include "render/internal/simd/simd.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define AGG_SIMD_X86 1
#endif

namespace agg::simd {
namespace {

// The filled prefix doubles each step, so a fill costs log2(count) copies.
void fillPortable(uint8_t* dst, uint32_t pattern, int count) {
  std::memcpy(dst, &pattern, 4);
  size_t filled = 4;
  const size_t total = size_t(count) * 4;
  while (filled < total) {
    // The last copy is cut to what is left: 5 pixels go 4, 8, 16, then 20 bytes. Since n never
    // exceeds filled, source and destination do not overlap.
    const size_t n = std::min(filled, total - filled);
    std::memcpy(dst + filled, dst, n);
    filled += n;
  }
}

#ifdef AGG_SIMD_X86
void fillSSE2(uint8_t* dst, uint32_t pattern, int count) {
  const __m128i v = _mm_set1_epi32(int(pattern));
  int i = 0;
  // Unaligned stores are needed because dst may start at any address.
  for (; i + 4 <= count; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), v);
  // Pixels that do not fill a whole register go one by one; a count of 7 is one store and three
  // single copies.
  for (; i < count; ++i) std::memcpy(dst + 4 * i, &pattern, 4);
}

// The attribute enables AVX2 for this function alone, so it may run only after the probe has found
// AVX2.
__attribute__((target("avx2"))) void fillAVX2(uint8_t* dst, uint32_t pattern, int count) {
  const __m256i v = _mm256_set1_epi32(int(pattern));
  int i = 0;
  for (; i + 8 <= count; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), v);
  for (; i < count; ++i) std::memcpy(dst + 4 * i, &pattern, 4);
}
#endif

Features probe() {
  Features f;
#ifdef AGG_SIMD_X86
  // Must come before the queries below, which read the data it sets up, in case this runs during
  // early static initialisation.
  __builtin_cpu_init();
  f.HasSSE = __builtin_cpu_supports("sse");
  f.HasSSE2 = __builtin_cpu_supports("sse2");
  f.HasSSE3 = __builtin_cpu_supports("sse3");
  f.HasSSSE3 = __builtin_cpu_supports("ssse3");
  f.HasSSE41 = __builtin_cpu_supports("sse4.1");
  f.HasAVX = __builtin_cpu_supports("avx");
  f.HasAVX2 = __builtin_cpu_supports("avx2");
  f.HasAVX512 = __builtin_cpu_supports("avx512f");
  f.Architecture = "amd64";
#else
  f.Architecture = "other";
#endif
  return f;
}

const implementation& selected() {
  static const implementation impl = selectImplementation(DetectFeatures());
  return impl;
}

}  // namespace

const Features& DetectFeatures() {
  // Never destroyed: an editor may paint from a host's exit handlers.
  static const Features& features = *new Features(probe());
  return features;
}

implementation selectImplementation(const Features& f) {
  const implementation generic{"generic", fillPortable};
  if (f.ForceGeneric) return generic;
#ifdef AGG_SIMD_X86
  if (f.HasAVX2) return {"avx2", fillAVX2};
  if (!f.HasSSE2) return generic;
  // This level shares the SSE2 routine; only the reported name differs.
  if (f.HasSSSE3 && f.HasSSE41) return {"sse41", fillSSE2};
  return {"sse2", fillSSE2};
#else
  return generic;
#endif
}

std::string_view ImplementationName() {
  return selected().name;
}

void FillRGBA(std::span<uint8_t> dst, uint8_t r, uint8_t g, uint8_t b, uint8_t a, int count) {
  // The portable routine writes its first pixel unconditionally, so a zero count must not reach
  // it.
  if (count <= 0 || dst.size() < 4) return;
  if (size_t(count) > dst.size() / 4) count = int(dst.size() / 4);
  const uint8_t px[4] = {r, g, b, a};
  uint32_t pattern;
  // Copying the bytes keeps r, g, b, a in memory order on either endianness.
  std::memcpy(&pattern, px, 4);
  selected().fillRGBA(dst.data(), pattern, count);
}

}  // namespace agg::simd
