// 2D affine transform: x' = SX*x + SHX*y + TX, y' = SHY*x + SY*y + TY.
// Every operation is written out term by term in a fixed order (the build
// forbids fused multiply-add), so results are identical on every machine.
#pragma once

#include <cmath>

namespace agg::transform {

class TransAffine {
 public:
  double SX = 1, SHY = 0, SHX = 0, SY = 1, TX = 0, TY = 0;

  TransAffine() = default;
  TransAffine(double sx, double shy, double shx, double sy, double tx, double ty)
      : SX(sx), SHY(shy), SHX(shx), SY(sy), TX(tx), TY(ty) {}

  static TransAffine Translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static TransAffine Scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static TransAffine Rotation(double a) {
    double c = std::cos(a), s = std::sin(a);
    return {c, s, -s, c, 0, 0};
  }

  TransAffine& Reset() {
    *this = TransAffine();
    return *this;
  }
  TransAffine& Translate(double x, double y) {
    TX += x;
    TY += y;
    return *this;
  }
  // Scales after the existing transform.
  TransAffine& Scale(double sx, double sy) {
    SX *= sx;
    SHX *= sx;
    TX *= sx;
    SHY *= sy;
    SY *= sy;
    TY *= sy;
    return *this;
  }
  // Rotates (radians) after the existing transform.
  TransAffine& Rotate(double a) { return Multiply(Rotation(a)); }
  // this = this followed by m.
  TransAffine& Multiply(const TransAffine& m) {
    double t0 = SX * m.SX + SHY * m.SHX;
    double t2 = SHX * m.SX + SY * m.SHX;
    double t4 = TX * m.SX + TY * m.SHX + m.TX;
    SHY = SX * m.SHY + SHY * m.SY;
    SY = SHX * m.SHY + SY * m.SY;
    TY = TX * m.SHY + TY * m.SY + m.TY;
    SX = t0;
    SHX = t2;
    TX = t4;
    return *this;
  }
  // this = m followed by this.
  TransAffine& Premultiply(const TransAffine& m) {
    TransAffine t = m;
    *this = t.Multiply(*this);
    return *this;
  }
  // A singular transform gives non-finite values, as the division implies.
  TransAffine& Invert() {
    double d = 1.0 / (SY * SX - SHX * SHY);
    double t0 = SY * d;
    SY = SX * d;
    SHY = -SHY * d;
    SHX = -SHX * d;
    double t4 = -TX * t0 - TY * SHX;
    TY = -TX * SHY - TY * SY;
    SX = t0;
    TX = t4;
    return *this;
  }

  void Transform(double* x, double* y) const {
    double tmp = *x;
    *x = SX * tmp + SHX * *y + TX;
    *y = SHY * tmp + SY * *y + TY;
  }
  void InverseTransform(double* x, double* y) const {
    double d = DeterminantReciprocal();
    double a = (*x - TX) * d;
    double b = (*y - TY) * d;
    *x = a * SY - b * SHX;
    *y = b * SX - a * SHY;
  }

  double Determinant() const { return SX * SY - SHY * SHX; }
  double DeterminantReciprocal() const { return 1.0 / (SX * SY - SHY * SHX); }
  // Lengths of the images of the two unit vectors.
  void GetScale(double* sx, double* sy) const {
    *sx = std::sqrt(SX * SX + SHY * SHY);
    *sy = std::sqrt(SHX * SHX + SY * SY);
  }
  // Scale along the diagonal: the image length of (1, 1) over sqrt(2).
  double AverageScale() const {
    double x = SX + SHX, y = SHY + SY;
    return std::sqrt(x * x + y * y) / 1.4142135623730951;
  }
  // Angle of the image of the x axis.
  double GetRotation() const { return std::atan2(SHY, SX); }
  bool IsIdentity(double eps = 1e-14) const {
    return near(SX, 1, eps) && near(SHY, 0, eps) && near(SHX, 0, eps) && near(SY, 1, eps) &&
           near(TX, 0, eps) && near(TY, 0, eps);
  }
  bool IsValid(double eps = 1e-14) const { return std::fabs(SX) > eps && std::fabs(SY) > eps; }
  // The two axes stay perpendicular.
  bool IsOrthogonal(double eps = 1e-14) const { return std::fabs(SX * SHX + SHY * SY) <= eps; }

 private:
  static bool near(double a, double b, double eps) { return std::fabs(a - b) <= eps; }
};

}  // namespace agg::transform
