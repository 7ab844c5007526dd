// The CLAP plug-in's output equals the VST 3 module's bit for bit: both built
// files loaded with dlopen, fed the same input in the same irregular blocks,
// with the same settings and the same automation at the same sample offsets.
//
// "The same setting" is what each format's host sends for it. A setting given
// as a text: VST 3 hosts send getParamValueByString's normalized value, CLAP
// hosts the plain value text_to_value gives. A setting given as a plain value:
// VST 3 hosts send plainParamToNormalized's value, CLAP hosts the plain value
// itself. Initial settings go in as the hosts' own controls do: VST 3
// setParamNormalized, CLAP a flush while inactive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "host/block_runner.h"
#include "host/clap/host.h"
#include "host/instance.h"
#include "host/module.h"

namespace {

namespace clap = vexa::host::clap;
using vexa::host::BlockRunner;
using vexa::host::Instance;

constexpr double kRate = 48000;
constexpr uint32_t kMaxBlock = 512;
constexpr uint32_t kFrames = 24000;

const char* const kEditions[] = {"org.tevlinproject.zelk-frequency-shifter.mono",
                                 "org.tevlinproject.zelk-frequency-shifter.stereo",
                                 "org.tevlinproject.zelk-frequency-shifter.retained",
                                 "org.tevlinproject.zelk-frequency-shifter.host-panel"};
const char* const kClassNames[] = {"Zelk Frequency Shifter Mono", "Zelk Frequency Shifter Stereo",
                                   "Zelk Frequency Shifter (Retained Editor)",
                                   "Zelk Frequency Shifter (Host Panel)"};

// A value as a user or an automation lane gives it.
using Setting = std::variant<std::string, double>;  // a text, or a plain value

struct Change {
  uint32_t frame;  // from the start of the run
  uint32_t param;
  Setting value;
};

struct Case {
  const char* name;
  int edition;
  std::vector<std::pair<uint32_t, std::string>> initial;  // parameter, text
  std::vector<Change> automation;                         // in frame order
};

std::vector<Case> cases() {
  std::vector<Change> ramp;
  // Built in place: moving a Change through push_back makes g++ 12 under ASan
  // warn (wrongly) that the variant's string may be uninitialised.
  for (uint32_t f = 0; f < kFrames; f += 64) {
    Change& c = ramp.emplace_back();
    c.frame = f;
    c.param = 0;
    c.value.emplace<double>(0.5 + f * 0.04);
  }
  std::vector<Case> all = {
      {"MonoDefaults", 0, {}, {}},
      {"MonoDownshift", 0, {{0, "440Hz"}, {1, "-50"}}, {}},
      {"StereoSettings", 1, {{0, "1.5 kHz"}, {1, "0"}, {2, "20"}, {3, "0.02"}}, {}},
      {"RetainedAutomation",
       2,
       {{0, "7.5 Hz"}},
       {{1000, 0, 10.0},
        {1024, 1, -100.0},  // at the start of a block
        {1535, 1, 37.5},    // the last frame of a block
        {5000, 0, 250.5},
        {5000, 0, 300.0},  // two at one offset: the later wins
        {7777, 2, 4.0},
        {7777, 0, std::string("0.5 Hz")},
        {12345, 3, 0.15},
        {15000, 0, 100.0},  // the default, as a plain value
        {15001, 1, -37.5},
        {20000, 0, std::string("2 kHz")}}},  // beyond the range: the maximum
      {"HostPanelRamp", 3, {{1, "-100"}}, ramp},
      {"StereoCoefficientSweep",
       1,
       {{0, "55"}},
       {{300, 2, 1.0}, {2000, 2, 32.0}, {4000, 2, 7.25}, {9000, 3, 0.00001}, {9001, 3, 0.2}}},
  };
  return all;
}

// The blocks' lengths: irregular, none longer than kMaxBlock, covering kFrames.
std::vector<uint32_t> blockLengths() {
  const uint32_t pattern[] = {512, 512, 100, 1, 411, 512, 37, 512, 256, 0, 300};
  std::vector<uint32_t> lengths;
  uint32_t total = 0;
  for (size_t i = 0; total < kFrames; ++i) {
    const uint32_t n = std::min(pattern[i % std::size(pattern)], kFrames - total);
    lengths.push_back(n);
    total += n;
  }
  return lengths;
}

// A deterministic test signal: tones and noise, different per channel.
float inputSample(uint32_t channel, uint32_t frame) {
  static const std::vector<float> noise = [] {
    std::vector<float> n(2 * kFrames);
    uint32_t s = 12345;
    for (float& x : n) {
      s = s * 1664525u + 1013904223u;
      x = static_cast<float>(static_cast<int32_t>(s) / 4294967296.0);
    }
    return n;
  }();
  const double t = frame / kRate;
  return static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t + channel) +
                            0.2 * std::sin(2 * M_PI * 3111 * t) +
                            0.1 * noise[channel * kFrames + frame]);
}

using Output = std::vector<std::vector<float>>;  // per channel

std::expected<Output, std::string> runVst3(const Case& c) {
  auto m = vexa::host::Module::Load(ZELK_BUNDLE);
  if (!m) return std::unexpected(m.error().Text());
  auto cls = (*m)->FindClass(kClassNames[c.edition]);
  if (!cls) return std::unexpected(cls.error().Text());
  auto made = (*m)->CreateInstance(*cls);
  if (!made) return std::unexpected(made.error().Text());
  Instance& inst = **made;
  if (!inst.Initialize()) return std::unexpected("initialize");
  for (const auto& [id, text] : c.initial) {
    auto n = inst.ParseValue(id, text);
    if (!n || !inst.SetNormalized(id, *n)) return std::unexpected("initial " + text);
  }
  if (!inst.SetupProcessing(kRate, kMaxBlock) || !inst.SetActive(true) || !inst.SetProcessing(true))
    return std::unexpected("setting up");
  BlockRunner runner(inst, kMaxBlock, kRate);
  const int32_t channels = runner.outputChannels(0);
  Output out(static_cast<size_t>(channels));
  vexa::vst3::IEditController* ec = inst.controller();
  size_t next = 0;
  uint32_t at = 0;
  for (uint32_t n : blockLengths()) {
    for (int32_t ch = 0; ch < channels; ++ch) {
      auto in = runner.input(0, ch);
      for (uint32_t i = 0; i < n; ++i) in[i] = inputSample(static_cast<uint32_t>(ch), at + i);
    }
    for (; next < c.automation.size() && c.automation[next].frame < at + n; ++next) {
      const Change& a = c.automation[next];
      double normalized = 0;
      if (const auto* text = std::get_if<std::string>(&a.value)) {
        auto parsed = inst.ParseValue(a.param, *text);
        if (!parsed) return std::unexpected("parse " + *text);
        normalized = *parsed;
      } else {
        normalized = ec->vtbl->plainParamToNormalized(ec, a.param, std::get<double>(a.value));
      }
      if (!runner.inputChanges().Add(a.param, static_cast<int32_t>(a.frame - at), normalized))
        return std::unexpected("queue full");
    }
    if (runner.Process(static_cast<int32_t>(n)) != vexa::vst3::kResultOk)
      return std::unexpected("process");
    for (int32_t ch = 0; ch < channels; ++ch) {
      auto o = runner.output(0, ch);
      out[static_cast<size_t>(ch)].insert(out[static_cast<size_t>(ch)].end(), o.begin(),
                                          o.begin() + n);
    }
    at += n;
  }
  return out;
}

std::expected<Output, std::string> runClap(const Case& c) {
  auto m = clap::Module::Load(ZELK_CLAP);
  if (!m) return std::unexpected(m.error().Text());
  auto made = (*m)->Create(kEditions[c.edition]);
  if (!made) return std::unexpected(made.error().Text());
  clap::Plugin& plug = **made;
  clap::InputEvents initial;
  for (const auto& [id, text] : c.initial) {
    auto plain = plug.TextValue(id, text);
    if (!plain) return std::unexpected(plain.error().Text());
    initial.ParamValue(0, id, *plain);
  }
  clap::OutputEvents none;
  plug.Flush(initial, none);
  if (!plug.Activate(kRate, 1, kMaxBlock) || !plug.StartProcessing())
    return std::unexpected("activating");
  clap::AudioBlock block(plug, kMaxBlock);
  const uint32_t channels = plug.Ports(false).at(0).channels;
  Output out(channels);
  size_t next = 0;
  uint32_t at = 0;
  for (uint32_t n : blockLengths()) {
    for (uint32_t ch = 0; ch < channels; ++ch) {
      auto in = block.input(0, ch);
      for (uint32_t i = 0; i < n; ++i) in[i] = inputSample(ch, at + i);
    }
    for (; next < c.automation.size() && c.automation[next].frame < at + n; ++next) {
      const Change& a = c.automation[next];
      double plain = 0;
      if (const auto* text = std::get_if<std::string>(&a.value)) {
        auto parsed = plug.TextValue(a.param, *text);
        if (!parsed) return std::unexpected(parsed.error().Text());
        plain = *parsed;
      } else {
        plain = std::get<double>(a.value);
      }
      block.inputEvents().ParamValue(a.frame - at, a.param, plain);
    }
    if (block.Process(n) != clap::CLAP_PROCESS_CONTINUE) return std::unexpected("process");
    for (uint32_t ch = 0; ch < channels; ++ch) {
      auto o = block.output(0, ch);
      out[ch].insert(out[ch].end(), o.begin(), o.begin() + n);
    }
    at += n;
  }
  return out;
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Equivalence : public testing::TestWithParam<Case> {};

TEST_P(Equivalence, ClapOutputEqualsVst3BitForBit) {
  const Case& c = GetParam();
  auto vst3 = runVst3(c);
  ASSERT_TRUE(vst3) << vst3.error();
  auto clapOut = runClap(c);
  ASSERT_TRUE(clapOut) << clapOut.error();
  ASSERT_EQ(vst3->size(), clapOut->size());
  for (size_t ch = 0; ch < vst3->size(); ++ch) {
    ASSERT_EQ((*vst3)[ch].size(), kFrames);
    ASSERT_EQ((*clapOut)[ch].size(), kFrames);
    size_t firstDiff = kFrames;
    for (size_t i = 0; i < kFrames && firstDiff == kFrames; ++i) {
      if (std::memcmp(&(*vst3)[ch][i], &(*clapOut)[ch][i], sizeof(float)) != 0) firstDiff = i;
    }
    EXPECT_EQ(firstDiff, kFrames) << "channel " << ch << " differs first at frame " << firstDiff
                                  << ": VST 3 " << (*vst3)[ch][firstDiff] << ", CLAP "
                                  << (*clapOut)[ch][firstDiff];
    // Not silence: the comparison compares sound.
    double energy = 0;
    for (float v : (*clapOut)[ch]) energy += double{v} * v;
    EXPECT_GT(energy, 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, Equivalence, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
