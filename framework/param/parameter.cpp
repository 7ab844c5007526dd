/*
 * Converts between plain and normalized values under a stepped, linear or logarithmic law and
 * stores the normalized one. Both setters end in SetNormalized, which hands the plain value to an
 * attached smoother. Text passes through Denormalize on the way out and Normalize on the way in. A
 * positive StepCount takes precedence over the curve factor.
 */
#include "framework/param/parameter.h"

#include <cmath>

#include "framework/base/format.h"
#include "framework/param/text.h"

namespace vexa::param {

const Error& ErrInvalidNumber = Immortal<Error>("invalid number");
const Error& ErrUnknownOption = Immortal<Error>("unknown option");
const Error& ErrMissingName = Immortal<Error>("parameter name must not be empty");
const Error& ErrInvalidRange = Immortal<Error>("parameter max must be greater than min");
const Error& ErrInvalidCurveFactor = Immortal<Error>("invalid logarithmic curve factor");
const Error& ErrInvalidStepCount = Immortal<Error>("invalid step count");
const Error& ErrNoOptions = Immortal<Error>("choice parameter requires at least one option");
const Error& ErrDuplicateID = Immortal<Error>("parameter ID already registered");

namespace {

// Below this the curve is indistinguishable from a straight line in double.
constexpr double kMinCurveFactor = 0x1p-52;

// Clamps to [0, 1]; NaN becomes 0.
double clamp01(double v) {
  // Negated so that NaN, which fails the comparison, also ends up here.
  if (!(v > 0)) return 0;
  return v > 1 ? 1 : v;
}

}  // namespace

void Parameter::SetNormalized(double normalized) {
  if (!std::isfinite(normalized)) return;
  double v = clamp01(normalized);
  value_.store(v);
  // Loaded once, so a detach between the test and the call cannot put a null pointer here. The
  // smoother's target is in plain units.
  if (Smoother* s = smoother_.load()) s->SetTarget(Denormalize(v));
}

void Parameter::SetPlain(double plain) {
  // Checked before Normalize, which would turn an infinity into an ordinary 0 or 1.
  if (!std::isfinite(plain)) return;
  SetNormalized(Normalize(plain));
}

double Parameter::Normalize(double plain) const {
  if (std::isnan(plain)) return 0;
  if (StepCount > 0) return clamp01((plain - Min) / StepCount);
  if (!(Max > Min)) return 0;
  double u = clamp01((plain - Min) / (Max - Min));
  if (logarithmicFactor_ > kMinCurveFactor && u > 0 && u < 1) {
    // With factor 100000 over 0..1000, plain 1 gives u = 0.001 and log1p(100) / log1p(100000),
    // about 0.40.
    return std::log1p(u * logarithmicFactor_) / logarithmicScale_;
  }
  return u;
}

double Parameter::Denormalize(double normalized) const {
  double n = clamp01(normalized);
  // Halves round away from zero: 0.625 of 4 steps is 2.5 and gives Min + 3.
  if (StepCount > 0) return Min + std::round(n * StepCount);
  if (!(logarithmicFactor_ > 0)) return Min + n * (Max - Min);
  // The ends skip the arithmetic so that they give Min and Max exactly.
  if (n == 0) return Min;
  if (n == 1) return Max;
  double v = n;
  if (logarithmicFactor_ > kMinCurveFactor) {
    v = clamp01(std::expm1(n * logarithmicScale_) / logarithmicFactor_);
  }
  double plain = Min + v * (Max - Min);
  return plain > Max ? Max : plain;
}

std::string Parameter::FormatValue(double normalized) const {
  double plain = Denormalize(normalized);
  if (formatFunc_) return formatFunc_(plain);
  return Sprintf(StepCount > 0 ? "%.0f" : "%.2f", plain);
}

std::expected<double, Error> Parameter::ParsePlain(std::string_view text) const {
  return parseFunc_ ? parseFunc_(text) : parseFloat(text);
}

std::expected<double, Error> Parameter::ParseValue(std::string_view text) const {
  auto plain = ParsePlain(text);
  if (!plain) return std::unexpected(plain.error());
  return Normalize(*plain);
}

}  // namespace vexa::param
