/*
 * Turns a coefficient count and a transition bandwidth into allpass coefficients. The transition
 * alone yields k and q, which are computed once per design; each coefficient then comes from two
 * fast-converging series in q, with angles set by its position and the order. DesignCoefficientsTo
 * validates before anything is written, while the steps below it do no checking of their own.
 */
#include "dsp/hilbert/designer.h"

#include <cmath>
#include <limits>

#include "framework/base/format.h"

namespace vexa::hilbert {
namespace {

constexpr double kPi = 3.141592653589793;
// Both series stop after the first term this small; q < 0.62 bounds them to a
// couple of dozen terms.
constexpr double kSeriesEnd = 1e-100;

}  // namespace

// NaN is ruled out first; an infinity fails because it exceeds the largest double.
bool isFinite(double v) {
  return !std::isnan(v) && std::fabs(v) <= std::numeric_limits<double>::max();
}

Status validateDesignParams(long long numberOfCoeffs, double transition) {
  if (numberOfCoeffs <= 0) {
    return Fail(Errorf("hilbert: number of coefficients must be >= 1: %d", numberOfCoeffs));
  }
  // The finiteness test is needed for NaN, which would pass both range comparisons.
  if (!isFinite(transition) || transition <= 0 || transition >= 0.5) {
    return Fail(Errorf("hilbert: transition must be finite and in (0, 0.5): %g", transition));
  }
  return {};
}

// For transition 0.1, a is 0.6283, its tangent squared gives k = 0.5279, kksqrt is 0.9216 and e is
// 0.020402; the polynomial in e4 barely moves that, so q = 0.0204023.
std::pair<double, double> computeTransitionParam(double transition) {
  const double a = ((1 - (transition + transition)) * kPi) * 0.25;
  const double k = std::pow(std::tan(a), 2);
  const double kksqrt = std::pow(1 - k * k, 0.25);
  const double e = ((1 - kksqrt) * 0.5) / (kksqrt + 1);
  const double e4 = ((e * e) * e) * e;
  const double q = e * (1 + e4 * (2 + e4 * (15 + 150 * e4)));
  return {k, q};
}

double computeACCNum(double q, int order, int c) {
  double result = 0;
  double sign = 1;
  // The powers of q are 0, 2, 6, 12 and so on, with alternating signs.
  for (long long i = 0;; ++i) {
    const double term = std::sin((static_cast<double>(c) * static_cast<double>(2 * i + 1)) * kPi /
                                 static_cast<double>(order)) *
                        sign * std::pow(q, static_cast<double>(i * (i + 1)));
    result += term;
    sign = -sign;
    if (std::fabs(term) <= kSeriesEnd) return result;
  }
}

double computeACCDen(double q, int order, int c) {
  double result = 0;
  double sign = -1;
  // Starts at 1 because the constant term, 0.5, is added by computeCoefficient.
  for (long long i = 1;; ++i) {
    const double term = std::cos((static_cast<double>(c) * (2.0 * static_cast<double>(i))) * kPi /
                                 static_cast<double>(order)) *
                        std::pow(q, static_cast<double>(i * i)) * sign;
    result += term;
    sign = -sign;
    if (std::fabs(term) <= kSeriesEnd) return result;
  }
}

// With one coefficient and transition 0.1, order is 3 and c is 1: ww is 0.3273, den 0.0102, wwsq
// 0.4115 and r 0.2942, giving 0.5453.
double computeCoefficient(int index, double k, double q, int order) {
  const int c = index + 1;
  const double num = computeACCNum(q, order, c);
  const double p = std::pow(q, 0.25);
  const double den = computeACCDen(q, order, c);
  const double ww = p * num;
  const double wwsq = (ww * ww) / ((0.5 + den) * (0.5 + den));
  const double r = std::sqrt((1 - wwsq / k) * (1 - wwsq * k)) / (wwsq + 1);
  return (1 - r) / (r + 1);
}

void designCoefficients(std::span<double> dst, double transition) {
  const auto [k, q] = computeTransitionParam(transition);
  const int order = 2 * static_cast<int>(dst.size()) + 1;
  for (size_t index = 0; index < dst.size(); ++index) {
    dst[index] = computeCoefficient(static_cast<int>(index), k, q, order);
  }
}

Status DesignCoefficientsTo(std::span<double> dst, double transition) {
  if (auto ok = validateDesignParams(static_cast<long long>(dst.size()), transition); !ok) {
    return ok;
  }
  designCoefficients(dst, transition);
  return {};
}

}  // namespace vexa::hilbert
