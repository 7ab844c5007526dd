/*
 * Collects a parameter's settings in one shared Parameter, then normalizes the default and
 * validates the whole. Steps that check their argument queue an error and change nothing when it
 * is bad; Range and the text setters store unchecked, because TryBuild judges how the fields fit
 * together. Nothing that depends on several fields is computed before TryBuild, so steps may come
 * in any order. Choice uses the same chain and adds a name lookup in both directions.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/base/format.h"
#include "framework/param/parameter.h"
#include "framework/param/text.h"

namespace vexa::param {

Builder::Builder(uint32_t id, std::string name) : param_(new Parameter()) {
  param_->ID = id;
  param_->ShortName = name;
  param_->Name = std::move(name);
  param_->Flags = kCanAutomate;
}

Builder New(uint32_t id, std::string name) {
  return Builder(id, std::move(name));
}

Builder& Builder::ShortName(std::string name) {
  param_->ShortName = std::move(name);
  return *this;
}

Builder& Builder::Unit(std::string unit) {
  param_->Unit = std::move(unit);
  return *this;
}

Builder& Builder::Range(double minVal, double maxVal) {
  param_->Min = minVal;
  param_->Max = maxVal;
  return *this;
}

Builder& Builder::Formatter(FormatFunc format, ParseFunc parse) {
  param_->formatFunc_ = std::move(format);
  param_->parseFunc_ = std::move(parse);
  return *this;
}

Builder& Builder::AddFlags(uint32_t flags) {
  param_->Flags |= flags;
  return *this;
}

// Keeps the plain value for TryBuild to normalize, since Range or Steps may still follow.
// Default(2.5) with range 0..10 ends as 0.25.
Builder& Builder::Default(double plain) {
  if (std::isfinite(plain)) {
    rawDefault_ = plain;
  } else {
    errs_.push_back(Errorf("default value %v: %w", plain, ErrInvalidNumber));
  }
  return *this;
}

Builder& Builder::Logarithmic(double factor) {
  if (std::isfinite(factor) && factor > 0) {
    param_->logarithmicFactor_ = factor;
    // Must change together with the factor: Normalize divides by this scale and Denormalize
    // multiplies by it.
    param_->logarithmicScale_ = std::log1p(factor);
  } else {
    errs_.push_back(Errorf("factor %v: %w", factor, ErrInvalidCurveFactor));
  }
  return *this;
}

Builder& Builder::Steps(int32_t count) {
  if (count >= 0) {
    param_->StepCount = count;
  } else {
    errs_.push_back(Errorf("step count %d: %w", count, ErrInvalidStepCount));
  }
  return *this;
}

BuildResult Builder::TryBuild() {
  Parameter& p = *param_;
  // Runs before validation so that even a rejected parameter holds a value in 0..1: Normalize
  // clamps and turns NaN into 0.
  p.DefaultValue = p.Normalize(rawDefault_);
  p.SetNormalized(p.DefaultValue);

  // A copy, so that a second TryBuild does not repeat the findings of the first.
  std::vector<Error> errs = errs_;
  if (p.Name.empty()) errs.push_back(ErrMissingName);
  // Written so that a NaN bound is rejected too.
  if (!(p.Max > p.Min)) {
    errs.push_back(Errorf("%q: min %v, max %v: %w", p.Name, p.Min, p.Max, ErrInvalidRange));
  }
  // One step is one plain unit: range 0..10 needs 10 steps, and 3 is refused.
  if (p.StepCount > 0 && static_cast<double>(p.StepCount) != p.Max - p.Min) {
    errs.push_back(Errorf("%q: range %v..%v does not span %d steps: %w", p.Name, p.Min, p.Max,
                          p.StepCount, ErrInvalidStepCount));
  }
  if (p.logarithmicFactor_ > 0) {
    if (p.StepCount > 0) {
      errs.push_back(Errorf("%q: logarithmic normalization requires a continuous parameter: %w",
                            p.Name, ErrInvalidStepCount));
    }
    // -1e308..1e308 passes the max > min test, yet its span overflows to infinity.
    if (!std::isfinite(p.Max - p.Min)) {
      errs.push_back(Errorf("%q: logarithmic normalization requires a finite range span: %w",
                            p.Name, ErrInvalidRange));
    }
  }
  if (errs.empty()) return {param_, std::nullopt};
  return {param_, Error::Join(errs)};
}

Builder Choice(uint32_t id, std::string name, std::vector<ChoiceOption> options) {
  if (options.empty()) {
    Builder b = New(id, name);
    b.Formatter([](double) { return std::string(); }, nullptr);
    b.errs_.push_back(Errorf("%q: %w", name, ErrNoOptions));
    return b;
  }
  auto opts = std::make_shared<const std::vector<ChoiceOption>>(std::move(options));
  const size_t count = opts->size();
  auto format = [opts](double v) -> std::string {
    // An exact value wins; failing that, the truncated value is a position in the list, so an
    // unmatched 1.7 shows the second option.
    for (const ChoiceOption& o : *opts) {
      if (o.Value == v) return o.Name;
    }
    double index = std::trunc(v);  // NaN fails both comparisons
    if (index >= 0 && index < static_cast<double>(opts->size())) {
      return (*opts)[static_cast<size_t>(index)].Name;
    }
    return "Unknown";
  };
  // Names match the untrimmed text, aliases the trimmed one.
  auto parse = [opts](std::string_view text) -> std::expected<double, Error> {
    std::string_view trimmed = trimSpace(text);
    // The first match in list order wins, each option's name being tried before its aliases.
    for (const ChoiceOption& o : *opts) {
      if (equalFold(text, o.Name)) return o.Value;
      for (const std::string& alias : o.Aliases) {
        if (equalFold(trimmed, alias)) return o.Value;
      }
    }
    return std::unexpected(Errorf("%w: %s", ErrUnknownOption, text));
  };
  Builder b = New(id, std::move(name));
  // Values 0, 1, 2 give range 0..2 with 2 steps. Values 0, 5 give a span of 5 with 1 step, and a
  // single option gives an empty range; TryBuild reports both.
  b.Range(opts->front().Value, opts->back().Value)
      .Steps(static_cast<int32_t>(std::min<size_t>(count - 1, std::numeric_limits<int32_t>::max())))
      .Default(opts->front().Value)
      .AddFlags(kIsList)
      .Formatter(std::move(format), std::move(parse));
  return b;
}

}  // namespace vexa::param
