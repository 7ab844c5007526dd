// GCC builtins the product's code uses that clang lacks, for the libFuzzer tree
// only (VEXA_FUZZ, force-included into every clang translation unit): the
// product is built and shipped with GCC and keeps its code as it is.
// __builtin_shuffle with a constant mask and __builtin_roundeven give exactly
// GCC's results: a shuffle moves lanes unchanged, and glibc's roundeven rounds
// as the builtin does.
#pragma once

#if defined(__clang__) && defined(__cplusplus)
#include <math.h>

namespace vexa_gnu {
template <class V, class M>
__attribute__((always_inline)) inline V shuffle(V a, M mask) {
  constexpr int n = sizeof(V) / sizeof(a[0]);
  V r = a;
  for (int i = 0; i < n; ++i) r[i] = a[mask[i] & (n - 1)];
  return r;
}
template <class V, class M>
__attribute__((always_inline)) inline V shuffle(V a, V b, M mask) {
  constexpr int n = sizeof(V) / sizeof(a[0]);
  V r = a;
  for (int i = 0; i < n; ++i) {
    const int k = static_cast<int>(mask[i] & (2 * n - 1));
    r[i] = k < n ? a[k] : b[k - n];
  }
  return r;
}
}  // namespace vexa_gnu

#define __builtin_shuffle(...) ::vexa_gnu::shuffle(__VA_ARGS__)
#define __builtin_roundeven(x) ::roundeven(x)
#endif
