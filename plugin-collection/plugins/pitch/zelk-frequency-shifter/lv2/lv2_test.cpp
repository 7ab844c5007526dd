// The LV2 bundle as hosts meet it, through lilv (a real LV2 host library):
// what the editions declare, and the DSP binary instantiated, connected and
// run as jalv and Ardour do. For the same input and settings the output
// equals the VST 3 module's bit for bit, at several block sizes and in place;
// bad control values, block sizes, sample rates and call orders get a
// defined, finite answer; a state lilv saves restores the same sound.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "host/block_runner.h"
#include "host/instance.h"
#include "host/lv2/instance.h"
#include "host/lv2/world.h"
#include "host/module.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/processor.h"

namespace {

namespace lv2 = vexa::host::lv2;
using lv2::HostProfile;
using lv2::PortDesc;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const std::string kPrefix = ZELK_LV2_URI_PREFIX;
const char* const kEditions[] = {"mono", "stereo", "retained", "host-panel"};
const char* const kNames[] = {"Zelk Frequency Shifter Mono", "Zelk Frequency Shifter Stereo",
                              "Zelk Frequency Shifter (Retained Editor)",
                              "Zelk Frequency Shifter (Host Panel)"};
const char* const kSymbols[] = {"frequency", "mix", "coefficients", "transition_bandwidth"};

std::shared_ptr<lv2::World> world() {
  static std::shared_ptr<lv2::World> w = [] {
    auto loaded = lv2::World::Load(ZELK_LV2_BUNDLE);
    if (!loaded) ADD_FAILURE() << loaded.error().Text();
    return loaded ? *loaded : nullptr;
  }();
  return w;
}

std::shared_ptr<vexa::host::Module> vst3Module() {
  static std::shared_ptr<vexa::host::Module> m = [] {
    auto loaded = vexa::host::Module::Load(ZELK_BUNDLE);
    if (!loaded) ADD_FAILURE() << loaded.error().Text();
    return loaded ? *loaded : nullptr;
  }();
  return m;
}

int channelsOf(int edition) {
  return edition == 1 ? 2 : 1;
}

// Settings as plain values, by parameter ID.
using Settings = std::map<uint32_t, float>;

// Input sample t of channel c: two tones and a little noise, different per channel.
float input(int c, int64_t t, double rate) {
  const double x = double(t) / rate;
  uint32_t h = static_cast<uint32_t>(t * 2654435761u + c * 40503u);
  h ^= h >> 15;
  const double noise = (h % 20001) / 10000.0 - 1.0;
  return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * (997 + 300 * c) * x) +
                            0.25 * std::sin(2 * std::numbers::pi * 61 * x + c) + 0.05 * noise);
}

using Channels = std::vector<std::vector<float>>;

Channels makeInput(int channels, int64_t frames, double rate) {
  Channels in(channels, std::vector<float>(frames));
  for (int c = 0; c < channels; ++c) {
    for (int64_t t = 0; t < frames; ++t) in[c][t] = input(c, t, rate);
  }
  return in;
}

// The VST 3 module's output for the edition, settings and input, in blocks of
// `block` frames: values set as a host sets a plain value (its normalized
// value by the parameter's own law), before processing starts.
Channels vst3Render(int edition, const Settings& settings, const Channels& in, double rate,
                    int block) {
  auto m = vst3Module();
  if (!m) return {};
  auto cls = m->FindClass(std::to_string(edition));
  auto inst = cls ? m->CreateInstance(*cls) : std::unexpected(cls.error());
  if (!inst || !(*inst)->Initialize()) {
    ADD_FAILURE() << "no VST 3 instance";
    return {};
  }
  auto mirror = zelk::newProcessor(1);
  for (auto [id, plain] : settings)
    EXPECT_TRUE((*inst)->SetNormalized(id, mirror->controls[id]->Normalize(plain)));
  EXPECT_TRUE((*inst)->SetupProcessing(rate, block));
  EXPECT_TRUE((*inst)->SetActive(true));
  EXPECT_TRUE((*inst)->SetProcessing(true));
  vexa::host::BlockRunner run(**inst, block, rate);
  const auto frames = static_cast<int64_t>(in[0].size());
  Channels out(in.size(), std::vector<float>(frames));
  for (int64_t t = 0; t < frames; t += block) {
    const int n = static_cast<int>(std::min<int64_t>(block, frames - t));
    for (size_t c = 0; c < in.size(); ++c)
      std::copy_n(in[c].begin() + t, n, run.input(0, static_cast<int32_t>(c)).begin());
    EXPECT_EQ(run.Process(n), vexa::vst3::kResultOk);
    for (size_t c = 0; c < in.size(); ++c)
      std::copy_n(run.output(0, static_cast<int32_t>(c)).begin(), n, out[c].begin() + t);
  }
  return out;
}

std::unique_ptr<lv2::Instance> makeLV2(int edition, double rate, int block,
                                       HostProfile profile = HostProfile::Jalv) {
  auto w = world();
  if (!w) return nullptr;
  auto inst = lv2::Instance::Make(w, kPrefix + kEditions[edition],
                                  {.profile = profile, .sampleRate = rate, .blockLength = block});
  if (!inst) {
    ADD_FAILURE() << inst.error().Text();
    return nullptr;
  }
  return std::move(*inst);
}

void set(lv2::Instance& inst, const Settings& settings) {
  for (auto [id, plain] : settings) ASSERT_TRUE(inst.Set(kSymbols[id], plain));
}

// Runs frames [from, to) of `in` through an active instance in blocks of
// `block`, as a host does: audio ports connected to the block's buffers before
// every run; in place: each output on its input's buffer.
void lv2Run(lv2::Instance& inst, const Channels& in, Channels& out, int64_t from, int64_t to,
            int block, bool inPlace) {
  const size_t channels = in.size();
  std::vector<std::vector<float>> bufIn(channels, std::vector<float>(block)),
      bufOut(channels, std::vector<float>(block));
  std::vector<float*> ins(channels), outs(channels);
  for (int64_t t = from; t < to; t += block) {
    const int n = static_cast<int>(std::min<int64_t>(block, to - t));
    for (size_t c = 0; c < channels; ++c) {
      std::copy_n(in[c].begin() + t, n, bufIn[c].begin());
      ins[c] = bufIn[c].data();
      outs[c] = inPlace ? bufIn[c].data() : bufOut[c].data();
    }
    ASSERT_TRUE(inst.Process(ins, outs, static_cast<uint32_t>(n)));
    for (size_t c = 0; c < channels; ++c) std::copy_n(outs[c], n, out[c].begin() + t);
  }
}

Channels lv2Render(int edition, const Settings& settings, const Channels& in, double rate,
                   int block, bool inPlace = false, HostProfile profile = HostProfile::Jalv) {
  auto inst = makeLV2(edition, rate, block, profile);
  if (!inst) return {};
  set(*inst, settings);
  inst->Activate();
  Channels out(in.size(), std::vector<float>(in[0].size()));
  lv2Run(*inst, in, out, 0, static_cast<int64_t>(in[0].size()), block, inPlace);
  return out;
}

bool same(const Channels& a, const Channels& b) {
  if (a.size() != b.size() || a.empty()) return false;
  for (size_t c = 0; c < a.size(); ++c) {
    if (a[c].size() != b[c].size() ||
        std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(float)) != 0)
      return false;
  }
  return true;
}

bool allFinite(const Channels& x) {
  for (const auto& ch : x) {
    for (float v : ch) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

// The amplitude of the component at f Hz in x (Hann-windowed).
double amplitude(const std::vector<float>& x, size_t from, double f, double rate) {
  std::complex<double> sum = 0;
  double weights = 0;
  const size_t n = x.size() - from;
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n));
    sum += w * double(x[from + i]) * std::polar(1.0, -2 * std::numbers::pi * f * double(i) / rate);
    weights += w;
  }
  return 2 * std::abs(sum) / weights;
}

// ---- what the editions declare ----

TEST(ZelkLV2, EveryEditionIsFoundWithItsPortsAndUI) {
  auto w = world();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Plugins().size(), 4u);
  auto mirror = zelk::newProcessor(1);
  for (int e = 0; e < 4; ++e) {
    SCOPED_TRACE(kEditions[e]);
    auto d = w->Find(kPrefix + kEditions[e]);
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(d->name, kNames[e]);
    EXPECT_EQ(d->className, "http://lv2plug.in/ns/lv2core#PitchPlugin");
    EXPECT_EQ(d->author, "Tevlin Project");
    EXPECT_EQ(d->authorHomepage, "https://www.tevlinproject.org");
    // Every host can load it: nothing is required.
    EXPECT_TRUE(d->requiredFeatures.empty());
    EXPECT_NE(std::find(d->optionalFeatures.begin(), d->optionalFeatures.end(),
                        "http://lv2plug.in/ns/lv2core#hardRTCapable"),
              d->optionalFeatures.end());
    const int ch = channelsOf(e);
    ASSERT_EQ(d->ports.size(), 4u + 2u * ch);
    EXPECT_EQ(d->AudioInputs(), size_t(ch));
    EXPECT_EQ(d->AudioOutputs(), size_t(ch));
    // The controls: the parameters' plain ranges, defaults and units.
    struct Want {
      const char* name;
      float min, max, def;
      const char* unit;
      bool log;
    } want[] = {
        {"Frequency", 0.01f, 1000, 100, "http://lv2plug.in/ns/extensions/units#hz", true},
        {"Mix", -100, 100, 100, "http://lv2plug.in/ns/extensions/units#pc", false},
        {"Coefficients", 1, 32, 12, "", false},
        {"Transition Bandwidth", 1e-5f, 0.2f, 0.1f, "", false},
    };
    for (uint32_t i = 0; i < 4; ++i) {
      const PortDesc& p = d->ports[i];
      SCOPED_TRACE(p.symbol);
      EXPECT_EQ(p.index, i);
      EXPECT_EQ(p.symbol, kSymbols[i]);
      EXPECT_EQ(p.type, PortDesc::Type::Control);
      EXPECT_TRUE(p.input);
      EXPECT_EQ(p.name, want[i].name);
      EXPECT_EQ(p.minimum, want[i].min);
      EXPECT_EQ(p.maximum, want[i].max);
      EXPECT_EQ(p.defaultValue, want[i].def);
      EXPECT_EQ(p.unit, want[i].unit);
      EXPECT_EQ(p.logarithmic, want[i].log);
      EXPECT_FALSE(p.integer);
      // The default is the parameter's own, to single precision.
      const auto& prm = *mirror->controls[i];
      EXPECT_EQ(*p.defaultValue, static_cast<float>(prm.Denormalize(prm.DefaultValue)));
    }
    const std::vector<std::string> audio =
        ch == 1 ? std::vector<std::string>{"in", "out"}
                : std::vector<std::string>{"in_l", "in_r", "out_l", "out_r"};
    for (size_t i = 0; i < audio.size(); ++i) {
      const PortDesc& p = d->ports[4 + i];
      EXPECT_EQ(p.symbol, audio[i]);
      EXPECT_EQ(p.type, PortDesc::Type::Audio);
      EXPECT_EQ(p.input, i < audio.size() / 2);
    }
    // The three editions with an editor have an X11 UI in a binary of its own.
    if (e == 3) {
      EXPECT_TRUE(d->uis.empty());
    } else {
      ASSERT_EQ(d->uis.size(), 1u);
      EXPECT_EQ(d->uis[0].uri, kPrefix + kEditions[e] + "#ui");
      EXPECT_EQ(d->uis[0].classes,
                std::vector<std::string>{"http://lv2plug.in/ns/extensions/ui#X11UI"});
      EXPECT_NE(d->uis[0].binary, d->binary);
    }
  }
}

// ---- sound ----

// Each edition, at three rates: the 997 Hz tone comes out moved up by the
// shift (100 Hz at 44.1 kHz, scaled with the rate), the tone far below it and
// the other sideband at least 20 dB below (the Hilbert transformer's
// rejection at 1 kHz falls with the rate: about 50 dB at 48 kHz, 28 dB at 96).
TEST(ZelkLV2, EveryEditionShiftsAtEveryRate) {
  for (int e = 0; e < 4; ++e) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
      SCOPED_TRACE(testing::Message() << kEditions[e] << " at " << rate);
      const Channels in = makeInput(channelsOf(e), static_cast<int64_t>(rate / 2), rate);
      const Channels out = lv2Render(e, {}, in, rate, 512);
      ASSERT_TRUE(allFinite(out));
      const double shift = 100 * rate / 44100;
      const size_t settle = static_cast<size_t>(rate / 10);
      const double wanted = amplitude(out[0], settle, 997 + shift, rate);
      EXPECT_GT(wanted, 0.3);
      EXPECT_LT(amplitude(out[0], settle, 997, rate), wanted / 300);
      EXPECT_LT(amplitude(out[0], settle, 997 - shift, rate), wanted / 10);
    }
  }
}

struct Setting {
  const char* name;
  Settings values;
};

const Setting kSettings[] = {
    {"defaults", {}},
    {"mix -100", {{zelk::kMix, -100}}},
    {"mix +100", {{zelk::kMix, 100}}},
    {"coefficients 1", {{zelk::kCoefficients, 1}}},
    {"coefficients 32", {{zelk::kCoefficients, 32}}},
    {"frequency min", {{zelk::kFrequency, 0.01f}}},
    {"frequency max", {{zelk::kFrequency, 1000}}},
    {"mixed",
     {{zelk::kFrequency, 440},
      {zelk::kMix, -37.5f},
      {zelk::kCoefficients, 24},
      {zelk::kTransitionBandwidth, 0.02f}}},
};

// For one input and each setting the LV2 output is the VST 3 output, bit for
// bit, at 512 and 37 frames per block, apart and in place.
TEST(ZelkLV2, OutputEqualsTheVST3ModulesBitForBit) {
  constexpr double kRate = 48000;
  for (int e = 0; e < 4; ++e) {
    const Channels in = makeInput(channelsOf(e), 9000, kRate);
    for (const Setting& s : kSettings) {
      for (int block : {512, 37}) {
        SCOPED_TRACE(testing::Message() << kEditions[e] << ", " << s.name << ", block " << block);
        const Channels want = vst3Render(e, s.values, in, kRate, block);
        ASSERT_TRUE(allFinite(want));
        EXPECT_TRUE(same(lv2Render(e, s.values, in, kRate, block), want));
        EXPECT_TRUE(same(lv2Render(e, s.values, in, kRate, block, true), want)) << "in place";
      }
    }
  }
}

// Ardour's cycles: split at automation points into runs of 1 to 8192 frames
// that come with offset pointers, every audio port reconnected before each
// run, the inputs and outputs on one buffer each. The sound does not depend
// on where the cycles are cut.
TEST(ZelkLV2, SplitCyclesSoundAsWholeOnes) {
  constexpr double kRate = 44100;
  for (int e : {0, 1}) {
    SCOPED_TRACE(kEditions[e]);
    const Channels in = makeInput(channelsOf(e), 20000, kRate);
    const Settings s = {{zelk::kFrequency, 440}, {zelk::kMix, 0}};
    const Channels whole = lv2Render(e, s, in, kRate, 1024);
    auto inst = makeLV2(e, kRate, 1024, HostProfile::Ardour);
    ASSERT_TRUE(inst);
    set(*inst, s);
    inst->Activate();
    Channels io = in;  // one buffer per channel: input, then output
    std::vector<float*> ptrs(io.size());
    const uint32_t cuts[] = {1, 0, 37, 512, 2, 8192, 3, 999, 1024, 5000};
    int64_t t = 0;
    for (size_t k = 0; t < 20000; ++k) {
      const auto n = static_cast<uint32_t>(std::min<int64_t>(cuts[k % std::size(cuts)], 20000 - t));
      for (size_t c = 0; c < io.size(); ++c) ptrs[c] = io[c].data() + t;
      ASSERT_TRUE(inst->Process(ptrs, ptrs, n));
      t += n;
    }
    EXPECT_TRUE(same(io, whole));
  }
}

// ---- bad input ----

// NaN and infinite control values are ignored (the last value stays);
// values beyond the range act as the range's end. The DSP never sees either.
TEST(ZelkLV2, BadControlValuesAreIgnoredOrClamped) {
  constexpr double kRate = 48000;
  struct Case {
    uint32_t id;
    float bad;
    float actsAs;  // NaN: as if never set
  } cases[] = {
      {zelk::kFrequency, kNaN, kNaN},
      {zelk::kFrequency, kInf, kNaN},
      {zelk::kFrequency, -kInf, kNaN},
      {zelk::kFrequency, -5, 0.01f},
      {zelk::kFrequency, 1e9f, 1000},
      {zelk::kMix, 500, 100},
      {zelk::kMix, -1e30f, -100},
      {zelk::kMix, kNaN, kNaN},
      {zelk::kCoefficients, 0, 1},
      {zelk::kCoefficients, 1000, 32},
      {zelk::kCoefficients, kNaN, kNaN},
      {zelk::kTransitionBandwidth, 0, 1e-5f},
      {zelk::kTransitionBandwidth, 7, 0.2f},
      {zelk::kTransitionBandwidth, -kInf, kNaN},
  };
  for (int e : {0, 1}) {
    const Channels in = makeInput(channelsOf(e), 4096, kRate);
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << kEditions[e] << " " << kSymbols[k.id] << " = " << k.bad);
      // Set from the start, and set in the middle of a run of good values.
      Settings want;
      if (!std::isnan(k.actsAs)) want[k.id] = k.actsAs;
      const Channels got = lv2Render(e, {{k.id, k.bad}}, in, kRate, 256);
      ASSERT_TRUE(allFinite(got));
      EXPECT_TRUE(same(got, lv2Render(e, want, in, kRate, 256)));

      auto inst = makeLV2(e, kRate, 256);
      ASSERT_TRUE(inst);
      set(*inst, {{zelk::kFrequency, 250}});
      inst->Activate();
      Channels out(in.size(), std::vector<float>(4096));
      lv2Run(*inst, in, out, 0, 2048, 256, false);
      set(*inst, {{k.id, k.bad}});
      lv2Run(*inst, in, out, 2048, 4096, 256, false);
      ASSERT_TRUE(allFinite(out));
      Settings later = {{zelk::kFrequency, 250}};
      if (!std::isnan(k.actsAs)) later[k.id] = k.actsAs;
      auto ref = makeLV2(e, kRate, 256);
      ASSERT_TRUE(ref);
      set(*ref, {{zelk::kFrequency, 250}});
      ref->Activate();
      Channels refOut(in.size(), std::vector<float>(4096));
      lv2Run(*ref, in, refOut, 0, 2048, 256, false);
      set(*ref, later);
      lv2Run(*ref, in, refOut, 2048, 4096, 256, false);
      EXPECT_TRUE(same(out, refOut));
    }
  }
}

// Runs of 0 frames change nothing (a control change they carry still takes
// effect); runs of 1 frame sound as longer ones.
TEST(ZelkLV2, BlocksOfZeroAndOneFrame) {
  constexpr double kRate = 48000;
  for (int e : {0, 1}) {
    SCOPED_TRACE(kEditions[e]);
    const Channels in = makeInput(channelsOf(e), 3000, kRate);
    const Settings s = {{zelk::kFrequency, 30}, {zelk::kMix, -100}};
    const Channels want = lv2Render(e, s, in, kRate, 512);
    EXPECT_TRUE(same(lv2Render(e, s, in, kRate, 1), want));

    auto inst = makeLV2(e, kRate, 512);
    ASSERT_TRUE(inst);
    inst->Activate();
    // The settings arrive with an empty run.
    std::vector<float*> none(in.size(), nullptr);
    set(*inst, s);
    ASSERT_TRUE(inst->Process(none, none, 0));
    Channels out(in.size(), std::vector<float>(3000));
    for (int64_t t = 0; t < 3000; t += 300) {
      lv2Run(*inst, in, out, t, t + 300, 300, false);
      std::vector<float> scratch(4);
      std::vector<float*> p(in.size(), scratch.data());
      ASSERT_TRUE(inst->Process(p, p, 0));
    }
    EXPECT_TRUE(same(out, want));
  }
}

// Ports left unconnected: no crash, a missing input gives silence on the
// output, and a missing output or control port is passed over.
TEST(ZelkLV2, UnconnectedPortsArePassedOver) {
  for (int e : {0, 1}) {
    SCOPED_TRACE(kEditions[e]);
    const size_t ch = channelsOf(e);
    auto inst = makeLV2(e, 48000, 256);
    ASSERT_TRUE(inst);
    inst->Activate();
    std::vector<float> buf(256, 0.5f), out(256, 7.0f);
    std::vector<float*> ins(ch, buf.data()), outs(ch, out.data());
    ins[0] = nullptr;
    ASSERT_TRUE(inst->Process(ins, outs, 256));
    for (float v : out) ASSERT_EQ(v, 0.0f);
    std::vector<float*> noOut(ch, nullptr);
    ins[0] = buf.data();
    ASSERT_TRUE(inst->Process(ins, noOut, 256));
    // A control port disconnected keeps its last value.
    inst->Connect(0, nullptr);
    ASSERT_TRUE(inst->Process(ins, outs, 256));
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
  }
}

// Rates from 1 Hz to 768 kHz instantiate and process; a rate that is no
// positive number is refused with a line in the host's log.
TEST(ZelkLV2, AnyPositiveSampleRate) {
  for (double rate : {1.0, 768000.0}) {
    for (int e : {0, 1}) {
      SCOPED_TRACE(testing::Message() << kEditions[e] << " at " << rate);
      const Channels in = makeInput(channelsOf(e), 2000, rate);
      const Channels out = lv2Render(e, {{zelk::kFrequency, 1000}}, in, rate, 64);
      ASSERT_FALSE(out.empty());
      EXPECT_TRUE(allFinite(out));
    }
  }
  auto w = world();
  ASSERT_TRUE(w);
  for (double rate : {0.0, -44100.0, double(kNaN)}) {
    SCOPED_TRACE(rate);
    auto inst = lv2::Instance::Make(w, kPrefix + "mono", {.sampleRate = rate});
    EXPECT_FALSE(inst);
  }
}

// A run before activate (a host's error) writes silence.
TEST(ZelkLV2, RunBeforeActivateIsSilent) {
  auto inst = makeLV2(0, 48000, 128);
  ASSERT_TRUE(inst);
  std::vector<float> in(128, 0.5f), out(128, 3.0f);
  std::vector<float*> i{in.data()}, o{out.data()};
  ASSERT_TRUE(inst->Process(i, o, 128));
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

// ---- activation, from Ardour's real-time thread too ----

// deactivate and activate (here on another thread, as Ardour does when a
// plug-in is bypassed): the instance then sounds exactly as a new one, with
// the values it had.
TEST(ZelkLV2, ReactivationStartsFromSilenceWithTheSameValues) {
  constexpr double kRate = 48000;
  for (int e : {0, 1}) {
    SCOPED_TRACE(kEditions[e]);
    const Channels in = makeInput(channelsOf(e), 4096, kRate);
    const Settings s = {{zelk::kFrequency, 5}, {zelk::kCoefficients, 8}};
    auto inst = makeLV2(e, kRate, 512, HostProfile::Ardour);
    ASSERT_TRUE(inst);
    set(*inst, s);
    inst->Activate();
    Channels out(in.size(), std::vector<float>(4096));
    lv2Run(*inst, in, out, 0, 2048, 512, true);
    std::thread rt([&] {
      inst->Deactivate();
      inst->Activate();
    });
    rt.join();
    lv2Run(*inst, in, out, 2048, 4096, 512, true);
    // A new instance given the second half.
    Channels tail(in.size());
    for (size_t c = 0; c < in.size(); ++c) tail[c].assign(in[c].begin() + 2048, in[c].end());
    const Channels fresh = lv2Render(e, s, tail, kRate, 512);
    Channels got(in.size());
    for (size_t c = 0; c < in.size(); ++c) got[c].assign(out[c].begin() + 2048, out[c].end());
    EXPECT_TRUE(same(got, fresh));
  }
}

// ---- projects ----

// A state saved through lilv (the port values, as hosts store them) restores
// the same settings into a new instance, which then sounds the same.
TEST(ZelkLV2, SavedStateReopensWithTheSameSound) {
  constexpr double kRate = 44100;
  const Settings s = {{zelk::kFrequency, 440},
                      {zelk::kMix, -37.5f},
                      {zelk::kCoefficients, 24},
                      {zelk::kTransitionBandwidth, 0.02f}};
  for (int e : {0, 1}) {
    SCOPED_TRACE(kEditions[e]);
    auto saved = makeLV2(e, kRate, 512);
    ASSERT_TRUE(saved);
    set(*saved, s);
    saved->Activate();
    auto state = saved->SaveState();
    ASSERT_TRUE(state) << state.error().Text();
    auto reopened = makeLV2(e, kRate, 512);
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(reopened->RestoreState(*state));
    for (auto [id, plain] : s) EXPECT_EQ(reopened->Get(kSymbols[id]).value_or(kNaN), plain);
    reopened->Activate();
    const Channels in = makeInput(channelsOf(e), 4096, kRate);
    Channels out(in.size(), std::vector<float>(4096));
    lv2Run(*reopened, in, out, 0, 4096, 512, false);
    EXPECT_TRUE(same(out, lv2Render(e, s, in, kRate, 512)));
  }
}

}  // namespace
