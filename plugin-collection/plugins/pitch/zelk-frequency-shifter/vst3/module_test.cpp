// The built ZelkFrequencyShifter module loaded with dlopen and driven through
// its VST 3 function tables, as a host drives it. Audio is judged by its
// spectrum: where the sidebands are and how loud.
#include "host/module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "host/block_runner.h"
#include "host/instance.h"

namespace {

using vexa::host::BlockRunner;
using vexa::host::Instance;
using vexa::host::Module;

constexpr int kBlock = 512;
constexpr double kH = 0.7071067690849304;  // the shifter's output level for a unit sine
const double kSidebandFloor = std::pow(10.0, -55.0 / 20);

std::shared_ptr<Module> zelkModule() {
  static std::shared_ptr<Module> m = [] {
    auto loaded = Module::Load(ZELK_BUNDLE);
    if (!loaded) ADD_FAILURE() << loaded.error().Text();
    return loaded ? *loaded : nullptr;
  }();
  return m;
}

// One instance of an edition, set up and processing at `rate`.
struct Session {
  std::unique_ptr<Instance> instance;
  std::unique_ptr<BlockRunner> runner;

  Session(int32_t classIndex, double rate) {
    auto m = zelkModule();
    if (!m) return;
    auto cls = m->FindClass(std::to_string(classIndex));
    if (!cls) ADD_FAILURE() << cls.error().Text();
    auto in = m->CreateInstance(*cls);
    if (!in) {
      ADD_FAILURE() << in.error().Text();
      return;
    }
    instance = std::move(*in);
    for (auto s : {instance->Initialize(), instance->SetupProcessing(rate, kBlock),
                   instance->SetActive(true), instance->SetProcessing(true)}) {
      if (!s) ADD_FAILURE() << s.error().Text();
    }
    runner = std::make_unique<BlockRunner>(*instance, kBlock, rate);
  }

  // Feeds a unit sine of `hz` to every input channel for `frames` samples and
  // returns output channel `ch`. `before` runs ahead of each block.
  template <class F>
  std::vector<float> Sine(double hz, double rate, int frames, int ch, F before) {
    std::vector<float> out;
    for (int64_t t = 0; static_cast<int>(out.size()) < frames; t += kBlock) {
      for (int32_t c = 0; c < runner->inputChannels(0); ++c) {
        auto in = runner->input(0, c);
        for (int i = 0; i < kBlock; ++i)
          in[i] = static_cast<float>(std::sin(2 * std::numbers::pi * hz * double(t + i) / rate));
      }
      before(t);
      EXPECT_EQ(runner->Process(kBlock), vexa::vst3::kResultOk);
      auto o = runner->output(0, ch);
      out.insert(out.end(), o.begin(), o.begin() + kBlock);
    }
    out.resize(frames);
    return out;
  }
  std::vector<float> Sine(double hz, double rate, int frames, int ch = 0) {
    return Sine(hz, rate, frames, ch, [](int64_t) {});
  }
};

// Amplitude of the component at `hz`, Hann-windowed over x[from, from + n).
double amplitude(const std::vector<float>& x, size_t from, size_t n, double hz, double rate) {
  double re = 0, im = 0, wsum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n));
    const double ph = 2 * std::numbers::pi * hz * double(i) / rate;
    re += w * x[from + i] * std::cos(ph);
    im -= w * x[from + i] * std::sin(ph);
    wsum += w;
  }
  return 2 * std::hypot(re, im) / wsum;
}

// The frequency of the strongest component within 1 Hz of `guess`.
double peak(const std::vector<float>& x, size_t from, size_t n, double guess, double rate) {
  double lo = guess - 1, hi = guess + 1;
  const double g = (std::sqrt(5.0) - 1) / 2;
  while (hi - lo > 1e-4) {
    const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    if (amplitude(x, from, n, a, rate) > amplitude(x, from, n, b, rate)) {
      hi = b;
    } else {
      lo = a;
    }
  }
  return (lo + hi) / 2;
}

double rms2(const std::vector<float>& x, size_t from, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += double(x[from + i]) * x[from + i];
  return s / double(n);
}

// One second of output after the transient.
constexpr size_t kSkip = 4096;

struct Sidebands {
  double wantedHz, wantedLevel, otherHz;
};

// The output holds the wanted sideband at its level and nothing else worth
// hearing: the other sideband and the input are at least 55 dB below it.
void expectShift(const std::vector<float>& out, double rate, const Sidebands& s) {
  const size_t n = static_cast<size_t>(rate);
  ASSERT_GE(out.size(), kSkip + n);
  EXPECT_NEAR(peak(out, kSkip, n, s.wantedHz, rate), s.wantedHz, 0.01);
  const double level = amplitude(out, kSkip, n, s.wantedHz, rate);
  EXPECT_NEAR(level, s.wantedLevel, 1e-3);
  EXPECT_LT(amplitude(out, kSkip, n, s.otherHz, rate), level * kSidebandFloor);
  EXPECT_LT(amplitude(out, kSkip, n, 1000, rate), level * kSidebandFloor);
  // Its power is the sine's: no other component carries energy.
  EXPECT_NEAR(rms2(out, kSkip, n), level * level / 2, level * level / 2 * 2e-3);
}

TEST(ZelkModule, FactoryAndClasses) {
  auto m = zelkModule();
  ASSERT_TRUE(m);
  auto info = m->GetFactoryInfo();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->vendor, "Tevlin Project");
  EXPECT_EQ(info->url, "https://www.tevlinproject.org");
  EXPECT_EQ(info->email, "");
  EXPECT_EQ(info->flags, 16);

  struct {
    const char *name, *cid;
    int32_t channels;
  } want[] = {
      {"Zelk Frequency Shifter Mono", "2AB2CA007CD24B629FFA1A1C0E118E0B", 1},
      {"Zelk Frequency Shifter Stereo", "CE57E38896EB4295A2D9D3EB8CDB4AB4", 2},
      {"Zelk Frequency Shifter (Retained Editor)", "94613AF75F0C499E83586C39469D951C", 1},
      {"Zelk Frequency Shifter (Host Panel)", "A5E7F5F8A38F47069294707FD26AFE42", 1},
  };
  auto classes = m->Classes();
  ASSERT_TRUE(classes.has_value());
  ASSERT_EQ(classes->size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const auto& c = (*classes)[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(c.name, want[i].name);
    EXPECT_EQ(vexa::host::ClassIDText(c.cid), want[i].cid);
    EXPECT_EQ(c.category, "Audio Module Class");
    EXPECT_EQ(c.cardinality, 0x7FFFFFFF);

    auto in = m->CreateInstance(c);
    ASSERT_TRUE(in.has_value()) << in.error().Text();
    ASSERT_TRUE((*in)->Initialize().has_value());
    for (int32_t dir : {vexa::vst3::kInput, vexa::vst3::kOutput}) {
      auto buses = (*in)->Buses(vexa::vst3::kAudio, dir);
      ASSERT_EQ(buses.size(), 1u);
      EXPECT_EQ(buses[0].channelCount, want[i].channels);
      EXPECT_EQ(buses[0].name, dir == vexa::vst3::kInput ? "Input" : "Output");
      EXPECT_EQ(buses[0].busType, vexa::vst3::kMain);
      EXPECT_EQ(buses[0].flags, vexa::vst3::kDefaultActive);
      EXPECT_TRUE((*in)->Buses(vexa::vst3::kEvent, dir).empty());
    }
    auto params = (*in)->Parameters();
    ASSERT_GE(params.size(), 4u);
    const char* titles[] = {"Frequency", "Mix", "Coefficients", "Transition Bandwidth"};
    for (uint32_t p = 0; p < 4; ++p) {
      EXPECT_EQ(params[p].id, p);
      EXPECT_EQ(params[p].title, titles[p]);
    }
    EXPECT_EQ((*in)->ValueText(0, params[0].defaultValue).value_or(""), "100 Hz");
    auto lists = (*in)->ProgramLists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].name, "Zelk Frequency Shifter");
    EXPECT_EQ(lists[0].programs, std::vector<std::string>{"Default"});
  }
}

TEST(ZelkModule, DefaultShiftsUpBy100Hz) {
  Session s(0, 44100);
  ASSERT_TRUE(s.runner);
  expectShift(s.Sine(1000, 44100, kSkip + 44100), 44100, {1100, kH, 900});
}

TEST(ZelkModule, MixSelectsSidebands) {
  struct {
    double mix;  // normalized
    Sidebands s;
  } cases[] = {
      {0, {900, kH, 1100}},  // -100 %: the lower sideband alone
      {1, {1100, kH, 900}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mix);
    Session s(0, 44100);
    ASSERT_TRUE(s.runner);
    ASSERT_TRUE(s.instance->SetNormalized(1, c.mix).has_value());
    expectShift(s.Sine(1000, 44100, kSkip + 44100), 44100, c.s);
  }

  // 0 %: both sidebands, each at half the input's amplitude.
  Session s(0, 44100);
  ASSERT_TRUE(s.runner);
  ASSERT_TRUE(s.instance->SetNormalized(1, 0.5).has_value());
  auto out = s.Sine(1000, 44100, kSkip + 44100);
  for (double hz : {900, 1100})
    EXPECT_NEAR(amplitude(out, kSkip, 44100, hz, 44100), 0.5, 1e-3) << hz;
  EXPECT_LT(amplitude(out, kSkip, 44100, 1000, 44100), 0.5 * kSidebandFloor);
  EXPECT_NEAR(rms2(out, kSkip, 44100), 2 * 0.5 * 0.5 / 2, 1e-3);
}

// The oscillator steps against 44100 Hz, so the shift scales with the rate.
TEST(ZelkModule, ShiftScalesWithSampleRate) {
  Session s(0, 48000);
  ASSERT_TRUE(s.runner);
  const double shift = 100.0 * 48000 / 44100;  // 108.84 Hz
  expectShift(s.Sine(1000, 48000, kSkip + 48000), 48000, {1000 + shift, kH, 1000 - shift});
}

// A change the host sends inside a process call takes effect from its offset
// on, and the controller reports the new value.
TEST(ZelkModule, ProcessParameterChangeIsApplied) {
  Session s(1, 44100);
  ASSERT_TRUE(s.runner);
  auto to200 = s.instance->ParseValue(0, "200 Hz");
  ASSERT_TRUE(to200.has_value());
  constexpr int kChangeAt = 2 * kBlock + 100;
  auto out = s.Sine(1000, 44100, kChangeAt + kSkip + 44100, 1, [&](int64_t t) {
    if (t == 2 * kBlock) s.runner->inputChanges().Add(0, 100, *to200);
  });
  EXPECT_EQ(s.instance->Normalized(0), *to200);
  // Before the change: 1100 Hz.
  EXPECT_NEAR(amplitude(out, 0, kChangeAt, 1100, 44100), kH, 0.05);
  expectShift(std::vector<float>(out.begin() + kChangeAt, out.end()), 44100, {1200, kH, 800});
}

// The host can hand a stereo edition fewer channels than its buses have: the
// frame then maps no input, and both outputs are silenced rather than left as
// they were.
TEST(ZelkModule, StereoWithOneInputChannel) {
  Session s(1, 44100);
  ASSERT_TRUE(s.runner);
  s.runner->data().inputs[0].numChannels = 1;
  for (int c = 0; c < 2; ++c) {
    auto o = s.runner->output(0, c);
    std::fill(o.begin(), o.end(), 0.25f);
  }
  auto in = s.runner->input(0, 0);
  std::fill(in.begin(), in.end(), 0.5f);
  ASSERT_EQ(s.runner->Process(kBlock), vexa::vst3::kResultOk);
  for (int c = 0; c < 2; ++c)
    for (float v : s.runner->output(0, c)) ASSERT_EQ(v, 0.0f) << "output " << c;
}

// Both channels of the stereo edition are shifted, each from its own input.
TEST(ZelkModule, StereoShiftsBothChannels) {
  Session s(1, 44100);
  ASSERT_TRUE(s.runner);
  std::vector<float> out[2];
  for (int64_t t = 0; out[0].size() < kSkip + 44100; t += kBlock) {
    for (int c = 0; c < 2; ++c) {
      auto in = s.runner->input(0, c);
      for (int i = 0; i < kBlock; ++i)
        in[i] = static_cast<float>(
            (c == 0 ? 1.0 : 0.5) *
            std::sin(2 * std::numbers::pi * (c == 0 ? 1000 : 3000) * double(t + i) / 44100));
    }
    ASSERT_EQ(s.runner->Process(kBlock), vexa::vst3::kResultOk);
    for (int c = 0; c < 2; ++c) {
      auto o = s.runner->output(0, c);
      out[c].insert(out[c].end(), o.begin(), o.begin() + kBlock);
    }
  }
  expectShift(out[0], 44100, {1100, kH, 900});
  EXPECT_NEAR(amplitude(out[1], kSkip, 44100, 3100, 44100), 0.5 * kH, 1e-3);
  EXPECT_LT(amplitude(out[1], kSkip, 44100, 1100, 44100), 1e-4);
}

}  // namespace
