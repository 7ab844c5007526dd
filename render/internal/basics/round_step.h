// Angular step of every round shape: the chord of a circle of the given radius
// stays within 1/8 pixel of the arc at the given approximation scale.
#pragma once

#include <cmath>
#include <numbers>

namespace agg::basics {

// No full turn is cut into more than this many steps. Only radii beyond about
// 2.8e10 reach it; it keeps absurd radii from producing endless vertex streams
// (or, where the step underflows to 0, endless loops).
inline constexpr double MaxStepsPerTurn = 1048576.0;

inline double RoundStepAngle(double radius, double approxScale) {
  double da = 2.0 * (std::numbers::pi / 2.0 - std::asin(radius / (0.125 / approxScale + radius)));
  if (std::isnan(da)) return std::numbers::pi;
  constexpr double minDa = 2.0 * std::numbers::pi / MaxStepsPerTurn;
  return da < minDa ? minDa : da;
}

// Number of intermediate steps for an angular span; NaN and negative spans take none.
inline int RoundStepCount(double span, double da) {
  double n = span / da;
  if (!(n > 0)) return 0;
  return n < MaxStepsPerTurn ? static_cast<int>(n) : static_cast<int>(MaxStepsPerTurn);
}

}  // namespace agg::basics
