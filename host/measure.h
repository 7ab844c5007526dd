// What a setting does to the sound: a plug-in is run on test tones and its
// output is split, per tone, into the wanted component, the image (the other
// sideband of a frequency shifter), the residue of the input frequency and
// everything else (noise and spurious components), each as a level in dB
// relative to the tone.
//
// The plug-in is driven through Subject, a small format-neutral view of one
// loaded instance, so the measurement knows nothing of VST 3 (or LV2, CLAP).
//
// How: two instances run in lockstep, one fed a cosine and the other the sine
// of the same tone. Their outputs together are the response to a complex tone
// e^(j w t); for a plug-in that is linear in its input this puts the upper and
// lower sidebands and the residue at distinct signed frequencies (f + s, f - s,
// f), which stay apart even where their real frequencies fold onto one another
// (a tone at half the shift, or at the shift itself). Each component's complex
// amplitude is estimated with a Kaiser window over an analysis span long
// enough that the components lie at least kGuardBins apart; what leaks from
// one estimate into another is then below LeakageFloorDb, and a figure beyond
// that floor (relative to the strongest component) reads "at least" (or "at
// most"). The rest is the power left after the estimated components are taken
// away. Before each tone's analysis the instances settle for as long as their
// impulse response takes to die away.
//
// Threads: one thread drives a measurement and its subjects; nothing is shared.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/base/error.h"

namespace vexa::host::measure {

// One loaded plug-in instance, whatever its format.
class Subject {
 public:
  virtual ~Subject() = default;

  // Channels of the main audio input (fed the tone, every one alike) and of
  // the main audio output (the first is measured).
  virtual int InputChannels() const = 0;
  virtual int OutputChannels() const = 0;

  // The names of the parameters a user sets, in the plug-in's order.
  virtual std::vector<std::string> ParameterNames() const = 0;
  // Sets the parameter named name to the plug-in's own reading of text. Called
  // before Start; the processor sees the value from the first block on.
  virtual Status Set(std::string_view name, std::string_view text) = 0;
  // The parameter's current plain value and display text (with its unit); an
  // error when the plug-in has no such parameter.
  virtual std::expected<double, Error> Plain(std::string_view name) const = 0;
  virtual std::expected<std::string, Error> Text(std::string_view name) const = 0;

  // Sets up processing at rate in blocks of at most maxBlock frames and
  // switches it on.
  virtual Status Start(double rate, int32_t maxBlock) = 0;
  // Processes n frames (n <= maxBlock): in[c] feeds input channel c, out[c]
  // receives output channel c. No allocation in steady state.
  virtual Status Process(std::span<const float* const> in, std::span<float* const> out,
                         int32_t n) = 0;
  // The latency the plug-in reports, in frames.
  virtual int64_t LatencyFrames() const = 0;
};

using SubjectMaker = std::function<std::expected<std::unique_ptr<Subject>, Error>()>;

struct Setting {
  std::string name, text;
};

// The frequency shifter's oscillator runs against this rate: its shift is the
// Frequency parameter scaled by rate / kReferenceRate.
inline constexpr double kReferenceRate = 44100;

// Estimates lie at least this many bins (of the analysis span) apart.
inline constexpr double kGuardBins = 8;
// The window's own leakage at kGuardBins and beyond, dB (negative).
double LeakageFloorDb();

// n tones spaced evenly on a log scale from `from` to `to`, both included
// (one tone: `from`).
std::vector<double> LogTones(double from, double to, int n);
// The tone count that spaces from..to by about a sixth of an octave.
int SixthOctavePoints(double from, double to);

struct Config {
  double rate = kReferenceRate;
  std::optional<double> shift;  // Hz at rate; unset: from the plug-in's Frequency
  std::vector<double> tones;    // Hz, each above 0 and below rate / 2
  double amplitude = 0.5;       // of the test tone, full scale 1
  int32_t block = 512;
  double maxSettleSeconds = 5;      // longest settling before each tone
  double minAnalysisSeconds = 0.1;  // shortest analysis span
  double maxAnalysisSeconds = 24;   // longest (and 2^21 frames); beyond it the measurement fails
  // Called before each tone (index, count).
  std::function<void(size_t tone, size_t tones)> progress;
};

// Which output component is wanted: the shifted tone at f + s, at f - s, or
// (no shift) the tone itself.
enum class Wanted { Tone, Plus, Minus };

// One tone's figures, dB relative to the tone. A figure "at floor" lies beyond
// the leakage floor below the strongest component: its value is that bound (a
// level at most, a rejection at least).
struct ToneFigures {
  double tone = 0;                       // Hz
  double wantedHz = 0;                   // where the wanted component sounds
  std::optional<double> imageHz;         // where the image sounds; none without a shift
  double wanted = 0;                     // level
  std::optional<double> image, residue;  // levels; none without a shift
  std::optional<double> rejection;       // wanted - image
  double rest = 0;                       // level of everything else together
  bool imageAtFloor = false, residueAtFloor = false, restAtFloor = false;
};

struct Curve {
  std::vector<Setting> settings;                            // as asked
  std::vector<std::pair<std::string, std::string>> values;  // every parameter after them
  double shift = 0;                                         // Hz at the rate
  std::string shiftFrom;                                    // how the shift was found, for people
  Wanted wanted = Wanted::Tone;
  int64_t reportedLatency = 0;  // frames
  int64_t impulsePeak = -1;     // frame of the impulse response's largest sample; -1: silent
  double settleSeconds = 0;     // settling before each tone
  bool settled = true;          // false: the impulse response outlasted maxSettleSeconds
  double minAnalysisSeconds = 0, maxAnalysisSeconds = 0;
  double nsPerFrame = 0;  // processing cost of one instance, CPU time
  std::vector<ToneFigures> tones;
};

// Measures one setting: two new instances with the settings applied.
std::expected<Curve, Error> MeasureCurve(const SubjectMaker& make,
                                         const std::vector<Setting>& settings,
                                         const Config& config);

}  // namespace vexa::host::measure
