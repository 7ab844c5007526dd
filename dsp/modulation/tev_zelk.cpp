/*
 * Implements the frequency shifter's configuration, its per-sample law and the dispatch of whole
 * blocks to SIMD kernels. Configure must succeed once before any sound comes out, since order 0
 * means silence. ProcessSample defines the result; the block functions hand an even-length stretch
 * to the selected kernel set and finish the remainder with ProcessSample on the same state. The
 * kernel set is picked once per process from what the processor supports.
 */
#include "dsp/modulation/tev_zelk.h"

#include <cmath>
#include <cstring>
#include <span>

#include "dsp/hilbert/designer.h"
#include "dsp/modulation/tev_zelk_kernels.h"

namespace vexa::modulation {

const Error& ErrInvalidFrequencyOrOrder = Immortal<Error>("invalid Tev Zelk frequency or order");

namespace {

constexpr double kTwoPi = 6.283185307179586;
// sqrt(1/2) rounded to float (bits 0x3F3504F3), used as a double.
constexpr double kHalfRoot = 0.7071067690849304;
// Below this many samples the SIMD set-up costs more than it saves.
constexpr int kMinBlock = 8;

void clearHistory(TevZelk32& z) {
  z.history[0] = tevZelkHistory{};
  z.history[1] = tevZelkHistory{};
}

}  // namespace

Status TevZelk32::Configure(double newSpeed, int64_t newOrder, double newTransition) {
  // Written as a negated range so that a NaN speed is refused as well.
  if (!(newSpeed >= -22050 && newSpeed <= 22050) || newOrder < 1 ||
      newOrder > tevZelkMaximumOrder) {
    return Fail(ErrInvalidFrequencyOrOrder);
  }
  // The negated comparison sends a NaN transition on to the designer, which rejects it.
  if (newOrder != order || !(newTransition == transition)) {
    // Designing into a zeroed scratch array leaves the object untouched on failure, and the
    // full-size copy below clears entries beyond the new order.
    double scratch[tevZelkMaximumOrder] = {};
    if (auto ok = hilbert::DesignCoefficientsTo(
            std::span<double>(scratch, static_cast<size_t>(newOrder)), newTransition);
        !ok) {
      return ok;
    }
    // An oscillator at 0, 0 would stay there under any rotation, so the first configuration gives
    // it a starting point.
    if (order == 0) cosine = -1.0f;
    if (newOrder != order) clearHistory(*this);
    order = newOrder;
    transition = newTransition;
    std::memcpy(coefficients, scratch, sizeof coefficients);
  }
  // Speed 0 equals the initial value, so the stepCosine test is what makes a first call with speed
  // 0 compute its step.
  if (stepCosine != 0 && newSpeed == speed) return {};
  const double w = static_cast<double>(static_cast<float>(newSpeed)) * kTwoPi / tevZelkClock;
  stepSine = static_cast<float>(std::sin(w));
  stepCosine = static_cast<float>(std::cos(w));
  speed = newSpeed;
  return {};
}

void TevZelk32::Reset() {
  clearHistory(*this);
  previous = 0;
  phase = 0;
  sine = 0;
  cosine = -1.0f;
}

std::pair<float, float> TevZelk32::ProcessSample(float input) {
  if (order == 0) return {0.0f, 0.0f};
  // The two banks take turns, so each section's stored input and output are from two samples ago.
  const int b = phase;
  const float prev = previous;
  previous = input;
  phase = static_cast<uint8_t>(1 - b);
  tevZelkHistory& h = history[b];
  const int n = static_cast<int>(order);
  for (int i = 0; i < n; ++i) {
    // Even sections form one chain fed by the current input, odd ones a second chain fed by the
    // previous input. Section i - 2 has already been updated in this pass, so its new output is
    // used.
    const float a = i == 0 ? input : i == 1 ? prev : h.output[i - 2];
    h.output[i] = static_cast<float>(
        coefficients[i] * (static_cast<double>(a) + static_cast<double>(h.output[i])) -
        static_cast<double>(h.input[i]));
    h.input[i] = a;
  }
  float re, im;
  // With one coefficient the odd chain is empty, and the previous input passes through as is.
  if (n == 1) {
    re = h.output[0];
    im = prev;
  } else if (n <= 4) {
    re = h.output[n - 2];
    im = h.output[n - 1];
  } else {
    re = h.output[n - 1];
    im = h.output[n - 2];
  }
  // The output uses the oscillator from before this step. From sine 0 and cosine -1, one step
  // gives sine = stepSine and cosine = -stepCosine.
  const float s0 = sine;
  const float c0 = cosine;
  sine = static_cast<float>(static_cast<double>(stepCosine) * static_cast<double>(s0) -
                            static_cast<double>(c0) * static_cast<double>(stepSine));
  cosine = static_cast<float>(static_cast<double>(stepCosine) * static_cast<double>(c0) +
                              static_cast<double>(s0) * static_cast<double>(stepSine));
  kernels::keepLevel(sine, cosine);
  const float reCos = re * c0;
  const float imSin = im * s0;
  return {
      static_cast<float>((static_cast<double>(reCos) - static_cast<double>(imSin)) * kHalfRoot),
      static_cast<float>((static_cast<double>(imSin) + static_cast<double>(reCos)) * kHalfRoot)};
}

void TevZelk32::ProcessBlock(const float* in, float* up, float* down, int n) {
  kernels::MonoBlock(kernels::Active(), *this, in, up, down, n);
}

void ProcessBlockStereo(TevZelk32& left, TevZelk32& right, const float* inLeft,
                        const float* inRight, float* upLeft, float* downLeft, float* upRight,
                        float* downRight, int n) {
  kernels::StereoBlock(kernels::Active(), left, right, inLeft, inRight, upLeft, downLeft, upRight,
                       downRight, n);
}

namespace kernels {

void MonoBlock(const Set& set, TevZelk32& z, const float* in, float* up, float* down, int n) {
  if (n <= 0) return;
  if (z.order == 0) {
    std::memset(up, 0, sizeof(float) * static_cast<size_t>(n));
    std::memset(down, 0, sizeof(float) * static_cast<size_t>(n));
    return;
  }
  int done = 0;
  if (n >= kMinBlock) {
    // Kernels work on pairs of samples: n = 9 sends 8 to the kernel and 1 to the loop below, while
    // n = 7 goes entirely through the loop.
    done = n & ~1;
    set.mono(z, in, up, down, done);
  }
  for (int i = done; i < n; ++i) {
    const auto [u, d] = z.ProcessSample(in[i]);
    up[i] = u;
    down[i] = d;
  }
}

void StereoBlock(const Set& set, TevZelk32& left, TevZelk32& right, const float* inLeft,
                 const float* inRight, float* upLeft, float* downLeft, float* upRight,
                 float* downRight, int n) {
  // The joint kernel needs equal, non-zero orders; otherwise each channel runs alone, and
  // MonoBlock deals with an unconfigured one.
  if (n < kMinBlock || left.order != right.order || left.order == 0) {
    MonoBlock(set, left, inLeft, upLeft, downLeft, n);
    MonoBlock(set, right, inRight, upRight, downRight, n);
    return;
  }
  const int done = n & ~1;
  set.stereo(left, right, inLeft, inRight, upLeft, downLeft, upRight, downRight, done);
  if (done < n) {
    MonoBlock(set, left, inLeft + done, upLeft + done, downLeft + done, n - done);
    MonoBlock(set, right, inRight + done, upRight + done, downRight + done, n - done);
  }
}

std::span<const Set> Supported() {
  // Built on first use and ordered from slowest to fastest; Active relies on the last entry being
  // the best.
  static const struct Table {
    Set sets[2];
    size_t count = 0;
    Table() {
      sets[count++] = Set{"sse2", MonoSse2, StereoSse2};
      __builtin_cpu_init();
      if (__builtin_cpu_supports("avx")) sets[count++] = Set{"avx", MonoAvx, StereoAvx};
    }
  } table;
  return std::span<const Set>(table.sets, table.count);
}

const Set& Active() {
  static const Set& active = Supported().back();
  return active;
}

}  // namespace kernels

}  // namespace vexa::modulation
