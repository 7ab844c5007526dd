// Replaces quadratic (command 3) and cubic (command 4) curve segments of a
// source by line-to points from the curve flatteners; every other command
// passes unchanged.
#pragma once

#include "render/internal/basics/path_command.h"
#include "render/internal/curves/curves.h"

namespace agg::conv {

// Control points arrive as separate source vertices, so a quadratic segment takes two reads and a
// cubic one three. A curve starts at the last vertex handed out, which lastX_ and lastY_ track.
template <class Source, class Curve3 = curves::Curve3, class Curve4 = curves::Curve4>
class ConvCurve {
 public:
  explicit ConvCurve(Source& source) : source_(&source) {}

  void Attach(Source& source) { source_ = &source; }

  void SetApproximationMethod(curves::CurveApproximationMethod m) {
    curve3_.SetApproximationMethod(m);
    curve4_.SetApproximationMethod(m);
  }
  curves::CurveApproximationMethod ApproximationMethod() const {
    // One flattener can answer for both, because the setters here give the two the same value.
    return curve4_.ApproximationMethod();
  }
  void SetApproximationScale(double s) {
    curve3_.SetApproximationScale(s);
    curve4_.SetApproximationScale(s);
  }
  double ApproximationScale() const { return curve4_.ApproximationScale(); }

  void Rewind(unsigned pathID) {
    source_->Rewind(pathID);
    lastX_ = 0;
    lastY_ = 0;
    // Without the resets, points left over from a curve that was not read to its end would come
    // out ahead of the rewound path.
    curve3_.Reset();
    curve4_.Reset();
  }

  basics::PathCommand Vertex(double* x, double* y) {
    // Pending curve points go out before the source is read again. Recording each one leaves the
    // curve's end as the start of the next segment.
    if (!basics::IsStop(curve3_.Vertex(x, y))) {
      lastX_ = *x;
      lastY_ = *y;
      return basics::PathCmdLineTo;
    }
    if (!basics::IsStop(curve4_.Vertex(x, y))) {
      lastX_ = *x;
      lastY_ = *y;
      return basics::PathCmdLineTo;
    }

    double ct2x, ct2y, endX, endY;
    basics::PathCommand cmd = source_->Vertex(x, y);
    switch (cmd & basics::PathCmdMask) {
      case basics::PathCmdCurve3:
        // The returned command is ignored, so the source must deliver the end point directly after
        // the control point.
        source_->Vertex(&endX, &endY);
        curve3_.Init(lastX_, lastY_, *x, *y, endX, endY);
        curve3_.Rewind(0);
        curve3_.Vertex(x, y);  // the start point, already emitted
        // Init must come before this, as x and y held the control point until now and are
        // overwritten with the first new point.
        curve3_.Vertex(x, y);
        cmd = basics::PathCmdLineTo;
        break;
      case basics::PathCmdCurve4:
        source_->Vertex(&ct2x, &ct2y);
        source_->Vertex(&endX, &endY);
        curve4_.Init(lastX_, lastY_, *x, *y, ct2x, ct2y, endX, endY);
        curve4_.Rewind(0);
        curve4_.Vertex(x, y);  // the start point, already emitted
        curve4_.Vertex(x, y);
        cmd = basics::PathCmdLineTo;
        break;
    }
    // End-of-polygon and stop don't move the current point, as the coordinates that come with them
    // need not be a position on the path.
    if (basics::IsVertex(cmd)) {
      lastX_ = *x;
      lastY_ = *y;
    }
    return cmd;
  }

 private:
  Source* source_;
  double lastX_ = 0;
  double lastY_ = 0;
  Curve3 curve3_;
  Curve4 curve4_;
};

template <class Source>
ConvCurve<Source> NewConvCurve(Source& source) {
  return ConvCurve<Source>(source);
}

}  // namespace agg::conv
