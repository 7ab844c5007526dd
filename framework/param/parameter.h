// Automatable parameters: the Parameter record with its normalization laws, the
// fluent Builder, list parameters (Choice) and the frequency text parser.
//
// Threads: a parameter's value is one atomic 64-bit cell. GetNormalized,
// SetNormalized, SetPlain, Normalize and Denormalize take no lock and do not
// allocate, so the audio thread may call them while the UI thread does too.
// FormatValue and ParseValue allocate (UI thread). The public descriptive fields
// are written while building and only read once the parameter is registered.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"
#include "framework/param/smoother.h"

namespace vexa::param {

extern const Error& ErrInvalidNumber;       // "invalid number"
extern const Error& ErrUnknownOption;       // "unknown option"
extern const Error& ErrMissingName;         // "parameter name must not be empty"
extern const Error& ErrInvalidRange;        // "parameter max must be greater than min"
extern const Error& ErrInvalidCurveFactor;  // "invalid logarithmic curve factor"
extern const Error& ErrInvalidStepCount;    // "invalid step count"
extern const Error& ErrNoOptions;           // "choice parameter requires at least one option"
extern const Error& ErrDuplicateID;         // "parameter ID already registered"

// VST 3 ParameterInfo flag bits this framework sets.
inline constexpr uint32_t kCanAutomate = 1;
inline constexpr uint32_t kIsList = 8;
inline constexpr uint32_t kIsProgramChange = 0x8000;

// Plain value to display text.
using FormatFunc = std::function<std::string(double plain)>;
// Display text to plain value.
using ParseFunc = std::function<std::expected<double, Error>(std::string_view text)>;

class Builder;

class Parameter {
 public:
  uint32_t ID = 0;
  std::string Name;
  std::string ShortName;
  std::string Unit;
  double Min = 0;
  double Max = 1;
  double DefaultValue = 0;  // normalized
  int32_t StepCount = 0;    // 0: continuous; n > 0: plain values Min, Min+1, ..., Min+n
  uint32_t Flags = 0;
  int32_t UnitID = 0;

  Parameter(const Parameter&) = delete;
  Parameter& operator=(const Parameter&) = delete;

  double GetNormalized() const { return value_.load(); }
  double GetPlain() const { return Denormalize(GetNormalized()); }
  // NaN and infinities are ignored; other values are clamped to [0, 1].
  void SetNormalized(double normalized);
  // NaN and infinities are ignored.
  void SetPlain(double plain);

  double Normalize(double plain) const;
  double Denormalize(double normalized) const;

  std::string FormatValue(double normalized) const;
  std::expected<double, Error> ParseValue(std::string_view text) const;
  // The plain value a text names, as parsed: ParseValue is its Normalize. It
  // may lie outside Min..Max or be NaN or infinite. For formats that carry
  // plain values (CLAP), so that a parsed setting normalizes exactly as it
  // does through ParseValue.
  std::expected<double, Error> ParsePlain(std::string_view text) const;

  // The curve factor of the logarithmic law, or 0 for the linear one: what a
  // format that declares its laws (an LV2 port's logarithmic property) reads.
  double LogarithmicFactor() const { return logarithmicFactor_; }
  bool IsLogarithmic() const { return logarithmicFactor_ > 0; }

  // Attaches a smoother that follows every value set (null detaches). The
  // smoother is not owned and must outlive its attachment.
  void AttachSmoother(Smoother* smoother) { smoother_.store(smoother); }
  Smoother* AttachedSmoother() const { return smoother_.load(); }

 private:
  friend class Builder;
  Parameter() = default;

  std::atomic<double> value_{0.0};
  std::atomic<Smoother*> smoother_{nullptr};
  double logarithmicFactor_ = 0;  // 0: linear law
  double logarithmicScale_ = 0;   // ln(1 + logarithmicFactor_)
  FormatFunc formatFunc_;
  ParseFunc parseFunc_;

  static_assert(std::atomic<double>::is_always_lock_free);
};

// One entry of a list parameter: its plain value, its display name and further
// names the parser accepts.
struct ChoiceOption {
  double Value = 0;
  std::string Name;
  std::vector<std::string> Aliases;
};

// What TryBuild gives: the parameter always, and the joined validation error
// when it is invalid.
struct BuildResult {
  std::shared_ptr<Parameter> param;
  std::optional<Error> err;
};

// Declares one parameter. Steps record invalid arguments instead of failing;
// TryBuild reports them together. A builder is not copyable: copies would share
// the parameter under construction.
class Builder {
 public:
  Builder(uint32_t id, std::string name);
  Builder(Builder&&) = default;
  Builder& operator=(Builder&&) = default;
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Builder& ShortName(std::string name);
  Builder& Unit(std::string unit);
  Builder& Range(double minVal, double maxVal);
  Builder& Formatter(FormatFunc format, ParseFunc parse);
  Builder& AddFlags(uint32_t flags);
  Builder& Default(double plain);
  Builder& Logarithmic(double factor);
  Builder& Steps(int32_t count);

  BuildResult TryBuild();
  // TryBuild without the error: the parameter is usable even when invalid.
  std::shared_ptr<Parameter> Build() { return TryBuild().param; }

 private:
  friend Builder Choice(uint32_t id, std::string name, std::vector<ChoiceOption> options);

  std::shared_ptr<Parameter> param_;
  double rawDefault_ = 0;
  std::vector<Error> errs_;
};

// A builder for a fresh automatable parameter with range 0..1.
Builder New(uint32_t id, std::string name);

// A list parameter over options whose values run in unit steps.
Builder Choice(uint32_t id, std::string name, std::vector<ChoiceOption> options);

// Parses "440", "440 Hz", "440hz", "1.5 kHz", "2khz" into hertz.
std::expected<double, Error> FrequencyParser(std::string_view text);

}  // namespace vexa::param
