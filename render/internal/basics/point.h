// Plain 2D points and vertices that carry the distance to their successor.
#pragma once

#include <cmath>

namespace agg::basics {

struct Point {
  double X = 0;
  double Y = 0;
};

// Two vertices closer than this are one vertex.
inline constexpr double VertexDistEpsilon = 1e-14;

inline double CalcDistance(double x1, double y1, double x2, double y2) {
  double dx = x2 - x1;
  double dy = y2 - y1;
  return std::sqrt(dx * dx + dy * dy);
}

struct VertexDist {
  double X = 0;
  double Y = 0;
  double Dist = 0;  // distance to the next vertex of the sequence

  // Stores the distance to next in Dist and reports whether the two are apart.
  bool Measure(const VertexDist& next) {
    Dist = CalcDistance(X, Y, next.X, next.Y);
    return Dist > VertexDistEpsilon;
  }
};

// Intersection of the line through a and b with the line through c and d.
// Returns false for (nearly) parallel lines and leaves x, y untouched.
inline bool CalcIntersection(double ax, double ay, double bx, double by, double cx, double cy,
                             double dx, double dy, double* x, double* y) {
  double den = (dy - cy) * (bx - ax) - (dx - cx) * (by - ay);
  if (std::fabs(den) < 1e-30) return false;
  double r = ((ay - cy) * (dx - cx) - (ax - cx) * (dy - cy)) / den;
  *x = ax + r * (bx - ax);
  *y = ay + r * (by - ay);
  return true;
}

}  // namespace agg::basics
