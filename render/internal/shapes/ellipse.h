// Ellipse as a closed polygon: `num` corners starting at angle 0, counter-
// clockwise in a y-up system (clockwise on screen) unless cw is set, then an
// end-of-polygon 0x58. The corner count follows from the mean radius so that
// chords stay within 1/8 pixel of the curve at the approximation scale.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

#include "render/internal/basics/path_command.h"
#include "render/internal/basics/round_step.h"

namespace agg::shapes {

class Ellipse {
 public:
  Ellipse() = default;
  // numSteps 0 computes the count from the radii.
  Ellipse(double x, double y, double rx, double ry, uint32_t numSteps = 0, bool cw = false)
      : x_(x), y_(y), rx_(rx), ry_(ry), num_(numSteps), cw_(cw) {
    if (num_ == 0) calcNumSteps();
  }

  void Init(double x, double y, double rx, double ry, uint32_t numSteps = 0, bool cw = false) {
    *this = Ellipse(x, y, rx, ry, numSteps, cw);
  }
  void SetApproximationScale(double scale) {
    scale_ = scale;
    calcNumSteps();
  }
  uint32_t NumSteps() const { return num_; }

  void Rewind(unsigned) { step_ = 0; }
  basics::PathCommand Vertex(double* x, double* y) {
    if (step_ == num_) {
      ++step_;
      return basics::PathCmdEndPoly | basics::PathFlagsClose | basics::PathFlagsCCW;
    }
    if (step_ > num_) return basics::PathCmdStop;
    double angle = static_cast<double>(step_) / static_cast<double>(num_) * 2.0 * std::numbers::pi;
    if (cw_) angle = 2.0 * std::numbers::pi - angle;
    *x = x_ + std::cos(angle) * rx_;
    *y = y_ + std::sin(angle) * ry_;
    ++step_;
    return step_ == 1 ? basics::PathCmdMoveTo : basics::PathCmdLineTo;
  }

 private:
  void calcNumSteps() {
    double ra = (std::fabs(rx_) + std::fabs(ry_)) / 2;
    double da = basics::RoundStepAngle(ra, scale_);
    num_ = static_cast<uint32_t>(2.0 * std::numbers::pi / da + 0.5);
  }

  double x_ = 0, y_ = 0, rx_ = 1, ry_ = 1;
  double scale_ = 1.0;
  uint32_t num_ = 4;
  uint32_t step_ = 0;
  bool cw_ = false;
};

inline Ellipse NewEllipseWithParams(double x, double y, double rx, double ry, uint32_t numSteps,
                                    bool cw) {
  return Ellipse(x, y, rx, ry, numSteps, cw);
}

}  // namespace agg::shapes
