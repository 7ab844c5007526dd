// TevZelk32: single-sideband frequency shifter for one channel of float audio.
// A polyphase IIR Hilbert transformer (two interleaved chains of first-order allpass
// sections) yields a quadrature pair that a recursive quadrature oscillator shifts
// into two outputs, `up` and `down`, carrying the two sidebands.
//
// Precision is part of the behaviour: state is float; every allpass and oscillator
// update is formed in double from widened floats and rounded once to float; the
// output products are float products. Build with -ffp-contract=off and without
// -ffast-math, or the results change.
//
// Real-time use: no member allocates or locks except Configure when it fails on a
// bad transition (it returns a formatted error). One instance belongs to one
// thread; nothing here is safe for concurrent use.
#pragma once

#include <cstdint>
#include <utility>

#include "framework/base/error.h"

namespace vexa::modulation {

// The oscillator steps against this fixed rate, whatever the host's rate is: at a
// sample rate fs the shift is speed * fs / tevZelkClock Hz.
inline constexpr double tevZelkClock = 44100;
inline constexpr int tevZelkMaximumOrder = 32;

// Returned (by identity, see vexa::Is) for an out-of-range speed or order.
extern const Error& ErrInvalidFrequencyOrOrder;

// One bank of section state; the banks alternate every sample.
struct tevZelkHistory {
  float input[tevZelkMaximumOrder] = {};
  float output[tevZelkMaximumOrder] = {};
};

// A plain value: copying it copies the whole state. The all-zero record (TevZelk32{})
// is the valid initial state, "not configured", in which every output is 0.
struct TevZelk32 {
  double coefficients[tevZelkMaximumOrder] = {};  // entries from `order` on are 0
  tevZelkHistory history[2] = {};
  int64_t order = 0;  // coefficients in use, 1..32; 0 = never configured
  double transition = 0;
  double speed = 0;
  float sine = 0;
  float cosine = 0;
  float stepSine = 0;
  float stepCosine = 0;  // 0 = step never computed
  float previous = 0;
  uint8_t phase = 0;  // history bank of the next sample

  // Sets the shift (Hz at tevZelkClock, |speed| <= 22050), the number of allpass
  // coefficients (1..32) and the transition bandwidth (0 < transition < 0.5).
  // Redesigns only when order or transition changed (history cleared only when the
  // order changed) and recomputes the oscillator step only when speed changed; the
  // oscillator runs on across calls. Cheap when nothing changed. On failure nothing
  // changes and the previous configuration keeps working.
  Status Configure(double speed, int64_t order, double transition);

  // Clears the signal state (history, previous input, oscillator at sine 0,
  // cosine -1), keeps coefficients, order, transition and step.
  void Reset();

  // The reference per-sample law: returns (up, down). The oscillator's level is
  // pulled back to 1 whenever its square leaves 1 +- 1/128 (its rounded rotation
  // would otherwise drift by tens of dB an hour).
  std::pair<float, float> ProcessSample(float input);

  // Exactly n successive ProcessSample calls, up[i] and down[i] receiving the pair
  // of in[i], bit for bit, but computed two samples at a time with SIMD.
  // `in` may be the same pointer as `up` or `down` (in-place); up and down must be
  // distinct and no other overlap is allowed. n <= 0 does nothing. Unconfigured:
  // writes zeros and changes nothing.
  void ProcessBlock(const float* in, float* up, float* down, int n);
};

// Two channels at once: the same as left.ProcessBlock(inLeft, upLeft, downLeft, n)
// followed by right.ProcessBlock(inRight, upRight, downRight, n), bit for bit, with
// both channels in one SIMD pass when their orders are equal (the usual case). The
// channels may differ in every other setting and state. Each channel's buffers obey
// the ProcessBlock rules; no channel may write into a buffer of the other channel
// (both may read the same input).
void ProcessBlockStereo(TevZelk32& left, TevZelk32& right, const float* inLeft,
                        const float* inRight, float* upLeft, float* downLeft, float* upRight,
                        float* downRight, int n);

}  // namespace vexa::modulation
