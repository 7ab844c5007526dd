/*
 * Accepts new smoothing targets and marks a ramp as pending.
 */
#include "framework/param/smoother.h"

#include <cmath>

namespace vexa::param {

Smoother::Smoother(SmoothingType type, double rate, double threshold, double initial)
    : smoothingType_(type),
      target_(initial),
      current_(initial),
      rate_(rate),
      threshold_(threshold) {}

void Smoother::SetTarget(double target) {
  if (!std::isfinite(target)) return;
  if (threshold_.load() > std::fabs(target - target_.load())) return;
  // Stored before the flag, so a thread that sees the flag set also sees this target.
  target_.store(target);
  smoothing_.store(true);
}

}  // namespace vexa::param
