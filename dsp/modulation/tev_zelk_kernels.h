// The SIMD block kernels behind TevZelk32::ProcessBlock and ProcessBlockStereo, one
// set per instruction-set level, each compiled in its own translation unit with its
// own target flags. A set's kernels assume n even and > 0, order >= 1 and, for the
// stereo kernel, equal orders in both channels; MonoBlock and StereoBlock establish
// that and run short blocks and odd tails through ProcessSample.
#pragma once

#include <span>

#include "dsp/modulation/tev_zelk.h"

namespace vexa::modulation::kernels {

// The recursive oscillator has no exact unit gain: with sine and cosine of the step
// rounded to float its level drifts exponentially, by up to about +-0.2 dB a minute
// (a shift of 1000 Hz loses 34 dB in an hour, one of 1 Hz gains 14 dB and keeps
// growing). Once the squared level leaves 1 +- 1/128 (+-0.034 dB; never within the
// first 1.7 seconds from a fresh start) it is scaled back to 1, phase unchanged.
// Shared by the per-sample law and the kernels; `static` so that each instruction-set
// unit keeps its own copy.
inline constexpr double kLevelLow = 1 - 1.0 / 128;
inline constexpr double kLevelHigh = 1 + 1.0 / 128;

static inline void restoreLevel(float& sine, float& cosine, double level) {
  const double g = 1.0 / __builtin_sqrt(level);
  sine = static_cast<float>(static_cast<double>(sine) * g);
  cosine = static_cast<float>(static_cast<double>(cosine) * g);
}

static inline void keepLevel(float& sine, float& cosine) {
  const double level = static_cast<double>(sine) * static_cast<double>(sine) +
                       static_cast<double>(cosine) * static_cast<double>(cosine);
  if (!(level >= kLevelLow && level <= kLevelHigh) && level > 0) [[unlikely]] {
    restoreLevel(sine, cosine, level);
  }
}

using MonoFn = void (*)(TevZelk32& z, const float* in, float* up, float* down, int n);
using StereoFn = void (*)(TevZelk32& l, TevZelk32& r, const float* inL, const float* inR,
                          float* upL, float* downL, float* upR, float* downR, int n);

struct Set {
  const char* name;
  MonoFn mono;
  StereoFn stereo;
};

// Every set this processor can run, baseline first.
std::span<const Set> Supported();
// The set ProcessBlock uses: the last of Supported(), chosen once.
const Set& Active();

// ProcessBlock and ProcessBlockStereo with a given set (the tests run every set).
void MonoBlock(const Set& set, TevZelk32& z, const float* in, float* up, float* down, int n);
void StereoBlock(const Set& set, TevZelk32& left, TevZelk32& right, const float* inLeft,
                 const float* inRight, float* upLeft, float* downLeft, float* upRight,
                 float* downRight, int n);

// Defined once per instruction-set translation unit.
void MonoSse2(TevZelk32&, const float*, float*, float*, int);
void StereoSse2(TevZelk32&, TevZelk32&, const float*, const float*, float*, float*, float*, float*,
                int);
void MonoAvx(TevZelk32&, const float*, float*, float*, int);
void StereoAvx(TevZelk32&, TevZelk32&, const float*, const float*, float*, float*, float*, float*,
               int);

}  // namespace vexa::modulation::kernels
