// ZelkFrequencyShifter.clap as a host that follows CLAP's call rules meets it:
// the built file loaded with dlopen, entered through clap_entry and driven
// through its function tables. What it describes is held against the VST 3
// module's own answers where both formats carry the same thing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/clap/testing.h"

namespace {

using namespace zelk::testing;
using vexa::vst3::IEditController;

// Loads the file by hand instead of through clap::Module, as the later entry tests do, so the test
// alone decides how often init and deinit are called and in what order.
TEST(ZelkClapEntry, InitAndDeinitTolerateRepeatedCalls) {
  void* lib = ::dlopen(ZELK_CLAP, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  auto* entry = static_cast<const clap::clap_plugin_entry_t*>(::dlsym(lib, "clap_entry"));
  ASSERT_NE(entry, nullptr);
  // Read before the first init: the version is plain data in the entry struct, which a host checks
  // before it calls anything.
  EXPECT_EQ(entry->clap_version.major, 1u);
  EXPECT_TRUE(entry->init(ZELK_CLAP));
  EXPECT_TRUE(entry->init(ZELK_CLAP));
  entry->deinit();
  entry->deinit();
  entry->deinit();  // one too many: ignored
  // Again after deinit, as hosts that rescan do.
  ASSERT_TRUE(entry->init(ZELK_CLAP));
  // An unknown id and a null id both give a null factory even while the entry is initialised, so
  // these two answers come from the id and not from a missing init.
  EXPECT_EQ(entry->get_factory("clap.no-such-factory"), nullptr);
  EXPECT_EQ(entry->get_factory(nullptr), nullptr);
  auto* factory = static_cast<const clap::clap_plugin_factory_t*>(
      entry->get_factory(clap::CLAP_PLUGIN_FACTORY_ID));
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->get_plugin_count(factory), 4u);
  // Valid indices are 0 to 3, so 4 is the first one past the end and must give null rather than a
  // stale or wrapped descriptor.
  EXPECT_EQ(factory->get_plugin_descriptor(factory, 4), nullptr);
  // Balances the init made after the surplus deinit, so the library is closed with no
  // initialisation outstanding.
  entry->deinit();
  ::dlclose(lib);
}

TEST(ZelkClapEntry, DescribesTheFourEditions) {
  auto m = clap::Module::Load(ZELK_CLAP);
  ASSERT_TRUE(m) << m.error().Text();
  const auto& d = (*m)->descriptors();
  ASSERT_EQ(d.size(), 4u);
  // Indexed in the same edition order as kNames and kClapIDs; only the second edition is stereo.
  const char* const layout[] = {"mono", "stereo", "mono", "mono"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(kNames[i]);
    EXPECT_EQ(d[i].id, kClapIDs[i]);
    EXPECT_EQ(d[i].name, kNames[i]);
    EXPECT_EQ(d[i].vendor, "Tevlin Project");
    EXPECT_EQ(d[i].url, "https://www.tevlinproject.org");
    EXPECT_EQ(d[i].version, ZELK_VERSION);
    // Compares whole vectors, so the order counts too: the general category, then the product
    // feature set in vexaRegisterProduct, then the channel layout.
    EXPECT_EQ(d[i].features,
              (std::vector<std::string>{"audio-effect", "frequency-shifter", layout[i]}));
  }
}

TEST(ZelkClapEntry, CreatesNothingForUnknownIdsOrIncompatibleHosts) {
  auto m = clap::Module::Load(ZELK_CLAP);
  ASSERT_TRUE(m);
  const clap::clap_plugin_factory_t* f = (*m)->factory();
  clap::clap_host_t host{};
  // The host starts out with a compatible version, so the next three refusals can only come from
  // the unknown id, the null id and the null host.
  host.clap_version = clap::CLAP_VERSION;
  host.name = "test";
  host.version = "1";
  EXPECT_EQ(f->create_plugin(f, &host, "org.tevlinproject.zelk-frequency-shifter.quad"), nullptr);
  EXPECT_EQ(f->create_plugin(f, &host, nullptr), nullptr);
  EXPECT_EQ(f->create_plugin(f, nullptr, kClapIDs[0]), nullptr);
  // Now the id is a real one and the version is the single thing wrong: CLAP versions below 1.0.0
  // do not count as compatible.
  host.clap_version = {0, 9, 0};
  EXPECT_EQ(f->create_plugin(f, &host, kClapIDs[0]), nullptr);
}

TEST(ZelkClapPlugin, HasOneMainPortEachWayAndNoNotePorts) {
  for (int e : {kMono, kStereo, kRetained, kHostPanel}) {
    SCOPED_TRACE(kNames[e]);
    auto p = OpenClap(e);
    ASSERT_TRUE(p);
    const uint32_t channels = e == kStereo ? 2 : 1;
    for (bool input : {true, false}) {
      std::vector<clap::PortInfo> ports = p->Ports(input);
      ASSERT_EQ(ports.size(), 1u);
      EXPECT_EQ(ports[0].id, 0u);
      EXPECT_EQ(ports[0].name, input ? "Input" : "Output");
      EXPECT_EQ(ports[0].flags, clap::CLAP_AUDIO_PORT_IS_MAIN);
      EXPECT_EQ(ports[0].channels, channels);
      EXPECT_EQ(ports[0].type, channels == 2 ? "stereo" : "mono");
      // Names the port on the opposite side that may share this port's buffers. Both sides use id
      // 0, so input and output point at each other; the in-place test at the end relies on that.
      EXPECT_EQ(ports[0].inPlacePair, 0u);
    }
    clap::clap_audio_port_info_t info{};
    // Index 1 is the first one past the single port; false asks for the output side.
    EXPECT_FALSE(p->audioPorts()->get(p->raw(), 1, false, &info));
    EXPECT_EQ(p->Extension<void>(clap::CLAP_EXT_NOTE_PORTS), nullptr);
    EXPECT_EQ(p->Latency(), 0u);
    EXPECT_EQ(p->Tail(), 0u);
    // The editor's extensions exactly where the edition has an editor.
    const bool editor = e != kHostPanel;
    // The window, timer and file descriptor extensions must appear or be absent together: an
    // editor on X11 needs the host to drive it, and an edition without one has nothing to drive.
    EXPECT_EQ(p->gui() != nullptr, editor);
    EXPECT_EQ(p->Extension<void>(clap::CLAP_EXT_TIMER_SUPPORT) != nullptr, editor);
    EXPECT_EQ(p->Extension<void>(clap::CLAP_EXT_POSIX_FD_SUPPORT) != nullptr, editor);
    auto* render = p->Extension<clap::clap_plugin_render_t>(clap::CLAP_EXT_RENDER);
    ASSERT_NE(render, nullptr);
    EXPECT_FALSE(render->has_hard_realtime_requirement(p->raw()));
    EXPECT_TRUE(render->set(p->raw(), clap::CLAP_RENDER_OFFLINE));
    // Both modes are accepted, and the instance is left in real-time mode.
    EXPECT_TRUE(render->set(p->raw(), clap::CLAP_RENDER_REALTIME));
    EXPECT_EQ(p->Extension<void>("clap.no-such-extension"), nullptr);
    EXPECT_EQ(p->Extension<void>(nullptr), nullptr);
  }
}

// What the VST 3 controller says a plain value normalizes to.
double vst3Normalized(vexa::host::Instance& v, uint32_t id, double plain) {
  // Calls the controller through its function table and returns the double untouched, so callers
  // can compare with exact equality.
  IEditController* ec = v.controller();
  return ec->vtbl->plainParamToNormalized(ec, id, plain);
}

TEST(ZelkClapPlugin, ParametersAreTheVst3ParametersInPlainValues) {
  auto p = OpenClap(kMono);
  auto v = OpenVst3(kMono);
  ASSERT_TRUE(p && v);
  std::vector<clap::ParamInfo> params = p->Params();
  std::vector<vexa::host::ParamDesc> vst3 = v->Parameters();
  // The program-change parameter has no CLAP counterpart.
  ASSERT_EQ(vst3.size(), 5u);
  EXPECT_EQ(vst3[4].title, "Program");
  ASSERT_EQ(params.size(), 4u);
  const char* const names[] = {"Frequency", "Mix", "Coefficients", "Transition Bandwidth"};
  IEditController* ec = v->controller();
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    const clap::ParamInfo& c = params[i];
    // Ids equal indices here, which is why i serves as both in the rest of the loop.
    EXPECT_EQ(c.id, i);
    EXPECT_EQ(vst3[i].id, i);
    EXPECT_EQ(c.name, names[i]);
    EXPECT_EQ(c.name, vst3[i].title);
    EXPECT_EQ(c.flags, clap::CLAP_PARAM_IS_AUTOMATABLE);
    EXPECT_EQ(c.module, "");
    // The CLAP range is the VST 3 range converted to plain values: normalized 0 gives the minimum
    // and 1 the maximum, with no rounding allowed between the formats.
    EXPECT_EQ(c.min, ec->vtbl->normalizedParamToPlain(ec, i, 0));
    EXPECT_EQ(c.max, ec->vtbl->normalizedParamToPlain(ec, i, 1));
    EXPECT_GE(c.defaultValue, c.min);
    EXPECT_LE(c.defaultValue, c.max);
    // A host that resets to the default reaches exactly the VST 3 default.
    clap::InputEvents set;
    set.ParamValue(0, i, c.defaultValue);
    clap::OutputEvents none;
    p->Flush(set, none);
    auto back = p->Value(i);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.defaultValue);
    // Closes the circle in the other direction: the plain default must normalize to exactly the
    // VST 3 default, not merely to a close value.
    EXPECT_EQ(vst3Normalized(*v, i, c.defaultValue), vst3[i].defaultValue);
    EXPECT_EQ(p->ValueText(i, c.defaultValue).value(),
              v->ValueText(i, vst3[i].defaultValue).value());
  }
  // Only this default gets a tolerance; the others checked below must be exact.
  EXPECT_NEAR(params[0].defaultValue, 100, 1e-9);
  EXPECT_EQ(params[1].defaultValue, 100);
  EXPECT_EQ(params[2].defaultValue, 12);
  // This is 0.01 stored as a float and widened to double, as the 0.2 limit of parameter 3 is
  // below. Writing 0.01 here would fail the exact comparison.
  EXPECT_EQ(params[0].min, 0.009999999776482582);
  EXPECT_EQ(params[0].max, 1000);
  EXPECT_EQ(params[3].max, 0.20000000298023224);
  // Ids end at 3, so 4 is the first unknown one; the reserved invalid id must fail as well.
  EXPECT_FALSE(p->Value(4));
  EXPECT_FALSE(p->Value(clap::CLAP_INVALID_ID));
}

TEST(ZelkClapPlugin, ValueTextsAreTheVst3Texts) {
  auto p = OpenClap(kStereo);
  auto v = OpenVst3(kStereo);
  ASSERT_TRUE(p && v);
  const std::vector<std::pair<uint32_t, double>> values = {
      {0, 0.01}, {0, 0.5},  {0, 7.25},  {0, 100},  {0, 440},    {0, 999.5},
      {0, 1000}, {1, -100}, {1, -37.5}, {1, 0},    {1, 12.345}, {1, 100},
      {2, 1},    {2, 12},   {2, 31.5},  {3, 1e-5}, {3, 0.02},   {3, 0.2}};
  for (const auto& [id, plain] : values) {
    SCOPED_TRACE(testing::Message() << "parameter " << id << " at " << plain);
    auto text = p->ValueText(id, plain);
    ASSERT_TRUE(text) << text.error().Text();
    // The expected text takes the long way round: the plain value is normalized by the VST 3
    // controller and then formatted by it. Any difference in conversion or rounding between the
    // formats shows up as a different string.
    EXPECT_EQ(*text, v->ValueText(id, vst3Normalized(*v, id, plain)).value());
  }
  // The current value, as the host reads it, shows the current text.
  clap::InputEvents set;
  set.ParamValue(0, 0, 123.456);
  clap::OutputEvents none;
  p->Flush(set, none);
  // The value is read back before it is formatted, so 123.456 has to survive storage well enough
  // to round to one decimal.
  EXPECT_EQ(p->ValueText(0, p->Value(0).value()).value(), "123.5 Hz");

  // Typed texts: the plain values that normalize as the VST 3 parse does.
  const std::vector<std::tuple<uint32_t, std::string, double>> typed = {
      {0, "1.5 kHz", 1000},  // understood, and beyond the range
      {0, "440Hz", 440},
      {0, " 440 hz ", 440},
      {0, "100Hz", 100},
      {0, "2khz", 1000},
      {0, "0.001", 0.009999999776482582},
      {1, "-50", -50},
      {1, "250", 100},
      {2, "20", 20},
      {3, "0.05", 0.05}};
  for (const auto& [id, text, plain] : typed) {
    SCOPED_TRACE(text);
    auto got = p->TextValue(id, text);
    ASSERT_TRUE(got) << got.error().Text();
    // Out-of-range input counts as understood and is limited: 1.5 kHz is 1500 Hz and gives 1000,
    // 250 for parameter 1 gives 100, and 0.001 gives the lower limit.
    EXPECT_EQ(*got, plain);
    EXPECT_EQ(vst3Normalized(*v, id, *got), v->ParseValue(id, text).value());
  }
  // Both kHz texts in the table end at the upper limit, which would hide a scale factor that is
  // too large. This one stays inside the range, so it proves the factor of 1000.
  EXPECT_EQ(p->TextValue(0, "0.75 kHz").value(), 750);
}

TEST(ZelkClapPlugin, StateIsTheVst3ComponentState) {
  auto p = OpenClap(kRetained);
  auto v = OpenVst3(kRetained);
  ASSERT_TRUE(p && v);
  // The same settings in both.
  const std::vector<std::pair<uint32_t, std::string>> settings = {
      {0, "330 Hz"}, {1, "-25"}, {2, "17"}, {3, "0.07"}};
  clap::InputEvents set;
  for (const auto& [id, text] : settings) {
    // Each format parses the text itself, so equal states below also depend on both parsers giving
    // the same setting.
    set.ParamValue(0, id, p->TextValue(id, text).value());
    ASSERT_TRUE(v->SetNormalized(id, v->ParseValue(id, text).value()));
  }
  clap::OutputEvents none;
  p->Flush(set, none);
  auto clapState = p->SaveState();
  auto vst3State = v->GetState();
  ASSERT_TRUE(clapState && vst3State);
  // Byte for byte equality, so a project saved by one format can be restored by the other.
  EXPECT_EQ(*clapState, *vst3State);
  // Written and read in pieces as small as a host's stream may give.
  EXPECT_EQ(p->SaveState(3).value(), *clapState);

  // A fresh instance of each format restores the other's state.
  auto p2 = OpenClap(kRetained);
  auto v2 = OpenVst3(kRetained);
  ASSERT_TRUE(p2 && v2);
  // Counted before loading because the instance may already have asked for a rescan; only the
  // increase matters.
  const int rescans = p2->requests().paramsRescan.load();
  // Feeds the state one byte at a time, so the reader has to loop over short reads.
  EXPECT_TRUE(p2->LoadState(*vst3State, 1));
  EXPECT_GT(p2->requests().paramsRescan.load(), rescans);
  ASSERT_TRUE(v2->SetState(*clapState));
  for (uint32_t id = 0; id < 4; ++id) {
    EXPECT_EQ(p2->Value(id), p->Value(id));
    EXPECT_EQ(v2->Normalized(id), v->Normalized(id));
  }
  // p2 was filled from the VST 3 bytes, so saving it again also proves that loading loses nothing.
  EXPECT_EQ(p2->SaveState().value(), *clapState);
}

// Processes `blocks` blocks of a tone through a plug-in and returns the output.
std::vector<float> render(clap::Plugin& p, clap::AudioBlock& block, int blocks, uint32_t n,
                          uint32_t startFrame = 0) {
  // Collects the output of channel 0 only, and fills only that channel, so it suits the mono
  // instances used below.
  std::vector<float> out;
  for (int b = 0; b < blocks; ++b) {
    auto in = block.input(0, 0);
    for (uint32_t i = 0; i < n; ++i) {
      // The phase runs on across blocks: with startFrame 5000 and n 128, block 2 begins at frame
      // 5256. A restart in each block would add clicks and make the result depend on the block
      // size.
      in[i] = static_cast<float>(0.5 * std::sin(0.0731 * (startFrame + b * n + i)));
    }
    EXPECT_EQ(block.Process(n), clap::CLAP_PROCESS_CONTINUE);
    auto o = block.output(0, 0);
    // Copied out now because the next Process call writes to the same buffer.
    out.insert(out.end(), o.begin(), o.begin() + n);
  }
  (void)p;
  return out;
}

TEST(ZelkClapPlugin, FlushAppliesValuesWithAndWithoutProcessing) {
  // Reference: the value set before activation.
  auto ref = OpenClap(kMono);
  ASSERT_TRUE(ref);
  clap::InputEvents set;
  set.ParamValue(0, 0, 333.0);
  set.ParamValue(0, 1, -60.0);
  clap::OutputEvents out;
  ref->Flush(set, out);
  EXPECT_EQ(ref->Value(0), 333.0);
  EXPECT_EQ(ref->Value(1), -60.0);
  // Values that came from the host must not be echoed back to it as output events.
  EXPECT_TRUE(out.events.empty());
  ASSERT_TRUE(ref->Activate(44100, 1, 256) && ref->StartProcessing());
  clap::AudioBlock refBlock(*ref, 256);
  const std::vector<float> want = render(*ref, refBlock, 4, 256);

  // The same values flushed while processing, before the first block.
  auto p = OpenClap(kMono);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Activate(44100, 1, 256) && p->StartProcessing());
  set.ParamValue(0, 0, 333.0);
  set.ParamValue(0, 1, -60.0);
  // The flush has to come after StartProcessing and before the first block; later, some samples
  // would already have been made with the default values.
  p->Flush(set, out);
  EXPECT_EQ(p->Value(0), 333.0);
  clap::AudioBlock block(*p, 256);
  // All 1024 samples must match exactly, so a glide from the defaults to the flushed values would
  // fail here.
  EXPECT_EQ(render(*p, block, 4, 256), want);
}

TEST(ZelkClapPlugin, AValueReadBackAndSentAgainIsTheSameSetting) {
  auto p = OpenClap(kMono);
  ASSERT_TRUE(p);
  clap::OutputEvents none;
  for (uint32_t id = 0; id < 4; ++id) {
    const clap::ParamInfo info = p->Params().at(id);
    for (int k = 0; k <= 200; ++k) {
      // Plain values across the range, and the values an editor's steps give.
      const double plain = info.min + (info.max - info.min) * std::pow(k / 200.0, 3);
      clap::InputEvents set;
      set.ParamValue(0, id, plain);
      p->Flush(set, none);
      // The saved bytes are the measure, since they can reveal a change in the stored setting that
      // the value read back might not show.
      const std::vector<uint8_t> before = p->SaveState().value();
      const double read = p->Value(id).value();
      // Without this the second flush could carry the original value as well, and would no longer
      // test the read-back value alone.
      set.Clear();
      set.ParamValue(0, id, read);
      p->Flush(set, none);
      ASSERT_EQ(p->SaveState().value(), before) << "parameter " << id << " at " << plain;
      ASSERT_EQ(p->Value(id), read);
    }
  }
}

TEST(ZelkClapPlugin, ResetAndReactivationStartFromSilenceAsANewInstance) {
  auto fresh = OpenClap(kMono);
  ASSERT_TRUE(fresh && fresh->Activate(48000, 1, 128) && fresh->StartProcessing());
  clap::AudioBlock freshBlock(*fresh, 128);
  // The tone starts at frame 5000, away from its zero crossing at frame 0. The runs below use the
  // same start, so only leftover signal history could make them differ.
  const std::vector<float> want = render(*fresh, freshBlock, 3, 128, 5000);

  auto p = OpenClap(kMono);
  ASSERT_TRUE(p && p->Activate(48000, 1, 128) && p->StartProcessing());
  clap::AudioBlock block(*p, 128);
  (void)render(*p, block, 5, 128);
  // The five blocks before this put 640 frames through the instance; Reset must clear what they
  // left behind without a new activation.
  p->Reset();
  EXPECT_EQ(render(*p, block, 3, 128, 5000), want);

  (void)render(*p, block, 5, 128);
  p->Deactivate();
  // Deactivate ends processing too, so both calls are needed before the next block.
  ASSERT_TRUE(p->Activate(48000, 1, 128) && p->StartProcessing());
  EXPECT_EQ(render(*p, block, 3, 128, 5000), want);
}

TEST(ZelkClapPlugin, InPlaceBuffersGiveTheSameOutput) {
  for (int e : {kMono, kStereo}) {
    auto a = OpenClap(e);
    auto b = OpenClap(e);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->Activate(48000, 1, 512) && a->StartProcessing());
    ASSERT_TRUE(b->Activate(48000, 1, 512) && b->StartProcessing());
    // The third argument makes the second block use one buffer for input and output; the pointer
    // check below confirms it, as otherwise the test would compare two ordinary runs.
    clap::AudioBlock separate(*a, 512), shared(*b, 512, true);
    const uint32_t channels = e == kStereo ? 2 : 1;
    ASSERT_EQ(shared.output(0, 0).data(), shared.input(0, 0).data());
    for (int round = 0; round < 3; ++round) {
      for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t i = 0; i < 512; ++i) {
          // Each channel gets its own frequency, 0.01 and 0.02 radians per frame, so swapped or
          // mixed-up channels cannot pass. The frame count runs on over the three rounds.
          const float x = static_cast<float>(std::sin(0.01 * (round * 512 + i) * (c + 1)));
          separate.input(0, c)[i] = x;
          // Has to be written again in every round, because processing in place has replaced the
          // input with the output.
          shared.input(0, c)[i] = x;
        }
      }
      ASSERT_EQ(separate.Process(512), clap::CLAP_PROCESS_CONTINUE);
      ASSERT_EQ(shared.Process(512), clap::CLAP_PROCESS_CONTINUE);
      for (uint32_t c = 0; c < channels; ++c) {
        auto x = separate.output(0, c), y = shared.output(0, c);
        // Exact equality: an input sample overwritten before it was read would change the shared
        // result.
        EXPECT_TRUE(std::equal(x.begin(), x.end(), y.begin())) << "channel " << c;
      }
    }
  }
}

}  // namespace
