/*
 * Runs real processor instances on small host-like blocks and checks parameters, buses, text
 * formats and sound against fixed expectations. For the sound, an independent per-sample model
 * carries its own shifter state alongside the processor's and the two outputs are compared bit for
 * bit, so both must see the same samples and settings in the same order. Settings are changed
 * through the processor's controls and take effect in its shifters at the next processing call.
 * The last part builds a processor from each edition in the product table and checks its identity,
 * editor kind and channel count.
 */
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "framework/process/context.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editions.h"

namespace zelk {
namespace {

using vexa::modulation::TevZelk32;
using vexa::process::Channel;

// A host-like block: its own input and output channels and a context that
// views them.
struct Block {
  // The context's channels are views of these vectors, so a vector that is reassigned or resized
  // needs its Channel made again.
  std::vector<std::vector<float>> in, out;
  std::unique_ptr<vexa::process::Context> ctx;

  // Inputs start as silence. Outputs start at 99, a value the tests never expect, so a sample the
  // processor fails to write shows up as a mismatch instead of passing for silence.
  Block(processor& p, size_t inputs, size_t outputs, int n)
      : in(inputs, std::vector<float>(n)), out(outputs, std::vector<float>(n, 99.0f)) {
    ctx = vexa::process::NewContext(n, p.Parameters());
    for (auto& c : in) ctx->Input.push_back(Channel(c));
    for (auto& c : out) ctx->Output.push_back(Channel(c));
    ctx->SetNumSamples(n);
  }
};

// A test signal that differs per channel and per block.
float signal(int ch, int64_t i) {
  // The channel number shifts the phase of the first sine and multiplies the frequency of the
  // second, so swapped channels cannot match. The sum stays within 0.9 in magnitude.
  return static_cast<float>(0.6 * std::sin(0.0712 * i + ch) + 0.3 * std::sin(0.413 * i * (ch + 1)));
}

// The per-sample law the processor must match bit for bit.
struct Reference {
  // Signal state carries over from one Sample call to the next, so a Reference must follow one
  // channel from its first sample and must not be shared between channels.
  TevZelk32 shifter{};
  // Configure runs before every sample here, while the processor reads its settings once per call.
  // Equal output therefore also shows that repeating unchanged settings does not disturb the
  // signal.
  float Sample(float x, double speed, int64_t order, double bandwidth, float mix) {
    // Mix runs from -100 to 100 and becomes the power share of the upper output: 100 gives 1 and
    // 0, 0 gives 0.5 and 0.5, -100 gives 0 and 1. The gains are the square roots, about 0.7071
    // each at mix 0, so their squares add up to 1.
    const float upper = static_cast<float>((0.01 * mix + 1) * 0.5);
    const float lower = static_cast<float>(1.0 - upper);
    // Both arguments are float, so the roots are rounded to single precision before the blend.
    // Taking them in double would change the last bits of the result.
    const float g = std::sqrt(upper), h = std::sqrt(lower);
    (void)shifter.Configure(speed, order, bandwidth);
    auto [up, down] = shifter.ProcessSample(x);
    // The products and the sum are formed in double and rounded once; a float blend would round at
    // each step and break the bit comparison.
    return static_cast<float>(double(up) * double(g) + double(down) * double(h));
  }
};

// Every field, so that padding cannot hide or fake a difference.
bool sameState(const TevZelk32& a, const TevZelk32& b) {
  // The arrays are compared by their bytes, which tells 0 from -0; the scalar fields use ==, which
  // does not.
  return std::memcmp(a.coefficients, b.coefficients, sizeof a.coefficients) == 0 &&
         std::memcmp(a.history, b.history, sizeof a.history) == 0 && a.order == b.order &&
         a.transition == b.transition && a.speed == b.speed && a.sine == b.sine &&
         a.cosine == b.cosine && a.stepSine == b.stepSine && a.stepCosine == b.stepCosine &&
         a.previous == b.previous && a.phase == b.phase;
}

// Comparing bit patterns is stricter than comparing floats: 0 and -0 differ, and a NaN equals
// itself when its bits agree.
uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST(Processor, Parameters) {
  auto p = newProcessor(1);
  auto reg = p->Parameters();
  // The program-change parameter, ID 4, is not among the processor's own parameters; it appears
  // only in the program list checked further down.
  ASSERT_EQ(reg->Count(), 4);
  struct Want {
    const char *name, *shortName, *unit;
    double min, max, plainDefault;
    const char* defaultText;
  } want[] = {
      {"Frequency", "Freq.", "Hz", 0.009999999776482582, 1000, 100, "100 Hz"},
      {"Mix", "Mix", "%", -100, 100, 100, "100.00"},
      {"Coefficients", "Coeff.", "", 1, 32, 12, "12.00"},
      {"Transition Bandwidth", "Bandwidth", "", 9.999999747378752e-6, 0.20000000298023224,
       0.10000000149011612, "0.1"},
  };
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].name);
    auto* q = reg->GetByIndex(i);
    ASSERT_NE(q, nullptr);
    // The registry must hand out the same objects as controls, so that a value set through either
    // is seen by both.
    EXPECT_EQ(q, p->controls[i].get());
    EXPECT_EQ(q->ID, uint32_t(i));
    EXPECT_EQ(q->Name, want[i].name);
    EXPECT_EQ(q->ShortName, want[i].shortName);
    EXPECT_EQ(q->Unit, want[i].unit);
    EXPECT_EQ(q->Min, want[i].min);
    EXPECT_EQ(q->Max, want[i].max);
    EXPECT_EQ(q->Flags, 1u);
    EXPECT_EQ(q->StepCount, 0);
    EXPECT_EQ(q->UnitID, 0);
    // Defaults are stored normalized, so the plain default goes through the parameter's own
    // Normalize and must match exactly.
    EXPECT_EQ(q->DefaultValue, q->Normalize(want[i].plainDefault));
    EXPECT_EQ(q->GetNormalized(), q->DefaultValue);
    EXPECT_EQ(q->FormatValue(q->DefaultValue), want[i].defaultText);
  }
  // Just above 0.8 because the curve fits x = ln(1 + 100000u) / ln(100001), with u the place of
  // the frequency within its range. For 100 Hz, u is about 0.099991, which gives 0.80000017.
  EXPECT_EQ(p->controls[kFrequency]->DefaultValue, 0.8000001736387751);
  EXPECT_EQ(p->controls[kTransitionBandwidth]->FormatValue(0), "1e-05");

  // Frequency texts parse with units; the other three take plain numbers.
  EXPECT_EQ(p->controls[kFrequency]->ParseValue(" 1 kHz ").value(), 1);
  // ParseValue returns a normalized value. Typing the default back in must hit the stored default
  // exactly, since only that value yields a shift of exactly 100.
  EXPECT_EQ(p->controls[kFrequency]->ParseValue("100Hz").value(), 0.8000001736387751);
  EXPECT_FALSE(p->controls[kFrequency]->ParseValue("loud").has_value());
  EXPECT_EQ(p->controls[kMix]->ParseValue("0").value(), 0.5);
  EXPECT_FALSE(p->controls[kTransitionBandwidth]->ParseValue("0.1 Hz").has_value());

  auto progs = p->FactoryPrograms();
  EXPECT_EQ(progs.ID, 0);
  EXPECT_EQ(progs.Name, "Zelk Frequency Shifter");
  EXPECT_EQ(progs.ParameterID, 4u);
  EXPECT_EQ(progs.Names, std::vector<std::string>{"Default"});
  EXPECT_EQ(progs.DefaultIndex, 0);
  EXPECT_EQ(p->editorEdition, editorNone);
  EXPECT_EQ(p->GetLatencySamples(), 0);
  EXPECT_EQ(p->GetTailSamples(), 0);
}

TEST(Processor, Buses) {
  for (int32_t channels : {1, 2}) {
    auto buses = newProcessor(channels)->GetBuses();
    ASSERT_TRUE(buses.has_value());
    ASSERT_EQ(buses->audioBuses.size(), 2u);
    EXPECT_TRUE(buses->eventBuses.empty());
    const char* names[] = {"Input", "Output"};
    // The index stands for the direction as well: bus 0 is the input and bus 1 the output.
    for (int d = 0; d < 2; ++d) {
      const auto& b = buses->audioBuses[d];
      EXPECT_EQ(b.Name, names[d]);
      EXPECT_EQ(int(b.Direction), d);
      EXPECT_EQ(b.ChannelCount, channels);
      EXPECT_EQ(b.BusType, vexa::bus::Type::Main);
      EXPECT_TRUE(b.Active());
      EXPECT_TRUE(b.DefaultActive());
    }
  }
}

TEST(Processor, FrequencyLaw) {
  auto p = newProcessor(1);
  auto& f = *p->controls[kFrequency];
  EXPECT_EQ(p->frequency(), 100);  // exact at the default

  // The law by itself gives 100.00001525878906 at the default, two single-precision steps above
  // 100. The exact 100 therefore belongs to the default value alone, and moving the control by
  // 1e-12 already brings the law's own result back.
  struct {
    double x, hz, tolerance;
  } cases[] = {
      {0, 0.009999999776482582, 0},
      {1, 1000, 0},
      {0.5, 3.162262, 5e-7},
      {0.9, 316.2274, 5e-5},
      // Next to the default the law itself applies.
      {0.8000001736387751 + 1e-12, 100.00001525878906, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    f.SetNormalized(c.x);
    const double hz = p->frequency();
    EXPECT_NEAR(hz, c.hz, c.tolerance);
    EXPECT_EQ(hz, double(float(hz)));  // a single-precision value
  }
  // The way back is the parameter's own normalization.
  EXPECT_EQ(f.Normalize(100), 0.8000001736387751);
  EXPECT_EQ(f.Normalize(1000), 1);
}

TEST(Processor, LegacyPlain) {
  auto p = newProcessor(1);
  EXPECT_EQ(p->legacyPlain(kMix), 100.0f);
  EXPECT_EQ(p->legacyPlain(kCoefficients), 12.0f);
  EXPECT_EQ(p->legacyPlain(kTransitionBandwidth), 0.1f);
  p->controls[kMix]->SetNormalized(0.3);
  // The normalized value is rounded to single precision before it is scaled. With 0.3 this gives
  // about -39.999996, where scaling the double would give -40.
  EXPECT_EQ(p->legacyPlain(kMix), float(-100 + double(0.3f) * 200));
  // An ID outside 0..3 reads as 0.
  EXPECT_EQ(p->legacyPlain(7), 0.0f);
}

TEST(Processor, FormatFrequency) {
  // The unit is chosen from the value before rounding: 999.99 is below 1000, so it keeps Hz
  // although four digits turn it into 1000.
  struct {
    double v;
    const char* text;
  } cases[] = {
      {100, "100 Hz"},      {1000, "1 kHz"},     {0.01, "0.01 Hz"}, {12.345, "12.35 Hz"},
      {999.9, "999.9 Hz"},  {999.99, "1000 Hz"}, {2500, "2.5 kHz"}, {0.00001234, "1.234e-05 Hz"},
      {12346, "12.35 kHz"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFrequency(c.v), c.text) << c.v;
}

// The coefficient count is the single-precision plain value rounded half to even.
TEST(Processor, OrderRounding) {
  auto p = newProcessor(1);
  auto& coeffs = *p->controls[kCoefficients];
  // The plain value is 1 + 31 times the normalized one, so 1.5 / 31 gives 2.5 and 2.5 / 31 gives
  // 3.5. These ties go to 2 and 4, where rounding half up would give 3 and 4.
  struct {
    double normalized;
    float plain;
    int64_t order;
  } cases[] = {{0, 1, 1}, {1, 32, 32}, {1.5 / 31, 2.5f, 2}, {2.5 / 31, 3.5f, 4}, {0.3, 10.3f, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.normalized);
    coeffs.SetNormalized(c.normalized);
    EXPECT_NEAR(p->legacyPlain(kCoefficients), c.plain, 1e-5);
    // The rounded count is visible only in the shifter, which takes it over when a block is
    // processed.
    Block b(*p, 1, 1, 4);
    p->ProcessAudio(*b.ctx);
    EXPECT_EQ(p->shifters[0].order, c.order);
  }
  coeffs.SetNormalized(1.5 / 31);
  // Checked exactly, because the tie case means something only if the plain value is 2.5 itself
  // and not a neighbour.
  EXPECT_EQ(p->legacyPlain(kCoefficients), 2.5f);
}

TEST(Processor, ApplyFactoryProgramChangesNothing) {
  auto p = newProcessor(2);
  const double values[] = {0.25, 0.1, 0.9, 0.6};
  for (int i = 0; i < 4; ++i) p->controls[i]->SetNormalized(values[i]);
  // Indices outside the one-entry list must be harmless too.
  for (int32_t index : {0, 1, -1, 1000}) p->ApplyFactoryProgram(index);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p->controls[i]->GetNormalized(), values[i]);
}

// Blocks of changing length and settings, mono and stereo, separate and
// in-place buffers: every output sample equals the per-sample law.
TEST(Processor, MatchesPerSampleLaw) {
  for (int32_t channels : {1, 2}) {
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, in place " << inPlace);
      auto p = newProcessor(channels);
      ASSERT_TRUE(p->Initialize(44100, 4096).has_value());
      // Kept across all five blocks, as t is, so signal state lost or repeated at a block boundary
      // shows up as a difference.
      Reference ref[2];
      int64_t t = 0;
      // 3000 exceeds the processor's piece of 1024 samples and is split into 1024, 1024 and 952.
      // The empty block changes settings without any sample; the reference never sees it, so it
      // must leave no trace in later output.
      const int lengths[] = {512, 1, 3000, 0, 77};
      const double mixes[] = {1, 0.0, 0.5, 0.3, 0.77};
      const double freqs[] = {0.8000001736387751, 0.5, 0.95, 0.95, 0.1};
      // These select 12, 12, 2, 2 and 31 coefficients, so the filter length changes while signal
      // is still in the history.
      const double coeffs[] = {11.0 / 31, 11.0 / 31, 1.0 / 31, 1.0 / 31, 30.0 / 31};
      for (int k = 0; k < 5; ++k) {
        p->controls[kMix]->SetNormalized(mixes[k]);
        p->controls[kFrequency]->SetNormalized(freqs[k]);
        p->controls[kCoefficients]->SetNormalized(coeffs[k]);
        p->controls[kTransitionBandwidth]->SetNormalized(k == 2 ? 0.25 : 0.5);
        const int n = lengths[k];
        Block b(*p, channels, channels, n);
        for (int ch = 0; ch < channels; ++ch)
          for (int i = 0; i < n; ++i) b.in[ch][i] = signal(ch, t + i);
        if (inPlace) {
          for (int ch = 0; ch < channels; ++ch) {
            // Input and output now view the same memory, and processing overwrites the input. The
            // expected values are therefore computed from signal() again.
            b.out[ch] = b.in[ch];
            b.ctx->Output[ch] = Channel(b.out[ch]);
            b.ctx->Input[ch] = Channel(b.out[ch]);
          }
        }
        p->ProcessAudio(*b.ctx);
        const double speed = p->frequency();
        const int64_t order = static_cast<int64_t>(std::nearbyint(p->legacyPlain(kCoefficients)));
        for (int ch = 0; ch < channels; ++ch) {
          for (int i = 0; i < n; ++i) {
            const float want =
                ref[ch].Sample(signal(ch, t + i), speed, order,
                               p->legacyPlain(kTransitionBandwidth), p->legacyPlain(kMix));
            ASSERT_EQ(bits(b.out[ch][i]), bits(want))
                << "block " << k << " ch " << ch << " i " << i;
          }
        }
        t += n;
      }
    }
  }
}

// A host feeding one buffer to both inputs (mono into a stereo insert) gets two
// identical channels, each exactly the per-sample law.
TEST(Processor, SharedInputBufferFeedsBothChannels) {
  auto p = newProcessor(2);
  ASSERT_TRUE(p->Initialize(44100, 4096).has_value());
  Reference ref[2];
  const int n = 700;
  Block b(*p, 2, 2, n);
  for (int i = 0; i < n; ++i) b.in[0][i] = signal(0, i);
  // b.in[1] stays silent, so channel 1 can match only if the processor reads through the context's
  // view.
  b.ctx->Input[1] = Channel(b.in[0]);
  p->ProcessAudio(*b.ctx);
  const int64_t order = static_cast<int64_t>(std::nearbyint(p->legacyPlain(kCoefficients)));
  for (int ch = 0; ch < 2; ++ch) {
    for (int i = 0; i < n; ++i) {
      const float want = ref[ch].Sample(signal(0, i), p->frequency(), order,
                                        p->legacyPlain(kTransitionBandwidth), p->legacyPlain(kMix));
      ASSERT_EQ(bits(b.out[ch][i]), bits(want)) << "ch " << ch << " i " << i;
    }
  }
}

// A stereo processor given one input and two outputs shifts channel 0 and
// silences output 1; given no output at all it touches nothing.
TEST(Processor, FewerChannels) {
  auto p = newProcessor(2);
  const int n = 256;
  Block b(*p, 1, 2, n);
  for (int i = 0; i < n; ++i) b.in[0][i] = signal(0, i);
  p->ProcessAudio(*b.ctx);
  Reference ref;
  for (int i = 0; i < n; ++i) {
    // The literals are the parameter defaults. Initialize was not called, so this also covers a
    // freshly constructed instance.
    ASSERT_EQ(bits(b.out[0][i]), bits(ref.Sample(signal(0, i), 100, 12, 0.1f, 100))) << i;
    ASSERT_EQ(b.out[1][i], 0.0f) << i;
  }
  EXPECT_EQ(p->shifters[1].order, 0);  // channel 1 never ran

  // A third output is silenced.
  Block c(*p, 2, 3, n);
  p->ProcessAudio(*c.ctx);
  for (int i = 0; i < n; ++i) ASSERT_EQ(c.out[2][i], 0.0f);

  Block d(*p, 1, 0, n);
  // A copy, not a reference, so that the later comparison can detect a change.
  const auto before = p->shifters[0];
  p->ProcessAudio(*d.ctx);
  EXPECT_TRUE(sameState(before, p->shifters[0]));
}

// Only Initialize returns the shifters to "not configured"; activation keeps them.
// Deactivation keeps the signal state; activation and Initialize return both
// shifters to a new instance's state, so that nothing played before sounds again.
TEST(Processor, InitializeAndActivationClearDeactivationKeeps) {
  auto p = newProcessor(2);
  Block b(*p, 2, 2, 64);
  for (auto& c : b.in) std::fill(c.begin(), c.end(), 0.5f);
  p->ProcessAudio(*b.ctx);
  // Shows that the shifters were in use; otherwise the checks for a cleared state below would pass
  // without proving anything.
  ASSERT_EQ(p->shifters[0].order, 12);
  const auto before = p->shifters;
  ASSERT_TRUE(p->SetActive(false).has_value());
  EXPECT_TRUE(sameState(before[0], p->shifters[0]));
  EXPECT_TRUE(sameState(before[1], p->shifters[1]));
  ASSERT_TRUE(p->SetActive(true).has_value());
  EXPECT_TRUE(sameState(TevZelk32{}, p->shifters[0]));
  EXPECT_TRUE(sameState(TevZelk32{}, p->shifters[1]));

  // Puts state back into the shifters, which activation has just cleared, so that Initialize has
  // something to clear.
  p->ProcessAudio(*b.ctx);
  ASSERT_EQ(p->shifters[0].order, 12);
  ASSERT_TRUE(p->Initialize(48000, 512).has_value());
  EXPECT_EQ(p->SampleRate(), 48000);
  EXPECT_TRUE(sameState(TevZelk32{}, p->shifters[0]));
  EXPECT_TRUE(sameState(TevZelk32{}, p->shifters[1]));
}

TEST(Editions, Table) {
  const auto& table = editions();
  struct {
    const char *id, *name;
    int32_t channels;
    editorEdition editor;
  } want[] = {
      {"org.tevlinproject.zelk-frequency-shifter.mono", "Zelk Frequency Shifter Mono", 1,
       editorStandard},
      {"org.tevlinproject.zelk-frequency-shifter.stereo", "Zelk Frequency Shifter Stereo", 2,
       editorStandard},
      {"org.tevlinproject.zelk-frequency-shifter.retained",
       "Zelk Frequency Shifter (Retained Editor)", 1, editorRetained},
      {"org.tevlinproject.zelk-frequency-shifter.host-panel", "Zelk Frequency Shifter (Host Panel)",
       1, editorNone},
  };
  auto product = Product();
  EXPECT_EQ(product.Name, "Zelk Frequency Shifter");
  EXPECT_EQ(product.Factory.Vendor, "Tevlin Project");
  EXPECT_EQ(product.Factory.URL, "https://www.tevlinproject.org");
  EXPECT_EQ(product.Factory.Email, "");
  ASSERT_EQ(product.Classes.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].name);
    // The same objects in the same order, not just equal descriptions.
    EXPECT_EQ(product.Classes[i], table[i]);
    auto info = table[i]->GetInfo();
    EXPECT_EQ(info.ID, want[i].id);
    EXPECT_EQ(info.Name, want[i].name);
    EXPECT_EQ(info.Version, ZELK_VERSION);
    EXPECT_EQ(info.Vendor, "Tevlin Project");
    EXPECT_EQ(info.Category, "Fx");
    auto proc = table[i]->CreateProcessor();
    // CreateProcessor returns a framework type; the cast gives access to editorEdition, which a
    // new processor has as editorNone until the edition sets it.
    auto* zp = dynamic_cast<processor*>(proc.get());
    ASSERT_NE(zp, nullptr);
    EXPECT_EQ(zp->editorEdition, want[i].editor);
    EXPECT_EQ(zp->GetBuses()->audioBuses[1].ChannelCount, want[i].channels);
  }
}

}  // namespace
}  // namespace zelk
