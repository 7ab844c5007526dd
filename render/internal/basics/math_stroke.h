// Offset geometry of a stroke: the outline points of one cap or one join.
// A consumer is any container with RemoveAll() and Add(Point); the stroke
// generator hands in a block vector that keeps its storage across calls.
#pragma once

#include <cmath>
#include <numbers>

#include "render/internal/basics/line_style.h"
#include "render/internal/basics/point.h"
#include "render/internal/basics/round_step.h"

namespace agg::basics {

// Computes offsets as (dx, -dy): the segment direction turned a quarter turn and scaled to the
// half width. A negative width puts the offset on the other side, which also reverses the arc
// sweep and swaps inner and outer corners. CalcCap and CalcJoin clear the consumer before adding
// points, so a caller must use one result before asking for the next with the same container.
class MathStroke {
 public:
  // w is the full line width; the stroke keeps its half.
  void SetWidth(double w) {
    width_ = w * 0.5;
    if (width_ < 0) {
      widthAbs_ = -width_;
      widthSign_ = -1;
    } else {
      widthAbs_ = width_;
      widthSign_ = 1;
    }
    // The tolerance is 1/1024 of the half width; CalcJoin uses it to decide that two offset points
    // are close enough to merge.
    widthEps_ = width_ * 0.0009765625;
  }
  double Width() const { return width_ * 2.0; }
  void SetLineCap(LineCap cap) { lineCap_ = cap; }
  LineCap GetLineCap() const { return lineCap_; }
  void SetLineJoin(LineJoin join) { lineJoin_ = join; }
  LineJoin GetLineJoin() const { return lineJoin_; }
  void SetInnerJoin(InnerJoin join) { innerJoin_ = join; }
  InnerJoin GetInnerJoin() const { return innerJoin_; }
  // The limit is a multiple of the half width, measured from the vertex to the miter tip. With
  // width 2 the default of 4 allows a tip up to 4 units away.
  void SetMiterLimit(double limit) { miterLimit_ = limit; }
  double MiterLimit() const { return miterLimit_; }
  // Sets the limit from the largest corner angle (radians) that still gets a miter.
  void SetMiterLimitTheta(double theta) { miterLimit_ = 1.0 / std::sin(theta * 0.5); }
  // This is only a lower bound for inner corners; CalcJoin raises the limit when the adjoining
  // segments are long enough.
  void SetInnerMiterLimit(double limit) { innerMiterLimit_ = limit; }
  double InnerMiterLimit() const { return innerMiterLimit_; }
  void SetApproximationScale(double s) { approxScale_ = s; }
  double ApproximationScale() const { return approxScale_; }

  // Emits the cap at p0 for the segment towards p1, going from one side of the line to the other.
  // The value len must be the nonzero distance between them, as it is a divisor. For p0 (0, 0), p1
  // (10, 0) and width 2, a butt cap is (0, 1), (0, -1) and a square cap is (-1, 1), (-1, -1).
  template <class Consumer>
  void CalcCap(Consumer& out, const VertexDist& p0, const VertexDist& p1, double len) const {
    out.RemoveAll();
    double dx1 = (p1.Y - p0.Y) / len * width_;
    double dy1 = (p1.X - p0.X) / len * width_;
    if (lineCap_ != RoundCap) {
      double dx2 = 0, dy2 = 0;
      if (lineCap_ == SquareCap) {
        // Multiplying by the sign cancels the one already in dx1 and dy1, so a square cap extends
        // away from p1 for negative widths too.
        dx2 = dy1 * widthSign_;
        dy2 = dx1 * widthSign_;
      }
      out.Add(Point{p0.X - dx1 - dx2, p0.Y + dy1 - dy2});
      out.Add(Point{p0.X + dx1 - dx2, p0.Y - dy1 - dy2});
      return;
    }
    double da = RoundStepAngle(widthAbs_, approxScale_);
    int n = RoundStepCount(std::numbers::pi, da);
    // The n inner points divide the half circle into n + 1 equal steps, so the arc meets the
    // closing point exactly.
    da = std::numbers::pi / (n + 1);
    out.Add(Point{p0.X - dx1, p0.Y + dy1});
    if (widthSign_ > 0) {
      double a = std::atan2(dy1, -dx1) + da;
      for (int i = 0; i < n; ++i) {
        out.Add(Point{p0.X + std::cos(a) * width_, p0.Y + std::sin(a) * width_});
        a += da;
      }
    } else {
      // The radius below is the signed width_, which turns a point by half a circle when negative;
      // the start angle is negated to match, and the sweep runs the other way.
      double a = std::atan2(-dy1, dx1) - da;
      for (int i = 0; i < n; ++i) {
        out.Add(Point{p0.X + std::cos(a) * width_, p0.Y + std::sin(a) * width_});
        a -= da;
      }
    }
    out.Add(Point{p0.X + dx1, p0.Y - dy1});
  }

  // Emits the outline at p1 on one side of the path, from the offset of the first segment to that
  // of the second. Both lengths are divisors and must be nonzero, which holds when coincident
  // vertices have been merged beforehand.
  template <class Consumer>
  void CalcJoin(Consumer& out, const VertexDist& p0, const VertexDist& p1, const VertexDist& p2,
                double len1, double len2) const {
    double dx1 = width_ * (p1.Y - p0.Y) / len1;
    double dy1 = width_ * (p1.X - p0.X) / len1;
    double dx2 = width_ * (p2.Y - p1.Y) / len2;
    double dy2 = width_ * (p2.X - p1.X) / len2;
    out.RemoveAll();

    // The sign of cp tells which way the path turns. Going (0, 0), (10, 0), (10, 10) gives -100,
    // an outer corner for a positive width. Zero means straight on or straight back, and both are
    // handled as outer.
    double cp = (p1.Y - p0.Y) * (p2.X - p1.X) - (p2.Y - p1.Y) * (p1.X - p0.X);
    if (cp != 0 && (cp > 0) == (width_ > 0)) {
      // Inner corner.
      double limit = (len1 < len2 ? len1 : len2) / widthAbs_;
      // Once multiplied by the half width, the limit lets an inner miter reach as far as the
      // shorter segment is long. The floor takes over when that segment is about as short as the
      // half width or shorter.
      if (limit < innerMiterLimit_) limit = innerMiterLimit_;
      switch (innerJoin_) {
        default:  // InnerBevel
          out.Add(Point{p1.X + dx1, p1.Y - dy1});
          out.Add(Point{p1.X + dx2, p1.Y - dy2});
          break;
        case InnerMiter:
          // With this kind an intersection past the limit falls back to the two plain offset
          // points, and dbevel is not used, hence the 0.
          calcMiter(out, p0, p1, p2, dx1, dy1, dx2, dy2, MiterJoinRevert, limit, 0);
          break;
        case InnerJag:
        case InnerRound: {
          // q is the squared gap between the two offset points. If it is smaller than both
          // segments a miter is tried; otherwise the outline is led through the vertex itself.
          double q = (dx1 - dx2) * (dx1 - dx2) + (dy1 - dy2) * (dy1 - dy2);
          if (q < len1 * len1 && q < len2 * len2) {
            calcMiter(out, p0, p1, p2, dx1, dy1, dx2, dy2, MiterJoinRevert, limit, 0);
          } else if (innerJoin_ == InnerJag) {
            out.Add(Point{p1.X + dx1, p1.Y - dy1});
            out.Add(Point{p1.X, p1.Y});
            out.Add(Point{p1.X + dx2, p1.Y - dy2});
          } else {
            out.Add(Point{p1.X + dx1, p1.Y - dy1});
            out.Add(Point{p1.X, p1.Y});
            // The arc runs from the second offset back to the first, between two visits to the
            // vertex.
            calcArc(out, p1.X, p1.Y, dx2, -dy2, dx1, -dy1);
            out.Add(Point{p1.X, p1.Y});
            out.Add(Point{p1.X + dx2, p1.Y - dy2});
          }
          break;
        }
      }
      return;
    }

    // Outer corner.
    double mx = (dx1 + dx2) / 2;
    double my = (dy1 + dy2) / 2;
    // This is the distance from the vertex to the middle of the bevel edge. It equals the half
    // width on a straight path, is about 0.707 of it at a right angle, and drops to 0 when the
    // path turns back.
    double dbevel = std::sqrt(mx * mx + my * my);
    if (lineJoin_ == RoundJoin || lineJoin_ == BevelJoin) {
      // When the two offset points are visually one, their intersection is enough.
      if (widthEps_ > (widthAbs_ - dbevel) * approxScale_) {
        double x, y;
        if (CalcIntersection(p0.X + dx1, p0.Y - dy1, p1.X + dx1, p1.Y - dy1, p1.X + dx2,
                             p1.Y - dy2, p2.X + dx2, p2.Y - dy2, &x, &y)) {
          out.Add(Point{x, y});
        } else {
          // Without an intersection the offset lines are parallel, and here the two offset points
          // nearly coincide, so either one will do.
          out.Add(Point{p1.X + dx1, p1.Y - dy1});
        }
        return;
      }
    }
    switch (lineJoin_) {
      case MiterJoin:
      case MiterJoinRevert:
      case MiterJoinRound:
        calcMiter(out, p0, p1, p2, dx1, dy1, dx2, dy2, lineJoin_, miterLimit_, dbevel);
        break;
      case RoundJoin:
        calcArc(out, p1.X, p1.Y, dx1, -dy1, dx2, -dy2);
        break;
      default:  // BevelJoin
        out.Add(Point{p1.X + dx1, p1.Y - dy1});
        out.Add(Point{p1.X + dx2, p1.Y - dy2});
        break;
    }
  }

 private:
  // Adds an arc around (x, y) from offset 1 to offset 2. Both end points are added as given, not
  // recomputed from angles, so they match the neighbouring edges exactly.
  template <class Consumer>
  void calcArc(Consumer& out, double x, double y, double dx1, double dy1, double dx2,
               double dy2) const {
    double a1 = std::atan2(dy1 * widthSign_, dx1 * widthSign_);
    double a2 = std::atan2(dy2 * widthSign_, dx2 * widthSign_);
    double da = RoundStepAngle(widthAbs_, approxScale_);
    out.Add(Point{x + dx1, y + dy1});
    if (widthSign_ > 0) {
      // Keeps the sweep in the increasing direction across the atan2 seam: from 135 to -135
      // degrees, the end becomes 225 and the sweep 90.
      if (a1 > a2) a2 += 2 * std::numbers::pi;
      int n = RoundStepCount(a2 - a1, da);
      da = (a2 - a1) / (n + 1);
      a1 += da;
      for (int i = 0; i < n; ++i) {
        out.Add(Point{x + std::cos(a1) * width_, y + std::sin(a1) * width_});
        a1 += da;
      }
    } else {
      if (a1 < a2) a2 -= 2 * std::numbers::pi;
      int n = RoundStepCount(a1 - a2, da);
      da = (a1 - a2) / (n + 1);
      a1 -= da;
      for (int i = 0; i < n; ++i) {
        out.Add(Point{x + std::cos(a1) * width_, y + std::sin(a1) * width_});
        a1 -= da;
      }
    }
    out.Add(Point{x + dx2, y + dy2});
  }

  // Tries the intersection of the two offset lines first and applies the fallback for kind only if
  // the tip is too far away or does not exist. At a right angle with width 2 the tip is 1.414 from
  // the vertex, well within the default limit.
  template <class Consumer>
  void calcMiter(Consumer& out, const VertexDist& p0, const VertexDist& p1, const VertexDist& p2,
                 double dx1, double dy1, double dx2, double dy2, LineJoin kind, double limit,
                 double dbevel) const {
    double xi = p1.X, yi = p1.Y;
    double di = 1;
    double lim = widthAbs_ * limit;
    bool intersected = false;
    if (CalcIntersection(p0.X + dx1, p0.Y - dy1, p1.X + dx1, p1.Y - dy1, p1.X + dx2, p1.Y - dy2,
                         p2.X + dx2, p2.Y - dy2, &xi, &yi)) {
      intersected = true;
      di = CalcDistance(p1.X, p1.Y, xi, yi);
      if (di <= lim) {
        out.Add(Point{xi, yi});
        return;
      }
    } else {
      // Parallel offset lines: either the path runs straight on, or it turns back.
      double px = p1.X + dx1, py = p1.Y - dy1;
      auto cross = [](double ax, double ay, double bx, double by, double ex, double ey) {
        return (ex - bx) * (by - ay) - (ey - by) * (bx - ax);
      };
      // The offset point lies on the same side of both segments when the path continues straight,
      // and one point is enough. On a reversal the sides differ and the fallback below must close
      // the end.
      if ((cross(p0.X, p0.Y, p1.X, p1.Y, px, py) < 0) ==
          (cross(p1.X, p1.Y, p2.X, p2.Y, px, py) < 0)) {
        out.Add(Point{px, py});
        return;
      }
    }

    // The miter limit is exceeded, or the path turns back on itself.
    switch (kind) {
      case MiterJoinRevert:
        out.Add(Point{p1.X + dx1, p1.Y - dy1});
        out.Add(Point{p1.X + dx2, p1.Y - dy2});
        break;
      case MiterJoinRound:
        calcArc(out, p1.X, p1.Y, dx1, -dy1, dx2, -dy2);
        break;
      default:
        if (!intersected) {
          // On a reversal both offset points are pushed past the vertex by the limit times the
          // half width. With width 2, limit 4 and a path to (10, 0) and back, they are (14, -1)
          // and (14, 1).
          double m = limit * widthSign_;
          out.Add(Point{p1.X + dx1 + dy1 * m, p1.Y - dy1 + dx1 * m});
          out.Add(Point{p1.X + dx2 - dy2 * m, p1.Y - dy2 - dx2 * m});
        } else {
          double x1 = p1.X + dx1, y1 = p1.Y - dy1;
          double x2 = p1.X + dx2, y2 = p1.Y - dy2;
          // Cuts the miter off so that the middle of the cut edge is lim from the vertex: k is 0
          // at the bevel and 1 at the tip. For a right angle with width 2 and limit 1, k is 0.414.
          double k = (lim - dbevel) / (di - dbevel);
          out.Add(Point{x1 + (xi - x1) * k, y1 + (yi - y1) * k});
          out.Add(Point{x2 + (xi - x2) * k, y2 + (yi - y2) * k});
        }
        break;
    }
  }

  // The initial values match SetWidth(1); all four width fields depend on one another and must
  // change together.
  double width_ = 0.5;
  double widthAbs_ = 0.5;
  double widthEps_ = 0.00048828125;
  int widthSign_ = 1;
  double miterLimit_ = 4.0;
  double innerMiterLimit_ = 1.01;
  double approxScale_ = 1.0;
  LineCap lineCap_ = ButtCap;
  LineJoin lineJoin_ = MiterJoin;
  InnerJoin innerJoin_ = InnerMiter;
};

}  // namespace agg::basics
