/*
 * Splits each channel into an up-shifted and a down-shifted signal and blends the two by the Mix
 * value. A block first turns the parameters into shifter settings and two gains; the audio then
 * runs in pieces of at most kPiece samples, from input screened for infinities and NaNs, through
 * the shifter, to an in-place blend. The shifters carry state from piece to piece and block to
 * block, until initialization, activation or a non-finite result clears it. The editor is reached
 * only through a factory installed from outside.
 */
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

// The exponent field of a float with all bits set: infinities and NaNs.
constexpr int32_t kExponentBits = 0x7f800000;

// Whether no sample of p[0, n) is an infinity or a NaN. Eight samples at a time,
// on the bits alone.
bool allFinite(const float* p, int n) {
  const __m128i e = _mm_set1_epi32(kExponentBits);
  // Gathers hits from the whole run and is tested once after the loop, so the loop has no branch
  // per sample.
  __m128i bad = _mm_setzero_si128();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 4));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi32(_mm_and_si128(a, e), e));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi32(_mm_and_si128(b, e), e));
  }
  bool finite = _mm_movemask_epi8(bad) == 0;
  // The last n % 8 samples: with n = 11, eight go through the vectors and three come here.
  for (; i < n; ++i) finite &= std::isfinite(p[i]);
  return finite;
}

// in[0, n) into out with every infinity and NaN replaced by 0.
void finiteCopy(const float* in, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = std::isfinite(in[i]) ? in[i] : 0.0f;
}

// The blend of one channel: out holds `up` on entry and the mix on return.
// Four samples at a time in SSE2 double lanes: each lane rounds exactly as the
// scalar expression does (no contraction, one rounding to single at the end).
// Returns whether every result is finite.
bool blend(float* out, const float* down, int n, double upGain, double downGain) {
  const __m128d g = _mm_set1_pd(upGain);
  const __m128d h = _mm_set1_pd(downGain);
  const __m128i e = _mm_set1_epi32(kExponentBits);
  __m128i bad = _mm_setzero_si128();
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 u = _mm_loadu_ps(out + i);
    const __m128 d = _mm_loadu_ps(down + i);
    // The conversion to double takes only the low two floats, so movehl brings the upper two down
    // for `hi`.
    const __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(u), g), _mm_mul_pd(_mm_cvtps_pd(d), h));
    const __m128d hi = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(u, u)), g),
                                  _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(d, d)), h));
    const __m128 r = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
    _mm_storeu_ps(out + i, r);
    bad = _mm_or_si128(bad, _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(r), e), e));
  }
  bool finite = _mm_movemask_epi8(bad) == 0;
  for (; i < n; ++i) {
    out[i] = static_cast<float>(static_cast<double>(out[i]) * upGain +
                                static_cast<double>(down[i]) * downGain);
    finite &= std::isfinite(out[i]);
  }
  return finite;
}

void silence(std::span<float> channel) {
  std::fill(channel.begin(), channel.end(), 0.0f);
}

bool overlaps(const float* a, int64_t na, const float* b, int64_t nb) {
  // Half-open ranges: buffers that merely touch, such as b == a + na, do not overlap.
  return a < b + nb && b < a + na;
}

}  // namespace

std::string formatFrequency(double value) {
  // 1500 reads "1.5 kHz" and 440 reads "440 Hz".
  if (value >= 1000) return vexa::Sprintf("%.4g kHz", value / 1000);
  return vexa::Sprintf("%.4g Hz", value);
}

// Each control sits at the index equal to its id; frequency() and legacyPlain() look them up that
// way. A parameter that the registry refuses makes construction throw.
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
// One factory for the whole process; while it is null, CreateEditor returns no view.
std::atomic<EditorFactory> installedEditor{nullptr};
}  // namespace

void InstallEditor(EditorFactory factory) {
  installedEditor.store(factory);
}

std::unique_ptr<vexa::plugin::EditorView> processor::CreateEditor(
    const vexa::plugin::EditorContext& ctx) {
  // Loaded once, so the pointer tested for null is the one called even if InstallEditor runs in
  // between.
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

// The plain value with single-precision rounding both before and after the parameter's own
// mapping. An id past the last control gives 0.
float processor::legacyPlain(uint32_t id) const {
  if (id >= controls.size()) return 0;
  const Parameter& p = *controls[id];
  return static_cast<float>(p.Denormalize(static_cast<float>(p.GetNormalized())));
}

void processor::ProcessAudio(vexa::process::Context& ctx) {
  const double speed = frequency();
  // Ties go to the even number: 12.5 gives 12 and 13.5 gives 14.
  const int64_t order = static_cast<int64_t>(__builtin_roundeven(legacyPlain(kCoefficients)));
  const double bandwidth = legacyPlain(kTransitionBandwidth);
  const double mix = legacyPlain(kMix);

  // Mix as shares of power: 100 gives 1 and 0, so only the up-shifted signal is heard, and -100
  // the reverse. At -37.5 the shares are 0.3125 and 0.6875 and the gains about 0.559 and 0.829,
  // whose squares add up to 1.
  const float upper = static_cast<float>((0.01 * mix + 1) * 0.5);
  const float lower = static_cast<float>(1.0 - static_cast<double>(upper));
  const double upGain = std::sqrt(upper);
  const double downGain = std::sqrt(lower);

  // The per-channel state here has two slots. Outputs beyond the paired channels are silenced, so
  // none is left with old buffer contents.
  const size_t channels = std::min({ctx.Input.size(), ctx.Output.size(), size_t{2}});
  for (size_t ch = channels; ch < ctx.Output.size(); ++ch) silence(ctx.Output[ch]);

  const int64_t numSamples = ctx.NumSamples();
  bool ready[2] = {false, false};
  int64_t n[2] = {0, 0};
  for (size_t ch = 0; ch < channels; ++ch) {
    // Settings are handed over on every block, so parameter changes take effect at block
    // boundaries. A channel whose settings are refused goes silent and stays not ready, while the
    // other still runs.
    if (!shifters[ch].Configure(speed, order, bandwidth)) {
      silence(ctx.Output[ch]);
      continue;
    }
    ready[ch] = true;
    // The shortest of the three lengths, so neither span is overrun.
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
    // m never exceeds kPiece, which bounds what one pass writes into down_ and finite_. An empty
    // block skips the loop.
    for (int64_t done = 0; done < n[0];) {
      const int m = static_cast<int>(std::min<int64_t>(kPiece, n[0] - done));
      const float* inL = finiteInput(0, ctx.Input[0].data() + done, m);
      const float* inR = finiteInput(1, ctx.Input[1].data() + done, m);
      float* outL = ctx.Output[0].data() + done;
      float* outR = ctx.Output[1].data() + done;
      vexa::modulation::ProcessBlockStereo(shifters[0], shifters[1], inL, inR, outL, down_[0], outR,
                                           down_[1], m);
      // The shifter has left the up-shifted signal in the output and the down-shifted one in
      // down_, so blending must come after it. A bad result restarts its own channel only.
      if (!blend(outL, down_[0], m, upGain, downGain)) restart(0, outL, m);
      if (!blend(outR, down_[1], m, upGain, downGain)) restart(1, outR, m);
      done += m;
    }
    // Falling through would run the same samples through the shifters a second time.
    return;
  }

  // Also taken by a single channel, by unequal lengths and when one channel is not ready.
  for (size_t ch = 0; ch < channels; ++ch) {
    if (!ready[ch]) continue;
    for (int64_t done = 0; done < n[ch];) {
      const int m = static_cast<int>(std::min<int64_t>(kPiece, n[ch] - done));
      const float* in = finiteInput(ch, ctx.Input[ch].data() + done, m);
      float* out = ctx.Output[ch].data() + done;
      shifters[ch].ProcessBlock(in, out, down_[ch], m);
      if (!blend(out, down_[ch], m, upGain, downGain)) restart(ch, out, m);
      done += m;
    }
  }
}

// Returns the input itself when it is clean, without copying, or else a scrubbed copy in
// finite_[ch], which the next scrub of that channel overwrites. Callers must read through the
// returned pointer; the host's input is never written.
const float* processor::finiteInput(size_t ch, const float* in, int n) {
  if (allFinite(in, n)) return in;
  finiteCopy(in, finite_[ch], n);
  return finite_[ch];
}

// Silences the whole piece, including its finite samples, and clears the shifter so that a
// non-finite value held in its state cannot spoil later pieces. The caller goes on with the next
// piece without calling Configure again.
void processor::restart(size_t ch, float* out, int n) {
  std::fill_n(out, n, 0.0f);
  shifters[ch].Reset();
}

vexa::Status processor::SetActive(bool active) {
  // An activated instance starts from silence, exactly as a new one does: the
  // shifters are designed afresh by the first block.
  if (active) shifters = {};
  return BaseProcessor::SetActive(active);
}

}  // namespace zelk
