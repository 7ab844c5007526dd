// The block paths must reproduce ProcessSample bit for bit, with every kernel set the
// processor supports, for every order, across block boundaries and reconfiguration.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "dsp/modulation/tev_zelk.h"
#include "dsp/modulation/tev_zelk_kernels.h"

namespace vexa::modulation {
namespace kernels {
// GoogleTest finds this through the namespace of Set and prints the name in place of raw bytes.
void PrintTo(const Set& set, std::ostream* os) {
  *os << set.name;
}
}  // namespace kernels
namespace {

// Comparing bit patterns tells -0 from +0, which == would not, and lets identical NaNs match.
uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

::testing::AssertionResult SameState(const TevZelk32& a, const TevZelk32& b) {
  if (std::memcmp(a.coefficients, b.coefficients, sizeof a.coefficients) != 0 ||
      a.order != b.order || a.transition != b.transition || a.speed != b.speed ||
      bits(a.stepSine) != bits(b.stepSine) || bits(a.stepCosine) != bits(b.stepCosine)) {
    return ::testing::AssertionFailure() << "configuration differs";
  }
  // memcmp is exact here because the history holds nothing but float arrays.
  if (std::memcmp(a.history, b.history, sizeof a.history) != 0) {
    return ::testing::AssertionFailure() << "history differs";
  }
  if (bits(a.sine) != bits(b.sine) || bits(a.cosine) != bits(b.cosine) ||
      bits(a.previous) != bits(b.previous) || a.phase != b.phase) {
    return ::testing::AssertionFailure() << "oscillator, previous or phase differs";
  }
  return ::testing::AssertionSuccess();
}

// Audio-like values with an occasional extreme one (tiny, huge, subnormal, signed zero).
float RandomSample(std::mt19937& rng) {
  std::uniform_real_distribution<float> uni(-1, 1);
  // Four of the 64 outcomes are special, so about one sample in 16 is an extreme value.
  switch (rng() % 64) {
    case 0:
      return uni(rng) * 1e-30f;
    case 1:
      return uni(rng) * 1e15f;
    case 2:
      return 1e-41f;
    case 3:
      return -0.0f;
    default:
      return uni(rng);
  }
}

// One channel held twice: ref is driven by ProcessSample and blk by the block code under test.
// Both get the same settings, so any difference comes from the block path.
struct Channel {
  TevZelk32 ref{}, blk{};
  std::vector<float> in, refUp, refDown, up, down;

  // Already advances ref by n samples, so each call must be followed by one block run of the same
  // n on blk before Check, or the states drift apart.
  void Prepare(std::mt19937& rng, int n) {
    in.resize(static_cast<size_t>(n));
    for (float& x : in) x = RandomSample(rng);
    refUp.assign(in.size(), 0);
    refDown.assign(in.size(), 0);
    // Filled with 7 so that a sample the kernel fails to write is noticed.
    up.assign(in.size(), 7);
    down.assign(in.size(), 7);
    for (int i = 0; i < n; ++i) std::tie(refUp[i], refDown[i]) = ref.ProcessSample(in[i]);
  }
  ::testing::AssertionResult Check() const {
    // Samples come first, since the index of the first wrong one says more than a state mismatch.
    for (size_t i = 0; i < in.size(); ++i) {
      if (bits(up[i]) != bits(refUp[i]) || bits(down[i]) != bits(refDown[i])) {
        return ::testing::AssertionFailure()
               << "sample " << i << " of " << in.size() << ": " << up[i] << "/" << down[i]
               << " want " << refUp[i] << "/" << refDown[i];
      }
    }
    return SameState(ref, blk);
  }
  void Configure(double speed, int order, double transition) {
    ASSERT_TRUE(ref.Configure(speed, order, transition).has_value());
    ASSERT_TRUE(blk.Configure(speed, order, transition).has_value());
  }
};

// Block lengths: short ones take the per-sample path, odd ones leave a tail, long
// ones cross the kernel's internal chunks.
int RandomLength(std::mt19937& rng) {
  // 7 and 8 lie on either side of the shortest length handed to a kernel.
  static const int kLengths[] = {0, 1, 2, 3, 7, 8, 9, 10, 31, 64, 127, 256, 257, 600, 1031};
  return kLengths[rng() % std::size(kLengths)];
}

// Reconfigures both copies of a channel now and then: speed, transition or order.
void MaybeReconfigure(std::mt19937& rng, Channel& c, int& order) {
  // Half the draws change nothing, so state also carries over between blocks with the same
  // settings.
  switch (rng() % 8) {
    case 0:
      c.Configure(std::uniform_real_distribution<double>(-3000, 3000)(rng), order,
                  c.ref.transition);
      break;
    case 1:
      c.Configure(c.ref.speed, order, std::uniform_real_distribution<double>(0.01, 0.2)(rng));
      break;
    case 2:
      // May draw the current order again, in which case history is kept; otherwise Configure
      // clears it.
      order = 1 + static_cast<int>(rng() % tevZelkMaximumOrder);
      c.Configure(c.ref.speed, order, c.ref.transition);
      break;
    case 3:
      c.ref.Reset();
      c.blk.Reset();
      break;
    default:
      break;
  }
}

// Covers each starting order from 1 to 32, with speeds from 37.5 to 1200. Changes begin after
// block 4, so the first five blocks run at the starting order.
void RunMono(const kernels::Set& set, unsigned seed) {
  std::mt19937 rng(seed);
  for (int start = 1; start <= tevZelkMaximumOrder; ++start) {
    Channel c;
    int order = start;
    c.Configure(37.5 * start, order, 0.1);
    for (int block = 0; block < 12; ++block) {
      const int n = RandomLength(rng);
      c.Prepare(rng, n);
      kernels::MonoBlock(set, c.blk, c.in.data(), c.up.data(), c.down.data(), n);
      ASSERT_TRUE(c.Check()) << "order " << order << " block " << block;
      if (block >= 4) MaybeReconfigure(rng, c, order);  // the first blocks keep `start`
    }
  }
}

void RunStereo(const kernels::Set& set, unsigned seed) {
  std::mt19937 rng(seed);
  for (int start = 1; start <= tevZelkMaximumOrder; ++start) {
    Channel l, r;
    int orderL = start, orderR = start;
    // Same order, otherwise different: speed, transition, and phase (the right channel
    // runs one sample ahead).
    l.Configure(100, start, 0.1);
    r.Configure(-611.25, start, 0.03);
    // A single sample flips the right channel's phase, so the joint kernel meets channels that
    // start on different history banks.
    r.Prepare(rng, 1);
    kernels::MonoBlock(set, r.blk, r.in.data(), r.up.data(), r.down.data(), 1);
    for (int block = 0; block < 12; ++block) {
      const int n = RandomLength(rng);
      l.Prepare(rng, n);
      r.Prepare(rng, n);
      kernels::StereoBlock(set, l.blk, r.blk, l.in.data(), r.in.data(), l.up.data(), l.down.data(),
                           r.up.data(), r.down.data(), n);
      ASSERT_TRUE(l.Check()) << "left, orders " << orderL << "/" << orderR << " block " << block;
      ASSERT_TRUE(r.Check()) << "right, orders " << orderL << "/" << orderR << " block " << block;
      // The channels change independently, so their orders can part and later blocks then also
      // cover the fallback to two mono runs.
      if (block >= 4) {
        MaybeReconfigure(rng, l, orderL);
        MaybeReconfigure(rng, r, orderR);
      }
    }
  }
}

class BlockIdentity : public ::testing::TestWithParam<kernels::Set> {};

TEST_P(BlockIdentity, MonoMatchesTheReference) {
  RunMono(GetParam(), 1);
}

TEST_P(BlockIdentity, StereoMatchesTheReference) {
  RunStereo(GetParam(), 2);
}

// Hosts often run their audio thread with flush-to-zero and denormals-are-zero set.
TEST_P(BlockIdentity, MatchesUnderFlushToZero) {
  // The old control word is saved before the constructor body changes it and restored by the
  // destructor, so the mode cannot leak into later tests.
  struct Mode {
    const unsigned saved = _mm_getcsr();
    Mode() { _mm_setcsr(saved | _MM_FLUSH_ZERO_ON | 0x0040 /* denormals are zero */); }
    ~Mode() { _mm_setcsr(saved); }
  } mode;
  RunMono(GetParam(), 11);
  RunStereo(GetParam(), 12);
}

TEST_P(BlockIdentity, InPlace) {
  const kernels::Set& set = GetParam();
  std::mt19937 rng(3);
  for (int order : {1, 12, 31}) {
    Channel l, r;
    l.Configure(100, order, 0.1);
    r.Configure(100, order, 0.1);
    // An odd length leaves one sample for the per-sample tail, so in-place use is tested there
    // too.
    const int n = 301;
    l.Prepare(rng, n);
    r.Prepare(rng, n);
    // Output written over the input: `up` of the left channel, `down` of the right.
    l.up = l.in;
    r.down = r.in;
    kernels::StereoBlock(set, l.blk, r.blk, l.up.data(), r.down.data(), l.up.data(), l.down.data(),
                         r.up.data(), r.down.data(), n);
    EXPECT_TRUE(l.Check()) << order;
    EXPECT_TRUE(r.Check()) << order;
    // Continues from the state the stereo run left behind, this time with the input lying in down.
    l.Prepare(rng, n);
    l.down = l.in;
    kernels::MonoBlock(set, l.blk, l.down.data(), l.up.data(), l.down.data(), n);
    EXPECT_TRUE(l.Check()) << order;
  }
}

TEST_P(BlockIdentity, OscillatorLevelGuard) {
  const kernels::Set& set = GetParam();
  std::mt19937 rng(5);
  Channel l, r;
  l.Configure(1000, 6, 0.1);
  r.Configure(-1000, 6, 0.1);
  // Left starts far off level (the guard acts on its first sample), right drifts out of
  // range on its own within these 200000 samples.
  l.ref.sine = l.blk.sine = 0.6f;
  l.ref.cosine = l.blk.cosine = -0.9f;
  for (int block = 0; block < 400; ++block) {
    l.Prepare(rng, 500);
    r.Prepare(rng, 500);
    kernels::StereoBlock(set, l.blk, r.blk, l.in.data(), r.in.data(), l.up.data(), l.down.data(),
                         r.up.data(), r.down.data(), 500);
    ASSERT_TRUE(l.Check()) << block;
    ASSERT_TRUE(r.Check()) << block;
  }
  // A squared level within 1/128 of 1 means a level within about 0.0039, hence the bound of 0.004.
  EXPECT_LT(std::fabs(std::hypot(r.ref.sine, r.ref.cosine) - 1), 0.004);
  // The new order clears the history, but the speed is unchanged, so the oscillator runs on into
  // the mono part.
  l.Configure(1000, 7, 0.1);
  for (int block = 0; block < 400; ++block) {
    l.Prepare(rng, 500);
    kernels::MonoBlock(set, l.blk, l.in.data(), l.up.data(), l.down.data(), 500);
    ASSERT_TRUE(l.Check()) << block;
  }
}

// One instance per supported set, named after it, so the avx variants exist only where the
// processor has avx.
INSTANTIATE_TEST_SUITE_P(Kernels, BlockIdentity,
                         ::testing::ValuesIn(kernels::Supported().begin(),
                                             kernels::Supported().end()),
                         [](const auto& info) { return std::string(info.param.name); });

// Goes through the public entry points, which choose the set themselves, where the tests above
// pass one in.
TEST(ProcessBlock, UsesTheFastestSetAndMatchesTheReference) {
  EXPECT_STREQ(kernels::Active().name, kernels::Supported().back().name);
  std::mt19937 rng(4);
  Channel l, r;
  l.Configure(100, 12, 0.1);
  r.Configure(100, 12, 0.1);
  l.Prepare(rng, 512);
  r.Prepare(rng, 512);
  ProcessBlockStereo(l.blk, r.blk, l.in.data(), r.in.data(), l.up.data(), l.down.data(),
                     r.up.data(), r.down.data(), 512);
  EXPECT_TRUE(l.Check());
  EXPECT_TRUE(r.Check());
  // 99 samples split into 98 for the kernel and 1 for the tail.
  l.Prepare(rng, 99);
  l.blk.ProcessBlock(l.in.data(), l.up.data(), l.down.data(), 99);
  EXPECT_TRUE(l.Check());
}

}  // namespace
}  // namespace vexa::modulation
