/*
 * Checks the TevZelk32 frequency shifter from both sides: its output samples and spectrum, and the
 * exact state held in its public fields. Configured and Feed bring a record into a known running
 * state; Same, HistoryClear and bits then show which fields a call changed or left alone. The
 * spectral tests run a 1000 Hz sine through Shift and measure single frequencies with Spectrum.
 * The last two tests watch the oscillator's level, first sample by sample, then over minutes of
 * blocks.
 */
#include "dsp/modulation/tev_zelk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "dsp/hilbert/designer.h"

namespace vexa::modulation {
namespace {

// Comparing bit patterns is stricter than comparing floats: +0 and -0 count as different, and a
// NaN equals one with the same bits.
uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Field-wise equality (the record has padding, so no memcmp).
bool Same(const TevZelk32& a, const TevZelk32& b) {
  // The doubles go through memcmp for the same reason as bits(); order and phase compare by value.
  // A new field in the record has to be added here, or the tests for unchanged state will not
  // notice it.
  return std::memcmp(a.coefficients, b.coefficients, sizeof a.coefficients) == 0 &&
         std::memcmp(a.history, b.history, sizeof a.history) == 0 && a.order == b.order &&
         std::memcmp(&a.transition, &b.transition, sizeof(double)) == 0 &&
         std::memcmp(&a.speed, &b.speed, sizeof(double)) == 0 && bits(a.sine) == bits(b.sine) &&
         bits(a.cosine) == bits(b.cosine) && bits(a.stepSine) == bits(b.stepSine) &&
         bits(a.stepCosine) == bits(b.stepCosine) && bits(a.previous) == bits(b.previous) &&
         a.phase == b.phase;
}

// Looks at all tevZelkMaximumOrder slots rather than the configured order, so stale values in
// unused sections are found too. -0 passes as clear.
bool HistoryClear(const TevZelk32& z) {
  for (const auto& h : z.history) {
    for (int i = 0; i < tevZelkMaximumOrder; ++i) {
      if (h.input[i] != 0 || h.output[i] != 0) return false;
    }
  }
  return true;
}

TevZelk32 Configured(double speed, int64_t order, double transition) {
  TevZelk32 z{};
  EXPECT_TRUE(z.Configure(speed, order, transition).has_value());
  return z;
}

void Feed(TevZelk32& z, int n) {
  for (int i = 0; i < n; ++i) z.ProcessSample(static_cast<float>(std::sin(0.3 * i) + 0.25));
}

TEST(TevZelk32, UnconfiguredIsSilentAndInert) {
  TevZelk32 z{};
  for (float x : {1.0f, -3.5f, 0.0f}) {
    const auto [up, down] = z.ProcessSample(x);
    EXPECT_EQ(up, 0.0f);
    EXPECT_EQ(down, 0.0f);
  }
  EXPECT_TRUE(Same(z, TevZelk32{}));
  float in[20], up[20], down[20];
  // The outputs start at 1 to 20, so the zeros expected below can only come from ProcessBlock
  // writing them.
  for (int i = 0; i < 20; ++i) in[i] = up[i] = down[i] = 1.0f + i;
  z.ProcessBlock(in, up, down, 20);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(up[i] == 0 && down[i] == 0) << i;
  EXPECT_TRUE(Same(z, TevZelk32{}));
}

TEST(TevZelk32, ConfigureRejectsBadSettingsAndChangesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double speed;
    int64_t order;
    double transition;
    const char* want;
  };
  // Orders 0 and 33 lie just outside the accepted 1 to 32, and 22050.5 and -22051 just outside the
  // speed limit of 22050 either way. The last row also carries a new speed and order, so storing
  // those before the transition is checked would show up in Same.
  const Case cases[] = {
      {100, 0, 0.1, "invalid Tev Zelk frequency or order"},
      {100, 33, 0.1, "invalid Tev Zelk frequency or order"},
      {22050.5, 12, 0.1, "invalid Tev Zelk frequency or order"},
      {-22051, 12, 0.1, "invalid Tev Zelk frequency or order"},
      {nan, 12, 0.1, "invalid Tev Zelk frequency or order"},
      {100, 12, 0, "hilbert: transition must be finite and in (0, 0.5): 0"},
      {100, 12, 0.5, "hilbert: transition must be finite and in (0, 0.5): 0.5"},
      {100, 12, nan, "hilbert: transition must be finite and in (0, 0.5): NaN"},
      {250, 7, -1, "hilbert: transition must be finite and in (0, 0.5): -1"},
  };
  TevZelk32 running = Configured(300, 12, 0.1);
  Feed(running, 33);
  for (const TevZelk32& start : {TevZelk32{}, running}) {
    for (const auto& c : cases) {
      TevZelk32 z = start;
      auto got = z.Configure(c.speed, c.order, c.transition);
      ASSERT_FALSE(got.has_value()) << c.want;
      EXPECT_EQ(got.error().Text(), c.want);
      EXPECT_TRUE(Same(z, start)) << c.want;
    }
  }
  TevZelk32 z{};
  EXPECT_TRUE(Is(z.Configure(1e9, 12, 0.1).error(), ErrInvalidFrequencyOrOrder));
  // The failed call left the previous configuration working.
  TevZelk32 ref = running, kept = running;
  ASSERT_FALSE(kept.Configure(nan, 12, 0.1).has_value());
  for (int i = 0; i < 10; ++i) {
    const auto a = ref.ProcessSample(0.5f), b = kept.ProcessSample(0.5f);
    EXPECT_EQ(bits(a.first), bits(b.first));
  }
  EXPECT_TRUE(Configured(22050, 1, 0.1).order == 1);
  EXPECT_TRUE(Configured(-22050, 32, 0.1).order == 32);
}

TEST(TevZelk32, FirstConfigurationDesignsAndStartsTheOscillator) {
  TevZelk32 z = Configured(441, 2, 0.1);
  EXPECT_EQ(z.order, 2);
  EXPECT_NEAR(z.coefficients[0], 0.236471021, 1e-9);
  EXPECT_NEAR(z.coefficients[1], 0.7145421497, 1e-9);
  for (int i = 2; i < tevZelkMaximumOrder; ++i) EXPECT_EQ(z.coefficients[i], 0.0);
  EXPECT_EQ(bits(z.sine), 0u);
  // 0xBF800000 is -1.0f, so the oscillator starts at sine +0 and cosine -1.
  EXPECT_EQ(bits(z.cosine), 0xBF800000u);
  // 441 Hz at 44100 samples a second is 0.01 of a turn per sample: sin(0.0628319) = 0.0627905 and
  // cos(0.0628319) = 0.9980267.
  EXPECT_FLOAT_EQ(z.stepSine, 0.06279052f);
  EXPECT_FLOAT_EQ(z.stepCosine, 0.9980267f);
  EXPECT_EQ(z.speed, 441);
  EXPECT_EQ(z.transition, 0.1);
}

TEST(TevZelk32, ImpulseResponseOrderTwo) {
  TevZelk32 z = Configured(441, 2, 0.1);
  const float wantUp[] = {-0.1672103f, -0.03172539f, 0.6623024f,  0.06484872f,
                          0.1529007f,  0.07641619f,  0.03470794f, 0.07523421f};
  for (int i = 0; i < 8; ++i) {
    const auto [up, down] = z.ProcessSample(i == 0 ? 1.0f : 0.0f);
    // For this impulse `down` equals `up` on even samples and is its negative on odd ones: sample
    // 1 gives -0.0317 up and +0.0317 down.
    const float wantDown = i % 2 ? -wantUp[i] : wantUp[i];
    EXPECT_NEAR(up, wantUp[i], 5e-7) << i;
    EXPECT_NEAR(down, wantDown, 5e-7) << i;
  }
}

TEST(TevZelk32, ReconfigurationRules) {
  TevZelk32 base = Configured(100, 12, 0.1);
  Feed(base, 101);

  {  // Same settings: nothing at all changes.
    TevZelk32 z = base;
    ASSERT_TRUE(z.Configure(100, 12, 0.1).has_value());
    EXPECT_TRUE(Same(z, base));
  }
  {  // Speed only: new step, history and oscillator phase run on.
    TevZelk32 z = base;
    ASSERT_TRUE(z.Configure(-250, 12, 0.1).has_value());
    EXPECT_EQ(z.speed, -250);
    EXPECT_NE(z.stepSine, base.stepSine);
    // Copies just the three fields allowed to change into the old record; a difference in another
    // field then fails Same.
    TevZelk32 expect = base;
    expect.speed = z.speed;
    expect.stepSine = z.stepSine;
    expect.stepCosine = z.stepCosine;
    EXPECT_TRUE(Same(z, expect));
  }
  {  // Transition only: redesign, history kept.
    TevZelk32 z = base;
    ASSERT_TRUE(z.Configure(100, 12, 0.05).has_value());
    double want[12];
    ASSERT_TRUE(hilbert::DesignCoefficientsTo(want, 0.05).has_value());
    EXPECT_EQ(std::memcmp(z.coefficients, want, sizeof want), 0);
    EXPECT_EQ(std::memcmp(z.history, base.history, sizeof base.history), 0);
    // Without this the comparison above would also pass if both histories were empty.
    EXPECT_FALSE(HistoryClear(z));
    EXPECT_EQ(bits(z.sine), bits(base.sine));
    EXPECT_EQ(bits(z.cosine), bits(base.cosine));
  }
  {  // Order: redesign, history cleared (all 32 sections), unused coefficients zero,
     // oscillator, previous input and phase untouched.
    TevZelk32 big = Configured(100, 32, 0.1);
    // Running at the maximum order first puts values into the high sections, which a clear limited
    // to the new order of 5 would leave behind.
    Feed(big, 77);
    TevZelk32 z = big;
    ASSERT_TRUE(z.Configure(100, 5, 0.1).has_value());
    EXPECT_TRUE(HistoryClear(z));
    for (int i = 5; i < tevZelkMaximumOrder; ++i) EXPECT_EQ(z.coefficients[i], 0.0);
    EXPECT_EQ(bits(z.sine), bits(big.sine));
    EXPECT_EQ(bits(z.cosine), bits(big.cosine));
    EXPECT_EQ(bits(z.previous), bits(big.previous));
    EXPECT_EQ(z.phase, big.phase);
  }
}

TEST(TevZelk32, ResetKeepsTheConfiguration) {
  TevZelk32 z = Configured(100, 12, 0.1);
  Feed(z, 51);
  const TevZelk32 before = z;
  z.Reset();
  EXPECT_TRUE(HistoryClear(z));
  EXPECT_EQ(bits(z.previous), 0u);
  EXPECT_EQ(z.phase, 0);
  EXPECT_EQ(bits(z.sine), 0u);
  EXPECT_EQ(bits(z.cosine), 0xBF800000u);
  EXPECT_EQ(std::memcmp(z.coefficients, before.coefficients, sizeof z.coefficients), 0);
  EXPECT_EQ(z.order, 12);
  EXPECT_EQ(z.speed, before.speed);
  EXPECT_EQ(bits(z.stepSine), bits(before.stepSine));
  // It behaves exactly like a fresh configuration.
  TevZelk32 fresh = Configured(100, 12, 0.1);
  for (int i = 0; i < 64; ++i) {
    const float x = static_cast<float>(std::cos(0.1 * i));
    EXPECT_EQ(bits(z.ProcessSample(x).first), bits(fresh.ProcessSample(x).first)) << i;
  }
}

// Amplitudes at whole-hertz frequencies from one second at 44100 Hz (1 Hz bins, no
// leakage for the tones involved).
struct Spectrum {
  std::vector<float> signal;
  // Correlates the signal with a cosine and a sine of the given frequency, one bin of a Fourier
  // transform. The factor 2 / N makes a unit sine read 1; at 0 Hz and 22050 Hz it would read
  // double.
  double Amplitude(double hz) const {
    double re = 0, im = 0;
    const double w = 2 * std::numbers::pi * hz / 44100;
    for (size_t i = 0; i < signal.size(); ++i) {
      re += signal[i] * std::cos(w * static_cast<double>(i));
      im -= signal[i] * std::sin(w * static_cast<double>(i));
    }
    return 2 * std::hypot(re, im) / static_cast<double>(signal.size());
  }
};

// Shifts a 1000 Hz unit sine and returns one second of `up` and `down` after settling.
std::pair<Spectrum, Spectrum> Shift(double speed, int order) {
  TevZelk32 z = Configured(speed, order, 0.10000000149011612);
  // The first 4410 samples, a tenth of a second, are dropped so that the filters' start-up
  // transient does not leak into the bins.
  constexpr int kSettle = 4410, kLength = 44100;
  Spectrum up, down;
  for (int i = 0; i < kSettle + kLength; ++i) {
    const auto [u, d] =
        z.ProcessSample(static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / 44100)));
    if (i >= kSettle) {
      up.signal.push_back(u);
      down.signal.push_back(d);
    }
  }
  return {up, down};
}

// For amplitude ratios, hence 20 and not 10: the -55 dB limits below mean a ratio of about 0.0018.
double Db(double ratio) {
  return 20 * std::log10(ratio);
}

TEST(TevZelk32, ShiftsOneKilohertzByOneHundredHertz) {
  const auto [up, down] = Shift(100, 12);
  // A unit sine comes out at 1/sqrt(2) = 0.7071 in the wanted sideband.
  EXPECT_NEAR(up.Amplitude(1100), 0.7071, 0.005);
  EXPECT_LT(Db(up.Amplitude(900) / up.Amplitude(1100)), -55);
  EXPECT_LT(Db(up.Amplitude(1000) / up.Amplitude(1100)), -55);
  EXPECT_NEAR(down.Amplitude(900), 0.7071, 0.005);
  EXPECT_LT(Db(down.Amplitude(1100) / down.Amplitude(900)), -55);

  const auto [upNeg, downNeg] = Shift(-100, 12);
  EXPECT_NEAR(upNeg.Amplitude(900), 0.7071, 0.005);
  EXPECT_LT(Db(upNeg.Amplitude(1100) / upNeg.Amplitude(900)), -55);
  EXPECT_NEAR(downNeg.Amplitude(1100), 0.7071, 0.005);
}

TEST(TevZelk32, SidebandOfUpDependsOnOrder) {
  // `up` carries the upper sideband for order 3 and the even orders from 6, the lower
  // one for orders 1, 2, 4 and the odd orders from 5.
  for (int order = 1; order <= tevZelkMaximumOrder; ++order) {
    const bool upper = order == 3 || (order >= 6 && order % 2 == 0);
    const auto [up, down] = Shift(100, order);
    const double hi = up.Amplitude(1100), lo = up.Amplitude(900);
    EXPECT_EQ(hi > lo, upper) << order << ": " << hi << " " << lo;
    EXPECT_EQ(down.Amplitude(1100) > down.Amplitude(900), !upper) << order;
  }
}

TEST(TevZelk32, OscillatorLevelIsRestoredFromTheRoundedState) {
  // One step whose rotated state has a squared level just under 1 - 1/128; the
  // rescale must start from the float-rounded sine and cosine.
  TevZelk32 z = Configured(-1000, 1, 0.1);
  // The squares of the values set here add up to 0.6677 + 0.3244, about 0.9922 and right at the
  // lower limit; those expected after the step add up to 0.5341 + 0.4659 = 1.
  z.sine = -0x1.a26222p-1f;
  z.cosine = 0x1.23a2bep-1f;
  z.ProcessSample(0);
  EXPECT_EQ(bits(z.sine), bits(-0x1.7632b2p-1f));
  EXPECT_EQ(bits(z.cosine), bits(0x1.5d74dcp-1f));
  // Inside the band the law runs untouched.
  z.ProcessSample(0);
  EXPECT_EQ(bits(z.sine), bits(-0x1.40c91ep-1f));
  EXPECT_EQ(bits(z.cosine), bits(0x1.8f0cb2p-1f));
}

TEST(TevZelk32, OscillatorLevelStaysPut) {
  // Without a level guard these speeds drift by about -0.8 dB (1000 Hz) and +0.3 dB
  // (1 Hz) in three minutes and exponentially further after that.
  std::vector<float> silence(44100), up(44100), down(44100);
  for (double speed : {1000.0, 1.0}) {
    TevZelk32 z = Configured(speed, 2, 0.1);
    for (int second = 0; second < 180; ++second) {
      // A whole second goes through ProcessBlock, so the guard is checked on the block path, which
      // the per-sample test above does not reach.
      z.ProcessBlock(silence.data(), up.data(), down.data(), 44100);
      const double level = std::hypot(z.sine, z.cosine);
      // level is the amplitude, not its square: the guard's 1 +- 1/128 on the square becomes about
      // 0.9961 to 1.0039 here, just within these bounds.
      ASSERT_TRUE(level > 0.996 && level < 1.004) << speed << " Hz after " << second << " s";
    }
  }
}

}  // namespace
}  // namespace vexa::modulation
