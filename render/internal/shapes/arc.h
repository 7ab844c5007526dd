// Circular or elliptic arc from angle a1 to a2 (radians), counter-clockwise in
// a y-up system when ccw; the end point is always emitted exactly.
#pragma once

#include <cmath>
#include <numbers>

#include "render/internal/basics/path_command.h"
#include "render/internal/basics/round_step.h"

namespace agg::shapes {

// A vertex source: set the geometry, call Rewind, then call Vertex until it returns a stop. A
// default-constructed arc starts in the stopped state.
class Arc {
 public:
  Arc() = default;
  Arc(double x, double y, double rx, double ry, double a1, double a2, bool ccw = true)
      : x_(x), y_(y), rx_(rx), ry_(ry) {
    normalize(a1, a2, ccw);
  }

  void Init(double x, double y, double rx, double ry, double a1, double a2, bool ccw = true) {
    x_ = x;
    y_ = y;
    rx_ = rx;
    ry_ = ry;
    normalize(a1, a2, ccw);
  }
  // Before the geometry is set, the scale is only stored for the next Init. Afterwards the step is
  // recomputed, which also restarts the arc from its first vertex.
  void SetApproximationScale(double s) {
    scale_ = s;
    if (initialized_) normalize(start_, end_, ccw_);
  }
  double ApproximationScale() const { return scale_; }

  void Rewind(unsigned) {
    pathCmd_ = basics::PathCmdMoveTo;
    angle_ = start_;
  }
  basics::PathCommand Vertex(double* x, double* y) {
    if (basics::IsStop(pathCmd_)) return basics::PathCmdStop;
    // Comparing with ccw_ serves both directions, as da_ is negative when clockwise. The
    // quarter-step margin avoids a tiny last chord: from 0 to 1 with step 0.24, the point at 0.96
    // is past 0.94, so the end point is emitted instead.
    if ((angle_ < end_ - da_ / 4) == ccw_) {
      *x = x_ + std::cos(angle_) * rx_;
      *y = y_ + std::sin(angle_) * ry_;
      angle_ += da_;
      basics::PathCommand cmd = pathCmd_;
      pathCmd_ = basics::PathCmdLineTo;
      return cmd;
    }
    *x = x_ + std::cos(end_) * rx_;
    *y = y_ + std::sin(end_) * ry_;
    // The end point is computed from end_, not from the accumulated angle_, so rounding in the
    // steps cannot shift it.
    pathCmd_ = basics::PathCmdStop;
    return basics::PathCmdLineTo;
  }

 private:
  void normalize(double a1, double a2, bool ccw) {
    double ra = (std::fabs(rx_) + std::fabs(ry_)) / 2;
    da_ = basics::RoundStepAngle(ra, scale_);
    // A non-finite angle would never be reached: such an arc is only its end point.
    if (!std::isfinite(a1) || !std::isfinite(a2)) {
      a2 = a1;
    } else {
      // Adds full turns until the sweep runs in the requested direction. Going counter-clockwise
      // from 3π/2 to 0 raises the end to 2π, a quarter turn; clockwise, the start is raised
      // instead.
      if (ccw) {
        while (a2 < a1) a2 += std::numbers::pi * 2.0;
      } else {
        while (a1 < a2) a1 += std::numbers::pi * 2.0;
      }
    }
    if (!ccw) da_ = -da_;
    ccw_ = ccw;
    start_ = a1;
    end_ = a2;
    angle_ = a1;
    initialized_ = true;
    pathCmd_ = basics::PathCmdMoveTo;
  }

  double x_ = 0, y_ = 0, rx_ = 0, ry_ = 0;
  double angle_ = 0, start_ = 0, end_ = 0;
  double scale_ = 1.0;
  double da_ = 0;
  bool ccw_ = true;
  bool initialized_ = false;
  basics::PathCommand pathCmd_ = basics::PathCmdStop;
};

}  // namespace agg::shapes
