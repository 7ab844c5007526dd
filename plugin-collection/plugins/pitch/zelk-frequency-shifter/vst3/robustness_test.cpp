// What a careless or hostile host can do to the shifter through the loaded
// module: broken audio, reactivation, absurd setups and malformed process
// calls. Each call sequence gets its documented answer, and no output sample
// is ever an infinity, a NaN or anything but what the shifter computes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "host/block_runner.h"
#include "host/instance.h"
#include "host/module.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/processor.h"

namespace {

using vexa::host::BlockRunner;
using vexa::host::Instance;
using vexa::host::Module;
using namespace vexa::vst3;

constexpr int kMono = 0, kStereo = 1;
constexpr double kRate = 48000;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::shared_ptr<Module> zelkModule() {
  static std::shared_ptr<Module> m = [] {
    auto loaded = Module::Load(ZELK_BUNDLE);
    if (!loaded) ADD_FAILURE() << loaded.error().Text();
    return loaded ? *loaded : nullptr;
  }();
  return m;
}

// An initialized instance of an edition, with the given normalized parameter
// values set before anything else.
std::unique_ptr<Instance> Make(int edition, std::vector<std::pair<uint32_t, double>> values = {}) {
  auto m = zelkModule();
  if (!m) return nullptr;
  auto cls = m->FindClass(std::to_string(edition));
  if (!cls) return nullptr;
  auto in = m->CreateInstance(*cls);
  if (!in || !(*in)->Initialize()) return nullptr;
  for (auto [id, v] : values) EXPECT_TRUE((*in)->SetNormalized(id, v));
  return std::move(*in);
}

// The host's start: setupProcessing (realtime, 32-bit), setActive, setProcessing.
bool Start(Instance& in, int32_t maxBlock = 512) {
  return in.SetupProcessing(kRate, maxBlock) && in.SetActive(true) && in.SetProcessing(true);
}

// Input sample t of channel c.
using Signal = std::function<float(int c, int64_t t)>;

float sine(int c, int64_t t) {
  return static_cast<float>(0.9 * std::sin(2 * std::numbers::pi * 440 * double(t) / kRate + c));
}

// Feeds `blocks` blocks of `frames` frames of `signal` (from sample `from` on)
// and returns every output sample, channel after channel within each block.
std::vector<float> Feed(BlockRunner& run, int blocks, int frames, const Signal& signal,
                        int64_t from = 0) {
  std::vector<float> out;
  for (int b = 0; b < blocks; ++b) {
    const int64_t t0 = from + int64_t{b} * frames;
    for (int c = 0; c < run.inputChannels(0); ++c) {
      auto x = run.input(0, c);
      for (int i = 0; i < frames; ++i) x[i] = signal(c, t0 + i);
    }
    EXPECT_EQ(run.Process(frames), kResultOk);
    for (int c = 0; c < run.outputChannels(0); ++c) {
      auto y = run.output(0, c);
      out.insert(out.end(), y.begin(), y.begin() + frames);
    }
  }
  return out;
}

bool allFinite(const std::vector<float>& x) {
  for (float v : x) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Equal bit for bit (NaNs included).
bool same(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// One non-finite input sample is processed as 0: the output is bit for bit a
// clean run's with 0 in its place, for the bad block and the 399 after it.
TEST(ZelkRobustness, ANonFiniteInputSampleIsProcessedAsSilence) {
  struct Case {
    int edition;
    double mix;  // normalized
    float bad;
  } cases[] = {
      {kMono, 1.0, kNaN},   {kMono, 0.5, kInf},    {kMono, 0.0, -kInf},
      {kStereo, 1.0, kNaN}, {kStereo, 0.25, kInf}, {kStereo, 0.5, -kInf},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message()
                 << "edition " << k.edition << " mix " << k.mix << " bad " << k.bad);
    auto poisoned = Make(k.edition, {{zelk::kMix, k.mix}});
    auto clean = Make(k.edition, {{zelk::kMix, k.mix}});
    ASSERT_TRUE(poisoned && clean && Start(*poisoned) && Start(*clean));
    BlockRunner a(*poisoned, 256, kRate), b(*clean, 256, kRate);
    auto withBad = [&](float at10) {
      return [at10](int c, int64_t t) { return c == 0 && t == 10 ? at10 : sine(c, t); };
    };
    std::vector<float> got = Feed(a, 400, 256, withBad(k.bad));
    std::vector<float> want = Feed(b, 400, 256, withBad(0.0f));
    EXPECT_TRUE(allFinite(got));
    EXPECT_TRUE(same(got, want));
  }
}

// Input so large that the filters leave the float range: that output is
// silenced and the channel starts again from silence, exactly as a new
// instance does.
TEST(ZelkRobustness, AnOverflowingInputIsSilencedAndForgotten) {
  for (int edition : {kMono, kStereo}) {
    SCOPED_TRACE(edition);
    auto hit = Make(edition);
    auto fresh = Make(edition);
    ASSERT_TRUE(hit && fresh && Start(*hit) && Start(*fresh));
    BlockRunner a(*hit, 512, kRate), b(*fresh, 512, kRate);
    const float big = std::numeric_limits<float>::max();
    // Pairs of the largest float, alternating in sign: the allpass sections
    // overflow within a few samples.
    std::vector<float> loud =
        Feed(a, 1, 512, [big](int, int64_t t) { return (t / 2) % 2 ? big : -big; });
    EXPECT_TRUE(allFinite(loud));
    std::vector<float> after = Feed(a, 20, 512, sine, 512);
    std::vector<float> want = Feed(b, 20, 512, sine, 512);
    EXPECT_TRUE(allFinite(after));
    EXPECT_TRUE(same(after, want));
  }
}

// Mono, 20 blocks of a 0.9 sine, processing and activation off and on again,
// then silence in: exactly 0 out. From then on the reactivated instance sounds
// exactly as a new one with the same settings.
TEST(ZelkRobustness, ReactivationStartsFromSilenceAsANewInstanceDoes) {
  const std::vector<std::pair<uint32_t, double>> settings = {
      {zelk::kFrequency, 0.7}, {zelk::kMix, 0.3}, {zelk::kCoefficients, 0.5}};
  for (int edition : {kMono, kStereo}) {
    SCOPED_TRACE(edition);
    auto again = Make(edition, settings);
    auto fresh = Make(edition, settings);
    ASSERT_TRUE(again && fresh && Start(*again) && Start(*fresh));
    BlockRunner a(*again, 512, kRate), b(*fresh, 512, kRate);
    Feed(a, 20, 512, sine);
    ASSERT_TRUE(again->SetProcessing(false) && again->SetActive(false));
    ASSERT_TRUE(again->SetActive(true) && again->SetProcessing(true));

    std::vector<float> quiet = Feed(a, 4, 512, [](int, int64_t) { return 0.0f; });
    EXPECT_TRUE(same(quiet, std::vector<float>(quiet.size(), 0.0f)));
    Feed(b, 4, 512, [](int, int64_t) { return 0.0f; });
    EXPECT_TRUE(same(Feed(a, 20, 512, sine), Feed(b, 20, 512, sine)));
  }
}

// Block sizes no host uses, and rates that are no rates, are refused before
// anything is allocated; the previous setup keeps working unchanged.
TEST(ZelkRobustness, AbsurdSetupsAreRefusedAndTheOldOneStays) {
  auto in = Make(kStereo);
  auto ref = Make(kStereo);
  ASSERT_TRUE(in && ref && Start(*in) && Start(*ref));
  IAudioProcessor* ap = in->processor();
  struct Case {
    int32_t maxBlock;
    double rate;
    tresult want;
  } cases[] = {
      {std::numeric_limits<int32_t>::max(), kRate, kResultFalse},
      {100000000, kRate, kResultFalse},
      {(1 << 22) + 1, kRate, kResultFalse},
      {512, std::numeric_limits<double>::quiet_NaN(), kResultFalse},
      {512, std::numeric_limits<double>::infinity(), kResultFalse},
      {512, 0, kResultFalse},
      {512, -48000, kResultFalse},
  };
  for (const Case& k : cases) {
    ProcessSetup setup{kRealtime, kSample32, k.maxBlock, k.rate};
    EXPECT_EQ(ap->vtbl->setupProcessing(ap, &setup), k.want) << k.maxBlock << " " << k.rate;
  }
  BlockRunner a(*in, 512, kRate), b(*ref, 512, kRate);
  std::vector<float> got = Feed(a, 10, 512, sine);
  EXPECT_TRUE(same(got, Feed(b, 10, 512, sine)));

  // The largest size a host may ask for is still accepted.
  ASSERT_TRUE(in->SetProcessing(false) && in->SetActive(false));
  ProcessSetup large{kOffline, kSample32, 1 << 22, 96000};
  EXPECT_EQ(ap->vtbl->setupProcessing(ap, &large), kResultOk);
}

// A block longer than the setup's maximum (a host's error) is processed in
// pieces of that maximum: the output is the same as with a setup that allowed it.
TEST(ZelkRobustness, ABlockLongerThanTheSetupIsStillProcessedExactly) {
  auto small = Make(kStereo);
  auto large = Make(kStereo);
  ASSERT_TRUE(small && large && Start(*small, 64) && Start(*large, 2048));
  BlockRunner a(*small, 2048, kRate), b(*large, 2048, kRate);
  std::vector<float> got = Feed(a, 3, 2048, sine);
  EXPECT_TRUE(allFinite(got));
  EXPECT_TRUE(same(got, Feed(b, 3, 2048, sine)));
}

// Process calls with missing, aliased or mismatched buffers: the answer is
// kResultOk, nothing outside the mapped buffers is written, and what is
// written is finite.
TEST(ZelkRobustness, MalformedProcessCallsAreSafe) {
  auto in = Make(kStereo);
  ASSERT_TRUE(in && Start(*in, 64));
  BlockRunner run(*in, 64, kRate);
  for (int c = 0; c < 2; ++c) {
    auto x = run.input(0, c);
    for (int i = 0; i < 64; ++i) x[i] = sine(c, i);
  }
  IAudioProcessor* ap = in->processor();
  const ProcessData base = run.data();
  float* outs[2] = {run.output(0, 0).data(), run.output(0, 1).data()};
  float* ins[2] = {run.input(0, 0).data(), run.input(0, 1).data()};
  float* oneNull[2] = {outs[0], nullptr};
  float* sameTwice[2] = {outs[0], outs[0]};

  struct Case {
    const char* what;
    std::function<void(ProcessData&, AudioBusBuffers&, AudioBusBuffers&)> spoil;
    bool untouched;  // the outputs keep what they held
  } cases[] = {
      {"negative sample count", [](ProcessData& d, auto&, auto&) { d.numSamples = -64; }, true},
      {"no output array", [](ProcessData& d, auto&, auto&) { d.outputs = nullptr; }, true},
      {"no output channel array",
       [](ProcessData&, auto&, AudioBusBuffers& o) { o.channelBuffers32 = nullptr; }, true},
      {"a null output channel",
       [&](ProcessData&, auto&, AudioBusBuffers& o) { o.channelBuffers32 = oneNull; }, true},
      {"wrong output channel count",
       [](ProcessData&, auto&, AudioBusBuffers& o) { o.numChannels = 5; }, true},
      {"no output buses", [](ProcessData& d, auto&, auto&) { d.numOutputs = 0; }, true},
      {"no input array", [](ProcessData& d, auto&, auto&) { d.inputs = nullptr; }, false},
      {"wrong input channel count",
       [](ProcessData&, AudioBusBuffers& i, auto&) { i.numChannels = 1; }, false},
      {"in place", [&](ProcessData&, AudioBusBuffers& i, auto&) { i.channelBuffers32 = outs; },
       false},
      {"one output twice",
       [&](ProcessData&, auto&, AudioBusBuffers& o) { o.channelBuffers32 = sameTwice; }, false},
      {"outputs are the inputs",
       [&](ProcessData&, auto&, AudioBusBuffers& o) { o.channelBuffers32 = ins; }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (int c = 0; c < 2; ++c) std::fill_n(outs[c], 64, 7.0f);
    ProcessData d = base;
    AudioBusBuffers i = base.inputs[0], o = base.outputs[0];
    d.inputs = &i;
    d.outputs = &o;
    d.numSamples = 64;
    k.spoil(d, i, o);
    EXPECT_EQ(ap->vtbl->process(ap, &d), kResultOk);
    for (int c = 0; c < 2; ++c) {
      for (int s = 0; s < 64; ++s) {
        if (k.untouched) {
          ASSERT_EQ(outs[c][s], 7.0f) << c << " " << s;
        } else {
          ASSERT_TRUE(std::isfinite(outs[c][s])) << c << " " << s;
        }
      }
    }
    for (int c = 0; c < 2; ++c) {
      for (int s = 0; s < 64; ++s) ins[c][s] = sine(c, s);
    }
  }
}

// Non-finite parameter values from the host are ignored; the output stays finite.
TEST(ZelkRobustness, NonFiniteAutomationIsIgnored) {
  auto in = Make(kMono);
  ASSERT_TRUE(in && Start(*in, 64));
  BlockRunner run(*in, 64, kRate);
  const double before[4] = {in->Normalized(0), in->Normalized(1), in->Normalized(2),
                            in->Normalized(3)};
  for (uint32_t id = 0; id < 4; ++id) {
    run.inputChanges().Add(id, 3, std::numeric_limits<double>::quiet_NaN());
    run.inputChanges().Add(id, 9, std::numeric_limits<double>::infinity());
    run.inputChanges().Add(id, 20, -std::numeric_limits<double>::infinity());
  }
  run.inputChanges().Add(zelk::kProgram, 5, std::numeric_limits<double>::quiet_NaN());
  std::vector<float> out = Feed(run, 4, 64, sine);
  EXPECT_TRUE(allFinite(out));
  for (uint32_t id = 0; id < 4; ++id) EXPECT_EQ(in->Normalized(id), before[id]) << id;
}

// Calls out of order: process before any setup, and after terminate.
TEST(ZelkRobustness, ProcessBeforeSetupAndAfterTerminate) {
  auto in = Make(kStereo);
  ASSERT_TRUE(in && in->SetActive(true) && in->SetProcessing(true));
  BlockRunner run(*in, 64, kRate);
  std::fill_n(run.output(0, 0).begin(), 64, 7.0f);
  std::vector<float> before = Feed(run, 2, 64, sine);
  EXPECT_EQ(run.output(0, 0)[0], 7.0f) << "no buffers are mapped before a setup";

  ASSERT_TRUE(in->SetProcessing(false) && in->SetActive(false));
  ASSERT_TRUE(Start(*in, 64));
  ASSERT_TRUE(in->SetProcessing(false) && in->SetActive(false) && in->Terminate());
  ASSERT_TRUE(in->SetActive(true) && in->SetProcessing(true));
  EXPECT_TRUE(allFinite(Feed(run, 4, 64, sine)));
}

}  // namespace
