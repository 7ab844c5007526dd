// The measurement. Precision: the tones are made and the estimates formed in
// double; the plug-in sees and gives single-precision samples. Complex
// exponentials come from a rotating phasor that is set exactly every
// kPhasorResync frames, so its error stays near double rounding whatever the
// span.
#include "host/measure.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "framework/base/format.h"

namespace vexa::host::measure {

namespace {

using cplx = std::complex<double>;

constexpr double kPi = 3.141592653589793;
// Kaiser window shape: sidelobes far below what single-precision audio holds,
// a main lobe about six bins wide on each side (within kGuardBins).
constexpr double kKaiserBeta = 18;
// The settling ends where what is left of the impulse response adds up to
// this fraction of its largest sample (-160 dB). What a tone's switch leaves
// ringing is bounded by that sum, however long and loud the ringing before.
constexpr double kTailFraction = 1e-8;
constexpr int64_t kPhasorResync = 256;
// Levels of exact silence, dB: below anything a floor can reach.
constexpr double kSilenceDb = -400;

double besselI0(double x) {
  const double q = x * x / 4;
  double sum = 1, term = 1;
  for (int k = 1; k < 1000; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

std::vector<double> kaiser(size_t n) {
  std::vector<double> w(n, 1.0);
  if (n < 2) return w;
  const double norm = besselI0(kKaiserBeta);
  for (size_t i = 0; i < n; ++i) {
    const double r = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1;
    w[i] = besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - r * r))) / norm;
  }
  return w;
}

// e^(j 2 pi cycles n) for n = 0, 1, 2, ...
class phasor {
 public:
  explicit phasor(double cyclesPerFrame)
      : cycles_(cyclesPerFrame), step_(std::polar(1.0, 2 * kPi * cyclesPerFrame)) {}
  cplx next() {
    if (n_ % kPhasorResync == 0) {
      const double c = cycles_ * static_cast<double>(n_);
      value_ = std::polar(1.0, 2 * kPi * (c - std::floor(c)));
    }
    const cplx v = value_;
    value_ *= step_;
    ++n_;
    return v;
  }

 private:
  double cycles_;
  cplx step_, value_{1, 0};
  int64_t n_ = 0;
};

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Where a signed frequency sounds: folded into 0 .. rate / 2.
double folded(double hz, double rate) {
  double f = std::fmod(hz, rate);
  if (f < 0) f += rate;
  return f > rate / 2 ? rate - f : f;
}

// Distance between two signed frequencies on the circle of the rate.
double apart(double a, double b, double rate) {
  double d = std::fmod(std::abs(a - b), rate);
  return std::min(d, rate - d);
}

double levelDb(double amplitude, double reference) {
  return amplitude > 0 ? 20 * std::log10(amplitude / reference) : kSilenceDb;
}

// Two instances driven block by block with the same frame counts: a gets the
// cosine, b the sine. Only a's processing is timed.
class lockstep {
  Subject& a_;
  Subject& b_;

 public:
  lockstep(Subject& a, Subject& b, int32_t block)
      : a_(a), b_(b), inA(static_cast<size_t>(block)), inB(static_cast<size_t>(block)) {
    for (Subject* s : {&a, &b}) {
      auto& ins = s == &a ? inPtrsA_ : inPtrsB_;
      auto& bufs = s == &a ? outA_ : outB_;
      auto& outs = s == &a ? outPtrsA_ : outPtrsB_;
      ins.assign(static_cast<size_t>(s->InputChannels()), (s == &a ? inA : inB).data());
      bufs.assign(static_cast<size_t>(s->OutputChannels()),
                  std::vector<float>(static_cast<size_t>(block)));
      for (auto& v : bufs) outs.push_back(v.data());
    }
  }

  std::vector<float> inA, inB;
  std::span<const float> outA() const { return outA_[0]; }
  std::span<const float> outB() const { return outB_[0]; }

  Status run(int32_t n) {
    const double t0 = cpuSeconds();
    if (auto s = a_.Process(inPtrsA_, outPtrsA_, n); !s) return s;
    cpu_ += cpuSeconds() - t0;
    frames_ += n;
    return b_.Process(inPtrsB_, outPtrsB_, n);
  }
  double nsPerFrame() const { return frames_ > 0 ? cpu_ * 1e9 / static_cast<double>(frames_) : 0; }

 private:
  std::vector<const float*> inPtrsA_, inPtrsB_;
  std::vector<std::vector<float>> outA_, outB_;
  std::vector<float*> outPtrsA_, outPtrsB_;
  double cpu_ = 0;
  int64_t frames_ = 0;
};

struct impulseResult {
  int64_t peak = -1;
  int64_t settle = 0;
  bool settled = true;
};

// An impulse into a (b gets silence): where its response peaks and how long
// the response takes to die away.
std::expected<impulseResult, Error> impulse(lockstep& run, int32_t block, int64_t maxFrames) {
  std::vector<float> mag;
  double total = 0, peakValue = 0;
  impulseResult r;
  std::fill(run.inB.begin(), run.inB.end(), 0.0f);
  constexpr int64_t kQuiet = 4096;
  bool quiet = false;
  for (int64_t pos = 0; pos < maxFrames && !quiet;) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, maxFrames - pos));
    std::fill(run.inA.begin(), run.inA.end(), 0.0f);
    if (pos == 0) run.inA[0] = 1.0f;
    if (auto s = run.run(n); !s) return Fail(s.error());
    for (int32_t i = 0; i < n; ++i) {
      const double v = std::abs(static_cast<double>(run.outA()[static_cast<size_t>(i)]));
      if (!std::isfinite(v)) return Fail(Error("the impulse response is not finite"));
      if (v > peakValue) {
        peakValue = v;
        r.peak = pos + i;
      }
      total += v;
      mag.push_back(static_cast<float>(v));
    }
    pos += n;
    // An exponential tail whose last kQuiet frames add up to almost nothing
    // has nothing left worth waiting for.
    if (total > 0 && pos >= kQuiet) {
      double recent = 0;
      for (int64_t i = pos - kQuiet; i < pos; ++i) recent += mag[static_cast<size_t>(i)];
      quiet = recent <= peakValue * kTailFraction * 1e-4;
    }
  }
  if (total == 0) return r;  // silence: nothing to wait for
  double tail = 0;
  int64_t t = static_cast<int64_t>(mag.size());
  while (t > 0 && tail + mag[static_cast<size_t>(t - 1)] <= peakValue * kTailFraction) {
    tail += mag[static_cast<size_t>(--t)];
  }
  r.settled = quiet;
  r.settle = quiet ? std::min(t + 64, maxFrames) : maxFrames;
  return r;
}

}  // namespace

double LeakageFloorDb() {
  static const double floor = [] {
    // The window's transform relative to its peak, from kGuardBins out to
    // where its sidelobes have long fallen, in sixteenths of a bin.
    constexpr size_t n = 2048;
    const std::vector<double> w = kaiser(n);
    double sum = 0;
    for (double v : w) sum += v;
    double worst = 0;
    for (double bins = kGuardBins; bins <= 64; bins += 1.0 / 16) {
      phasor p(-bins / n);
      cplx acc = 0;
      for (double v : w) acc += v * p.next();
      worst = std::max(worst, std::abs(acc) / sum);
    }
    return 20 * std::log10(worst);
  }();
  return floor;
}

std::vector<double> LogTones(double from, double to, int n) {
  std::vector<double> tones;
  for (int i = 0; i < n; ++i) {
    tones.push_back(n == 1 ? from : from * std::pow(to / from, static_cast<double>(i) / (n - 1)));
  }
  if (n > 1) tones.back() = to;
  return tones;
}

int SixthOctavePoints(double from, double to) {
  return 1 + static_cast<int>(std::lround(6 * std::log2(to / from)));
}

std::expected<Curve, Error> MeasureCurve(const SubjectMaker& make,
                                         const std::vector<Setting>& settings,
                                         const Config& config) {
  const double rate = config.rate;
  if (!(rate > 0) || config.block < 1) return Fail(Error("measure: bad rate or block size"));
  for (double f : config.tones) {
    if (!(f > 0 && f < rate / 2))
      return Fail(
          Errorf("a tone of %v Hz is not between 0 and half the rate (%v Hz)", f, rate / 2));
  }

  std::unique_ptr<Subject> subjects[2];
  for (auto& s : subjects) {
    auto made = make();
    if (!made) return Fail(made.error());
    s = std::move(*made);
    if (s->InputChannels() < 1) return Fail(Error("the plug-in takes no audio input"));
    if (s->OutputChannels() < 1) return Fail(Error("the plug-in has no audio output"));
    for (const Setting& set : settings) {
      if (auto st = s->Set(set.name, set.text); !st) return Fail(st.error());
    }
  }
  Subject& a = *subjects[0];
  Subject& b = *subjects[1];

  Curve curve;
  curve.settings = settings;
  for (const std::string& name : a.ParameterNames()) {
    auto text = a.Text(name);
    curve.values.emplace_back(name, text ? *text : std::string("?"));
  }
  if (config.shift) {
    curve.shift = *config.shift;
    curve.shiftFrom = "--shift";
  } else if (auto f = a.Plain("Frequency"); f) {
    curve.shift = *f * rate / kReferenceRate;
    auto text = a.Text("Frequency");
    curve.shiftFrom = "Frequency " + (text ? *text : FormatShortest(*f));
  } else {
    curve.shiftFrom = "no Frequency parameter";
  }
  const double s = curve.shift;
  if (!std::isfinite(s)) return Fail(Error("the shift is not a number"));

  for (Subject* sub : {&a, &b}) {
    if (auto st = sub->Start(rate, config.block); !st) return Fail(st.error());
  }
  curve.reportedLatency = a.LatencyFrames();
  lockstep run(a, b, config.block);

  const int64_t maxSettle = std::max<int64_t>(1, std::llround(config.maxSettleSeconds * rate));
  auto imp = impulse(run, config.block, maxSettle);
  if (!imp) return Fail(imp.error());
  curve.impulsePeak = imp->peak;
  curve.settled = imp->settled;
  curve.settleSeconds = static_cast<double>(imp->settle) / rate;

  const double floorDb = LeakageFloorDb();
  const int64_t minSpan = std::max<int64_t>(64, std::llround(config.minAnalysisSeconds * rate));
  // Two million frames of complex doubles (32 MB) at most, whatever the rate.
  const int64_t maxSpan =
      std::min<int64_t>(std::llround(config.maxAnalysisSeconds * rate), int64_t{1} << 21);
  curve.minAnalysisSeconds = std::numeric_limits<double>::infinity();

  struct estimates {
    cplx plus, minus, tone;
    double rest = 0;
  };
  std::vector<estimates> found;
  std::vector<double> window;
  std::vector<cplx> y;

  for (size_t k = 0; k < config.tones.size(); ++k) {
    if (config.progress) config.progress(k, config.tones.size());
    const double f = config.tones[k];
    // The components to tell apart, and the closest any two of them (or the
    // tone and its mirror image, where harmonics would sit) come.
    std::vector<double> comps = {f};
    if (s != 0) comps = {f + s, f - s, f};
    double spacing = std::min(f, rate / 2 - f);
    for (size_t i = 0; i < comps.size(); ++i) {
      for (size_t j = i + 1; j < comps.size(); ++j) {
        spacing = std::min(spacing, apart(comps[i], comps[j], rate));
      }
    }
    const double needed = spacing > 0 ? std::ceil(kGuardBins * rate / spacing) : HUGE_VAL;
    if (needed > static_cast<double>(maxSpan)) {
      return Fail(
          Errorf("a tone of %v Hz with a shift of %v Hz needs more than %v s of analysis "
                 "to tell its components apart",
                 f, s, static_cast<double>(maxSpan) / rate));
    }
    const int64_t span = std::max<int64_t>(minSpan, static_cast<int64_t>(needed));
    curve.minAnalysisSeconds = std::min(curve.minAnalysisSeconds, static_cast<double>(span) / rate);
    curve.maxAnalysisSeconds = std::max(curve.maxAnalysisSeconds, static_cast<double>(span) / rate);
    if (window.size() != static_cast<size_t>(span)) window = kaiser(static_cast<size_t>(span));
    y.assign(static_cast<size_t>(span), cplx{});

    const int64_t settle = imp->settle;
    phasor tone(f / rate);
    for (int64_t pos = 0; pos < settle + span;) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(config.block, settle + span - pos));
      for (int32_t i = 0; i < n; ++i) {
        const cplx x = config.amplitude * tone.next();
        run.inA[static_cast<size_t>(i)] = static_cast<float>(x.real());
        run.inB[static_cast<size_t>(i)] = static_cast<float>(x.imag());
      }
      if (auto st = run.run(n); !st) return Fail(st.error());
      for (int32_t i = 0; i < n; ++i) {
        const int64_t at = pos + i - settle;
        if (at < 0) continue;
        y[static_cast<size_t>(at)] = {run.outA()[static_cast<size_t>(i)],
                                      run.outB()[static_cast<size_t>(i)]};
      }
      pos += n;
    }

    double wsum = 0;
    for (double v : window) wsum += v;
    auto estimate = [&](double hz) {
      phasor p(-hz / rate);
      cplx acc = 0;
      for (size_t i = 0; i < y.size(); ++i) acc += window[i] * y[i] * p.next();
      return acc / wsum;
    };
    std::vector<cplx> amps;
    for (double hz : comps) amps.push_back(estimate(hz));
    std::vector<phasor> model;
    for (double hz : comps) model.emplace_back(hz / rate);
    double restPower = 0;
    for (size_t i = 0; i < y.size(); ++i) {
      cplx r = y[i];
      for (size_t c = 0; c < comps.size(); ++c) r -= amps[c] * model[c].next();
      if (!std::isfinite(r.real()) || !std::isfinite(r.imag()))
        return Fail(Errorf("the output for a tone of %v Hz is not finite", f));
      restPower += window[i] * std::norm(r);
    }
    estimates e;
    if (s != 0) {
      e.plus = amps[0];
      e.minus = amps[1];
      e.tone = amps[2];
    } else {
      e.plus = amps[0];
    }
    e.rest = restPower / wsum;
    found.push_back(e);
  }
  curve.nsPerFrame = run.nsPerFrame();
  if (config.tones.empty()) curve.minAnalysisSeconds = 0;

  // The wanted sideband is the one that carries more of the tones, so a curve
  // shows how well the plug-in keeps the other one away, wherever it fails.
  if (s != 0) {
    double plus = 0, minus = 0;
    for (const estimates& e : found) {
      plus += std::norm(e.plus);
      minus += std::norm(e.minus);
    }
    curve.wanted = plus >= minus ? Wanted::Plus : Wanted::Minus;
  }

  const double amp = config.amplitude;
  for (size_t k = 0; k < found.size(); ++k) {
    const estimates& e = found[k];
    const double f = config.tones[k];
    ToneFigures t;
    t.tone = f;
    if (curve.wanted == Wanted::Tone) {
      t.wantedHz = f;
      t.wanted = levelDb(std::abs(e.plus), amp);
    } else {
      const bool plus = curve.wanted == Wanted::Plus;
      t.wantedHz = folded(plus ? f + s : f - s, rate);
      t.imageHz = folded(plus ? f - s : f + s, rate);
      t.wanted = levelDb(std::abs(plus ? e.plus : e.minus), amp);
      t.image = levelDb(std::abs(plus ? e.minus : e.plus), amp);
      t.residue = levelDb(std::abs(e.tone), amp);
    }
    t.rest = e.rest > 0 ? 10 * std::log10(e.rest / (amp * amp)) : kSilenceDb;
    // What lies beyond the floor below the strongest component is a bound.
    const double bound =
        std::max({t.wanted, t.image.value_or(kSilenceDb), t.residue.value_or(kSilenceDb)}) +
        floorDb;
    if (t.image && *t.image < bound) {
      t.image = bound;
      t.imageAtFloor = true;
    }
    if (t.residue && *t.residue < bound) {
      t.residue = bound;
      t.residueAtFloor = true;
    }
    if (t.rest < bound) {
      t.rest = bound;
      t.restAtFloor = true;
    }
    if (t.image) t.rejection = t.wanted - *t.image;
    curve.tones.push_back(t);
  }
  return curve;
}

}  // namespace vexa::host::measure
