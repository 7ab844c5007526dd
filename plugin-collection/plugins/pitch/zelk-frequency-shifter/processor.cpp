#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/processor.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <span>
#include <stdexcept>

#include "framework/base/format.h"
#include "framework/bus/bus.h"
#include "framework/param/registry.h"

namespace zelk {

namespace {

using vexa::param::Parameter;

vexa::bus::Configuration shifterBuses(int32_t channels) {
  return vexa::bus::NewBuilder()
      .WithAudioInput("Input", channels)
      .WithAudioOutput("Output", channels)
      .MustBuild();
}

std::string formatBandwidth(double value) {
  return vexa::Sprintf("%.4g", value);
}

// The blend of one channel: out holds `up` on entry and the mix on return.
// Four samples at a time in SSE2 double lanes: each lane rounds exactly as the
// scalar expression does (no contraction, one rounding to single at the end).
void blend(float* out, const float* down, int n, double upGain, double downGain) {
  const __m128d g = _mm_set1_pd(upGain);
  const __m128d h = _mm_set1_pd(downGain);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 u = _mm_loadu_ps(out + i);
    const __m128 d = _mm_loadu_ps(down + i);
    const __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(u), g), _mm_mul_pd(_mm_cvtps_pd(d), h));
    const __m128d hi = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(u, u)), g),
                                  _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(d, d)), h));
    _mm_storeu_ps(out + i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }
  for (; i < n; ++i) {
    out[i] = static_cast<float>(static_cast<double>(out[i]) * upGain +
                                static_cast<double>(down[i]) * downGain);
  }
}

void silence(std::span<float> channel) {
  std::fill(channel.begin(), channel.end(), 0.0f);
}

bool overlaps(const float* a, int64_t na, const float* b, int64_t nb) {
  return a < b + nb && b < a + na;
}

}  // namespace

std::string formatFrequency(double value) {
  if (value >= 1000) return vexa::Sprintf("%.4g kHz", value / 1000);
  return vexa::Sprintf("%.4g Hz", value);
}

processor::processor(int32_t channels) : BaseProcessor(shifterBuses(channels)) {
  controls[kFrequency] = vexa::param::New(kFrequency, "Frequency")
                             .ShortName("Freq.")
                             .Range(kFrequencyMin, kFrequencyMax)
                             .Logarithmic(kFrequencyCurve)
                             .Default(kFrequencyDefault)
                             .Unit("Hz")
                             .Formatter(formatFrequency, vexa::param::FrequencyParser)
                             .Build();
  controls[kMix] = vexa::param::New(kMix, "Mix")
                       .ShortName("Mix")
                       .Range(-100, 100)
                       .Default(100)
                       .Unit("%")
                       .Build();
  controls[kCoefficients] = vexa::param::New(kCoefficients, "Coefficients")
                                .ShortName("Coeff.")
                                .Range(1, 32)
                                .Default(12)
                                .Build();
  controls[kTransitionBandwidth] = vexa::param::New(kTransitionBandwidth, "Transition Bandwidth")
                                       .ShortName("Bandwidth")
                                       .Range(kBandwidthMin, kBandwidthMax)
                                       .Default(kBandwidthDefault)
                                       .Formatter(formatBandwidth, nullptr)
                                       .Build();
  for (const auto& p : controls) {
    if (auto ok = params->Add(p); !ok) throw std::runtime_error(ok.error().Text());
  }
}

std::unique_ptr<processor> newProcessor(int32_t channels) {
  return std::make_unique<processor>(channels);
}

namespace {
std::atomic<EditorFactory> installedEditor{nullptr};
}  // namespace

void InstallEditor(EditorFactory factory) {
  installedEditor.store(factory);
}

std::unique_ptr<vexa::plugin::EditorView> processor::CreateEditor(
    const vexa::plugin::EditorContext& ctx) {
  EditorFactory make = installedEditor.load();
  if (!HasEditor() || !make) return nullptr;
  return make(*this, ctx);
}

vexa::Status processor::Initialize(double sampleRate, int32_t maxBlockSize) {
  shifters = {};
  return BaseProcessor::Initialize(sampleRate, maxBlockSize);
}

vexa::plugin::FactoryProgramList processor::FactoryPrograms() {
  return {.ID = 0,
          .Name = "Zelk Frequency Shifter",
          .ParameterID = kProgram,
          .Names = {"Default"},
          .DefaultIndex = 0};
}

double processor::frequency() const {
  const Parameter& p = *controls[kFrequency];
  const double x = p.GetNormalized();
  // The law below lands 1.5e-5 Hz off at the default; the default is exact.
  if (x == p.DefaultValue) return kFrequencyDefault;
  const double xs = static_cast<float>(x);
  const float u = static_cast<float>(9.999999747378752e-6 * std::expm1(std::log1p(100000.0) * xs));
  return static_cast<float>(0.009999999776482582 + 999.9900000002235 * static_cast<double>(u));
}

float processor::legacyPlain(uint32_t id) const {
  if (id >= controls.size()) return 0;
  const Parameter& p = *controls[id];
  return static_cast<float>(p.Denormalize(static_cast<float>(p.GetNormalized())));
}

void processor::ProcessAudio(vexa::process::Context& ctx) {
  const double speed = frequency();
  const int64_t order = static_cast<int64_t>(__builtin_roundeven(legacyPlain(kCoefficients)));
  const double bandwidth = legacyPlain(kTransitionBandwidth);
  const double mix = legacyPlain(kMix);

  const float upper = static_cast<float>((0.01 * mix + 1) * 0.5);
  const float lower = static_cast<float>(1.0 - static_cast<double>(upper));
  const double upGain = std::sqrt(upper);
  const double downGain = std::sqrt(lower);

  const size_t channels = std::min({ctx.Input.size(), ctx.Output.size(), size_t{2}});
  for (size_t ch = channels; ch < ctx.Output.size(); ++ch) silence(ctx.Output[ch]);

  const int64_t numSamples = ctx.NumSamples();
  bool ready[2] = {false, false};
  int64_t n[2] = {0, 0};
  for (size_t ch = 0; ch < channels; ++ch) {
    if (!shifters[ch].Configure(speed, order, bandwidth)) {
      silence(ctx.Output[ch]);
      continue;
    }
    ready[ch] = true;
    n[ch] = std::min({numSamples, static_cast<int64_t>(ctx.Input[ch].size()),
                      static_cast<int64_t>(ctx.Output[ch].size())});
  }

  // Both channels in one pass, unless one channel writes where the other reads or
  // writes: then channel 0 must be finished before channel 1 runs. Two channels may
  // read the same input (a mono source on a stereo insert); inputs are only read.
  if (channels == 2 && ready[0] && ready[1] && n[0] == n[1] &&
      !overlaps(ctx.Input[0].data(), n[0], ctx.Output[1].data(), n[1]) &&
      !overlaps(ctx.Output[0].data(), n[0], ctx.Input[1].data(), n[1]) &&
      !overlaps(ctx.Output[0].data(), n[0], ctx.Output[1].data(), n[1])) {
    const float* inL = ctx.Input[0].data();
    const float* inR = ctx.Input[1].data();
    float* outL = ctx.Output[0].data();
    float* outR = ctx.Output[1].data();
    for (int64_t done = 0; done < n[0];) {
      const int m = static_cast<int>(std::min<int64_t>(kPiece, n[0] - done));
      vexa::modulation::ProcessBlockStereo(shifters[0], shifters[1], inL + done, inR + done,
                                           outL + done, down_[0], outR + done, down_[1], m);
      blend(outL + done, down_[0], m, upGain, downGain);
      blend(outR + done, down_[1], m, upGain, downGain);
      done += m;
    }
    return;
  }

  for (size_t ch = 0; ch < channels; ++ch) {
    if (!ready[ch]) continue;
    const float* in = ctx.Input[ch].data();
    float* out = ctx.Output[ch].data();
    for (int64_t done = 0; done < n[ch];) {
      const int m = static_cast<int>(std::min<int64_t>(kPiece, n[ch] - done));
      shifters[ch].ProcessBlock(in + done, out + done, down_[ch], m);
      blend(out + done, down_[ch], m, upGain, downGain);
      done += m;
    }
  }
}

}  // namespace zelk
