// Flatteners for quadratic and cubic Bezier curves. Each yields the start
// point as move-to, then line-to points up to the exact end point, then stop.
// Two methods: incremental (a fixed number of forward-difference steps from the
// control polygon's length) and subdivision (recursive halving until each
// piece lies within 1/8 pixel of its chord at the approximation scale).
#pragma once

#include <cmath>
#include <vector>

#include "render/internal/basics/path_command.h"
#include "render/internal/basics/point.h"

namespace agg::curves {

using basics::PathCommand;

enum CurveApproximationMethod : int {
  CurveInc = 0,
  CurveDiv = 1,
};

namespace detail {

// Allots one step per four units of scaled length, rounded to nearest, so a length of 200 at scale
// 1 gives floor(50.5) = 50 steps. The result stays within 4 to 65536, which keeps 1.0 / numSteps_
// finite for the callers.
inline int incrementalSteps(double len, double scale) {
  double n = std::floor(len * 0.25 * scale + 0.5);
  if (!(n >= 4)) return 4;  // also catches NaN
  // The cap is tested before the cast because converting an infinite or oversized double to int is
  // undefined.
  return n > 65536 ? 65536 : static_cast<int>(n);
}

// Points emitted from a list: move-to first, line-to after, then stop.
class pointList {
 public:
  // The vector keeps its capacity, so flattening another curve of similar size need not allocate.
  void Clear() {
    points_.clear();
    next_ = 0;
  }
  void Add(double x, double y) { points_.push_back(basics::Point{x, y}); }
  void Rewind() { next_ = 0; }
  PathCommand Vertex(double* x, double* y) {
    // At the end x and y are left untouched; callers must look at the command before using them.
    if (next_ >= points_.size()) return basics::PathCmdStop;
    const basics::Point& p = points_[next_++];
    *x = p.X;
    *y = p.Y;
    // next_ has already been advanced, so 1 here means the first point was just read.
    return next_ == 1 ? basics::PathCmdMoveTo : basics::PathCmdLineTo;
  }

 private:
  std::vector<basics::Point> points_;
  size_t next_ = 0;
};

// Calls at depth 0 to 15 may each add one midpoint, so a curve yields at most 65535 midpoints plus
// its two ends, even when the tolerance is never met.
inline constexpr int maxRecursion = 16;

}  // namespace detail

// Evaluates the parabola by additions alone: Init derives the differences and Vertex steps through
// them, counting step_ down from numSteps_ to 0 and then to -1. For n steps this gives n + 1
// points.
class Curve3Inc {
 public:
  void Reset() {
    numSteps_ = 0;
    step_ = -1;
  }
  // The scale is read only by Init, so a change leaves an already initialised curve as it is.
  void SetApproximationScale(double s) { scale_ = s; }
  double ApproximationScale() const { return scale_; }
  void Init(double x1, double y1, double x2, double y2, double x3, double y3) {
    startX_ = x1;
    startY_ = y1;
    endX_ = x3;
    endY_ = y3;
    double len = basics::CalcDistance(x1, y1, x2, y2) + basics::CalcDistance(x2, y2, x3, y3);
    numSteps_ = detail::incrementalSteps(len, scale_);
    // With s = 1/n the first difference is 2s(P2 - P1) + s²(P1 - 2P2 + P3), and the second is the
    // constant 2s²(P1 - 2P2 + P3). For y values 0, 4, 0 and 4 steps these are 1.5 and -1, which
    // gives 0, 1.5, 2, 1.5, 0.
    double s = 1.0 / numSteps_;
    double s2 = s * s;
    double tx = (x1 - x2 * 2.0 + x3) * s2;
    double ty = (y1 - y2 * 2.0 + y3) * s2;
    saveFx_ = x1;
    saveFy_ = y1;
    saveDfx_ = tx + (x2 - x1) * (2.0 * s);
    saveDfy_ = ty + (y2 - y1) * (2.0 * s);
    ddfx_ = tx * 2.0;
    ddfy_ = ty * 2.0;
    step_ = numSteps_;
  }
  void Rewind(unsigned) {
    // Zero steps means that no Init has followed construction or Reset; step_ must then stay at -1
    // so that Vertex stops at once.
    if (numSteps_ == 0) {
      step_ = -1;
      return;
    }
    step_ = numSteps_;
    fx_ = saveFx_;
    fy_ = saveFy_;
    dfx_ = saveDfx_;
    dfy_ = saveDfy_;
  }
  PathCommand Vertex(double* x, double* y) {
    if (step_ < 0) return basics::PathCmdStop;
    // The start point also reloads the running values, which is why reading may begin straight
    // after Init without a Rewind.
    if (step_ == numSteps_) {
      *x = startX_;
      *y = startY_;
      --step_;
      fx_ = saveFx_;
      fy_ = saveFy_;
      dfx_ = saveDfx_;
      dfy_ = saveDfy_;
      return basics::PathCmdMoveTo;
    }
    // The end point is copied instead of accumulated, so rounding errors from the additions cannot
    // move it.
    if (step_ == 0) {
      *x = endX_;
      *y = endY_;
      --step_;
      return basics::PathCmdLineTo;
    }
    // The position must advance before its difference does; the other order would use the next
    // step's slope too early.
    fx_ += dfx_;
    fy_ += dfy_;
    dfx_ += ddfx_;
    dfy_ += ddfy_;
    *x = fx_;
    *y = fy_;
    --step_;
    return basics::PathCmdLineTo;
  }

 private:
  // step_ is the countdown: numSteps_ means at the start, 0 means the end point is due, -1 means
  // finished.
  int numSteps_ = 0, step_ = -1;
  double scale_ = 1.0;
  double startX_ = 0, startY_ = 0, endX_ = 0, endY_ = 0;
  double fx_ = 0, fy_ = 0, dfx_ = 0, dfy_ = 0, ddfx_ = 0, ddfy_ = 0;
  // Starting values kept apart from the running ones, so that a curve can be replayed without
  // another Init.
  double saveFx_ = 0, saveFy_ = 0, saveDfx_ = 0, saveDfy_ = 0;
};

// Computes the whole polyline in Init and then only replays it, so rewinding costs nothing but an
// index reset.
class Curve3Div {
 public:
  void Reset() { points_.Clear(); }
  void SetApproximationScale(double s) { scale_ = s; }
  double ApproximationScale() const { return scale_; }
  void Init(double x1, double y1, double x2, double y2, double x3, double y3) {
    points_.Clear();
    // Comparing squared distances avoids a square root per piece. At scale 4 the tolerance is
    // 0.03125 and its square is 0.0009765625.
    double tol = 0.125 / scale_;
    tolSq_ = tol * tol;
    points_.Add(x1, y1);
    // The recursion adds interior points only; the exact end points are added before and after it.
    subdivide(x1, y1, x2, y2, x3, y3, 0);
    points_.Add(x3, y3);
  }
  void Rewind(unsigned) { points_.Rewind(); }
  PathCommand Vertex(double* x, double* y) { return points_.Vertex(x, y); }

 private:
  // The curve lies within half the control point's distance from the chord.
  void subdivide(double x1, double y1, double x2, double y2, double x3, double y3, int depth) {
    double dx = x3 - x1, dy = y3 - y1;
    double chordSq = dx * dx + dy * dy;
    double d;
    if (chordSq > 0) {
      // The cross product divided by the chord length is the control point's distance from the
      // chord's line; squaring both gives d without a root.
      double c = (x2 - x1) * dy - (y2 - y1) * dx;
      d = c * c / chordSq;
    } else {
      // When start and end coincide there is no chord direction, so the distance to that shared
      // point is used.
      d = (x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1);
    }
    // The factor 0.25 is one half squared. At scale 1 a control point 0.2 off the chord gives
    // 0.01, below 0.015625, and stops; one 0.3 off gives 0.0225 and splits. The negated comparison
    // also stops on NaN.
    if (!(d * 0.25 > tolSq_) || depth >= detail::maxRecursion) return;
    // Splits at t = 0.5 by repeated averaging; both halves are again quadratics that meet at (xm,
    // ym).
    double x12 = (x1 + x2) / 2, y12 = (y1 + y2) / 2;
    double x23 = (x2 + x3) / 2, y23 = (y2 + y3) / 2;
    double xm = (x12 + x23) / 2, ym = (y12 + y23) / 2;
    subdivide(x1, y1, x12, y12, xm, ym, depth + 1);
    // Added between the two recursive calls so that the points come out in order along the curve.
    points_.Add(xm, ym);
    subdivide(xm, ym, x23, y23, x3, y3, depth + 1);
  }

  double scale_ = 1.0;
  double tolSq_ = 0;
  detail::pointList points_;
};

// The cubic counterpart of Curve3Inc, with a third difference that stays constant along the curve.
class Curve4Inc {
 public:
  void Reset() {
    numSteps_ = 0;
    step_ = -1;
  }
  void SetApproximationScale(double s) { scale_ = s; }
  double ApproximationScale() const { return scale_; }
  void Init(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
            double y4) {
    startX_ = x1;
    startY_ = y1;
    endX_ = x4;
    endY_ = y4;
    double len = basics::CalcDistance(x1, y1, x2, y2) + basics::CalcDistance(x2, y2, x3, y3) +
                 basics::CalcDistance(x3, y3, x4, y4);
    numSteps_ = detail::incrementalSteps(len, scale_);
    // For x values 0, 0, 0, 8 and 4 steps, the first difference is 0.125 and the second and third
    // are both 0.75. The additions then give 0, 0.125, 1, 3.375, matching 8t³, and the end point 8
    // is copied.
    double s1 = 1.0 / numSteps_;
    double s2 = s1 * s1;
    double s3 = s2 * s1;
    double pre1 = 3.0 * s1, pre2 = 3.0 * s2, pre4 = 6.0 * s2, pre5 = 6.0 * s3;
    double t1x = x1 - x2 * 2.0 + x3, t1y = y1 - y2 * 2.0 + y3;
    double t2x = (x2 - x3) * 3.0 - x1 + x4, t2y = (y2 - y3) * 3.0 - y1 + y4;
    saveFx_ = x1;
    saveFy_ = y1;
    saveDfx_ = (x2 - x1) * pre1 + t1x * pre2 + t2x * s3;
    saveDfy_ = (y2 - y1) * pre1 + t1y * pre2 + t2y * s3;
    saveDdfx_ = t1x * pre4 + t2x * pre5;
    saveDdfy_ = t1y * pre4 + t2y * pre5;
    dddfx_ = t2x * pre5;
    dddfy_ = t2y * pre5;
    step_ = numSteps_;
  }
  // Resetting the counter is enough, because Vertex reloads the running values when it emits the
  // start point.
  void Rewind(unsigned) { step_ = numSteps_ == 0 ? -1 : numSteps_; }
  PathCommand Vertex(double* x, double* y) {
    if (step_ < 0) return basics::PathCmdStop;
    if (step_ == numSteps_) {
      *x = startX_;
      *y = startY_;
      --step_;
      fx_ = saveFx_;
      fy_ = saveFy_;
      dfx_ = saveDfx_;
      dfy_ = saveDfy_;
      ddfx_ = saveDdfx_;
      ddfy_ = saveDdfy_;
      return basics::PathCmdMoveTo;
    }
    if (step_ == 0) {
      *x = endX_;
      *y = endY_;
      --step_;
      return basics::PathCmdLineTo;
    }
    // Each line uses the difference of the next order as it was before this step, so the order
    // from position down to second difference matters.
    fx_ += dfx_;
    fy_ += dfy_;
    dfx_ += ddfx_;
    dfy_ += ddfy_;
    ddfx_ += dddfx_;
    ddfy_ += dddfy_;
    *x = fx_;
    *y = fy_;
    --step_;
    return basics::PathCmdLineTo;
  }

 private:
  int numSteps_ = 0, step_ = -1;
  double scale_ = 1.0;
  double startX_ = 0, startY_ = 0, endX_ = 0, endY_ = 0;
  double fx_ = 0, fy_ = 0, dfx_ = 0, dfy_ = 0, ddfx_ = 0, ddfy_ = 0, dddfx_ = 0, dddfy_ = 0;
  double saveFx_ = 0, saveFy_ = 0, saveDfx_ = 0, saveDfy_ = 0, saveDdfx_ = 0, saveDdfy_ = 0;
};

// The cubic counterpart of Curve3Div; two control points decide whether a piece is flat.
class Curve4Div {
 public:
  void Reset() { points_.Clear(); }
  void SetApproximationScale(double s) { scale_ = s; }
  double ApproximationScale() const { return scale_; }
  void Init(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
            double y4) {
    points_.Clear();
    double tol = 0.125 / scale_;
    tolSq_ = tol * tol;
    points_.Add(x1, y1);
    subdivide(x1, y1, x2, y2, x3, y3, x4, y4, 0);
    points_.Add(x4, y4);
  }
  void Rewind(unsigned) { points_.Rewind(); }
  PathCommand Vertex(double* x, double* y) { return points_.Vertex(x, y); }

 private:
  // The curve lies within 3/4 of the larger control-point distance from the chord.
  void subdivide(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                 double y4, int depth) {
    double dx = x4 - x1, dy = y4 - y1;
    double chordSq = dx * dx + dy * dy;
    double d;
    if (chordSq > 0) {
      double c2 = (x2 - x1) * dy - (y2 - y1) * dx;
      double c3 = (x3 - x1) * dy - (y3 - y1) * dx;
      // The farther control point decides, so a piece stops splitting only when both are near the
      // chord's line.
      d = std::fmax(c2 * c2, c3 * c3) / chordSq;
    } else {
      d = std::fmax((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1),
                    (x3 - x1) * (x3 - x1) + (y3 - y1) * (y3 - y1));
    }
    // The factor 0.5625 is 3/4 squared. At scale 1 a distance of 0.16 gives 0.0144 and stops,
    // while 0.17 gives about 0.0163 and splits.
    if (!(d * 0.5625 > tolSq_) || depth >= detail::maxRecursion) return;
    // Three rounds of averaging split the cubic at t = 0.5; the left half is controlled by the 12
    // and 123 points, the right half by 234 and 34.
    double x12 = (x1 + x2) / 2, y12 = (y1 + y2) / 2;
    double x23 = (x2 + x3) / 2, y23 = (y2 + y3) / 2;
    double x34 = (x3 + x4) / 2, y34 = (y3 + y4) / 2;
    double x123 = (x12 + x23) / 2, y123 = (y12 + y23) / 2;
    double x234 = (x23 + x34) / 2, y234 = (y23 + y34) / 2;
    double xm = (x123 + x234) / 2, ym = (y123 + y234) / 2;
    subdivide(x1, y1, x12, y12, x123, y123, xm, ym, depth + 1);
    points_.Add(xm, ym);
    subdivide(xm, ym, x234, y234, x34, y34, x4, y4, depth + 1);
  }

  double scale_ = 1.0;
  double tolSq_ = 0;
  detail::pointList points_;
};

// A quadratic flattener holding both methods; subdivision by default.
class Curve3 {
 public:
  void Reset() {
    inc_.Reset();
    div_.Reset();
  }
  // Only the selected flattener receives the curve. After a change of method, Init must run again,
  // or Vertex replays whatever the other one last held.
  void Init(double x1, double y1, double x2, double y2, double x3, double y3) {
    if (method_ == CurveInc) {
      inc_.Init(x1, y1, x2, y2, x3, y3);
    } else {
      div_.Init(x1, y1, x2, y2, x3, y3);
    }
  }
  void SetApproximationMethod(CurveApproximationMethod m) { method_ = m; }
  CurveApproximationMethod ApproximationMethod() const { return method_; }
  // Both get the scale, so switching methods keeps it and the getter may read either one.
  void SetApproximationScale(double s) {
    inc_.SetApproximationScale(s);
    div_.SetApproximationScale(s);
  }
  double ApproximationScale() const { return div_.ApproximationScale(); }
  void Rewind(unsigned id) {
    if (method_ == CurveInc) {
      inc_.Rewind(id);
    } else {
      div_.Rewind(id);
    }
  }
  PathCommand Vertex(double* x, double* y) {
    return method_ == CurveInc ? inc_.Vertex(x, y) : div_.Vertex(x, y);
  }

 private:
  Curve3Inc inc_;
  Curve3Div div_;
  CurveApproximationMethod method_ = CurveDiv;
};

// A cubic flattener holding both methods; subdivision by default.
class Curve4 {
 public:
  void Reset() {
    inc_.Reset();
    div_.Reset();
  }
  // As in Curve3, the curve goes to the current method only, so choose method and scale first.
  void Init(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
            double y4) {
    if (method_ == CurveInc) {
      inc_.Init(x1, y1, x2, y2, x3, y3, x4, y4);
    } else {
      div_.Init(x1, y1, x2, y2, x3, y3, x4, y4);
    }
  }
  void SetApproximationMethod(CurveApproximationMethod m) { method_ = m; }
  CurveApproximationMethod ApproximationMethod() const { return method_; }
  void SetApproximationScale(double s) {
    inc_.SetApproximationScale(s);
    div_.SetApproximationScale(s);
  }
  double ApproximationScale() const { return div_.ApproximationScale(); }
  // The read position belongs to the selected flattener; the other one's position does not move.
  void Rewind(unsigned id) {
    if (method_ == CurveInc) {
      inc_.Rewind(id);
    } else {
      div_.Rewind(id);
    }
  }
  PathCommand Vertex(double* x, double* y) {
    return method_ == CurveInc ? inc_.Vertex(x, y) : div_.Vertex(x, y);
  }

 private:
  Curve4Inc inc_;
  Curve4Div div_;
  CurveApproximationMethod method_ = CurveDiv;
};

}  // namespace agg::curves
