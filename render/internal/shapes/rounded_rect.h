// Rectangle with elliptic corners: four quarter arcs (top-left, top-right,
// bottom-right, bottom-left in a y-down system), then 0x58. Corners are given
// as x1 <= x2, y1 <= y2; radii larger than the sides allow are scaled down by
// NormalizeRadius.
#pragma once

#include <cmath>
#include <utility>

#include "render/internal/basics/path_command.h"
#include "render/internal/shapes/arc.h"

namespace agg::shapes {

// One Arc is set up again for each corner in turn. Radii are used as given unless NormalizeRadius
// is called, and that call needs both the rectangle and the radii to be in place.
class RoundedRect {
 public:
  RoundedRect() = default;
  RoundedRect(double x1, double y1, double x2, double y2, double r) {
    Rect(x1, y1, x2, y2);
    Radius(r);
  }

  // Stores the corners ordered so that x1 <= x2 and y1 <= y2.
  void Rect(double x1, double y1, double x2, double y2) {
    x1_ = x1;
    y1_ = y1;
    x2_ = x2;
    y2_ = y2;
    if (x1_ > x2_) std::swap(x1_, x2_);
    if (y1_ > y2_) std::swap(y1_, y2_);
  }
  void Radius(double r) { Radius(r, r, r, r, r, r, r, r); }
  void Radius(double rx, double ry) { Radius(rx, ry, rx, ry, rx, ry, rx, ry); }
  // Pairs are numbered in drawing order: 1 at (x1, y1), 2 at (x2, y1), 3 at (x2, y2), 4 at (x1,
  // y2).
  void Radius(double rx1, double ry1, double rx2, double ry2, double rx3, double ry3, double rx4,
              double ry4) {
    rx1_ = rx1;
    ry1_ = ry1;
    rx2_ = rx2;
    ry2_ = ry2;
    rx3_ = rx3;
    ry3_ = ry3;
    rx4_ = rx4;
    ry4_ = ry4;
  }

  // Scales all radii by one factor so that opposite corners fit along each side.
  void NormalizeRadius() {
    double dx = std::fabs(x2_ - x1_);
    double dy = std::fabs(y2_ - y1_);
    double k = 1.0;
    auto limit = [&k](double t) {
      // A zero side with zero radii gives 0/0, a NaN, which is ignored. Zero radii on a longer
      // side give infinity, which never lowers k.
      if (!std::isnan(t) && t < k) k = t;
    };
    limit(dy / (rx1_ + rx2_));
    limit(dy / (rx3_ + rx4_));
    limit(dx / (ry1_ + ry2_));
    limit(dx / (ry3_ + ry4_));
    // Radii are only ever shrunk, and the shared factor keeps each corner's proportions. For a 30
    // by 12 rectangle with every radius 10, k = 12 / 20 = 0.6 and the radii become 6.
    if (k < 1.0) {
      rx1_ *= k;
      ry1_ *= k;
      rx2_ *= k;
      ry2_ *= k;
      rx3_ *= k;
      ry3_ *= k;
      rx4_ *= k;
      ry4_ *= k;
    }
  }

  // The scale is held by arc_, and Init leaves it alone, so one call applies to all four corners.
  // Set it between outlines, since it restarts the arc in progress.
  void SetApproximationScale(double s) { arc_.SetApproximationScale(s); }
  double ApproximationScale() const { return arc_.ApproximationScale(); }
  double Rx1() const { return rx1_; }
  double Ry1() const { return ry1_; }

  // Resetting the state is enough, because state 0 sets up arc_ afresh.
  void Rewind(unsigned) { status_ = 0; }

  // Even states up to 6 prepare a corner's arc and odd ones emit it, one vertex per call. When an
  // arc stops, control falls through to the next corner within the same call, so the caller sees
  // no stop between corners.
  basics::PathCommand Vertex(double* x, double* y) {
    constexpr double pi = 3.141592653589793;
    constexpr double halfPi = 1.5707963267948966;
    constexpr double threeHalfPi = 4.71238898038469;
    basics::PathCommand cmd = basics::PathCmdStop;
    switch (status_) {
      case 0:
        // Runs from (x1, y1 + ry1) on the left side to (x1 + rx1, y1) on the top.
        arc_.Init(x1_ + rx1_, y1_ + ry1_, rx1_, ry1_, pi, threeHalfPi);
        arc_.Rewind(0);
        status_++;
        [[fallthrough]];
      case 1:
        cmd = arc_.Vertex(x, y);
        // The first arc's commands pass through unchanged, so its opening move-to starts the
        // polygon.
        if (!basics::IsStop(cmd)) return cmd;
        status_++;
        [[fallthrough]];
      case 2:
        // The end angle 0 is below the start; Arc raises it by a full turn, leaving a quarter
        // sweep.
        arc_.Init(x2_ - rx2_, y1_ + ry2_, rx2_, ry2_, threeHalfPi, 0.0);
        arc_.Rewind(0);
        status_++;
        [[fallthrough]];
      case 3:
        cmd = arc_.Vertex(x, y);
        // The arc's own move-to is replaced by a line-to; otherwise each corner would begin a new
        // contour instead of being joined by a straight side.
        if (!basics::IsStop(cmd)) return basics::PathCmdLineTo;
        status_++;
        [[fallthrough]];
      case 4:
        arc_.Init(x2_ - rx3_, y2_ - ry3_, rx3_, ry3_, 0.0, halfPi);
        arc_.Rewind(0);
        status_++;
        [[fallthrough]];
      case 5:
        cmd = arc_.Vertex(x, y);
        if (!basics::IsStop(cmd)) return basics::PathCmdLineTo;
        status_++;
        [[fallthrough]];
      case 6:
        arc_.Init(x1_ + rx4_, y2_ - ry4_, rx4_, ry4_, halfPi, pi);
        arc_.Rewind(0);
        status_++;
        [[fallthrough]];
      case 7:
        cmd = arc_.Vertex(x, y);
        if (!basics::IsStop(cmd)) return basics::PathCmdLineTo;
        status_++;
        [[fallthrough]];
      case 8:
        // Moves on to the default case, so later calls return a stop until Rewind. The closing
        // command leaves x and y unwritten; the close flag supplies the left side.
        status_++;
        return basics::PathCmdEndPoly | basics::PathFlagsClose | basics::PathFlagsCCW;
      default:
        return basics::PathCmdStop;
    }
  }

 private:
  double x1_ = 0, y1_ = 0, x2_ = 0, y2_ = 0;
  double rx1_ = 0, ry1_ = 0, rx2_ = 0, ry2_ = 0, rx3_ = 0, ry3_ = 0, rx4_ = 0, ry4_ = 0;
  unsigned status_ = 0;
  Arc arc_;
};

}  // namespace agg::shapes
