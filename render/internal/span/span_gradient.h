// Gradient spans: per-pixel colours from a gradient shape function and a
// 256-entry colour table. Coordinates are stepped in 1/256 pixel by an integer
// interpolator and reduced to 1/16 pixel for the shape function; the radial
// distance is a table-driven integer square root. Nothing allocates.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "render/internal/basics/fast_sqrt.h"
#include "render/internal/color/rgba8.h"

namespace agg::span {

using color::RGBA8;

inline constexpr int GradientSubpixelShift = 4;  // distances d1, d2 are in 1/16 pixel

// roundToInt rounds half away from zero, saturating at the int range.
inline int roundToInt(double v) {
  if (!(v == v)) return 0;
  const double r = std::round(v);
  return int(std::clamp(r, -2147483648.0, 2147483647.0));
}

// Dda2LineInterpolator steps from y1 to y2 in count equal integer steps,
// spreading the remainder exactly.
class Dda2LineInterpolator {
 public:
  void Init(int y1, int y2, int count) {
    cnt_ = count <= 0 ? 1 : count;
    const int64_t d = int64_t(y2) - y1;
    lft_ = int(d / cnt_);
    rem_ = int(d % cnt_);
    mod_ = rem_;
    y_ = y1;
    if (mod_ <= 0) {
      mod_ += cnt_;
      rem_ += cnt_;
      lft_ -= 1;
    }
    mod_ -= cnt_;
  }
  void Inc() {
    mod_ += rem_;
    y_ += lft_;
    if (mod_ > 0) {
      mod_ -= cnt_;
      y_ += 1;
    }
  }
  int Y() const { return y_; }

 private:
  int cnt_ = 1, lft_ = 0, rem_ = 0, mod_ = 0, y_ = 0;
};

template <class T>
concept Transformer = requires(const T& t, double* x, double* y) {
  t.Transform(x, y);
};

// SpanInterpolatorLinear maps a span's two ends through the transformer and
// interpolates linearly between them in 1/256 pixel.
template <Transformer T>
class SpanInterpolatorLinear {
 public:
  static constexpr int subpixelShift = 8;
  static constexpr int subpixelScale = 1 << subpixelShift;

  explicit SpanInterpolatorLinear(const T* transformer = nullptr) : transformer_(transformer) {}
  void SetTransformer(const T* transformer) { transformer_ = transformer; }
  const T* Transformer() const { return transformer_; }

  void Begin(double x, double y, int len) {
    double tx = x, ty = y;
    transformer_->Transform(&tx, &ty);
    const int x1 = roundToInt(tx * subpixelScale);
    const int y1 = roundToInt(ty * subpixelScale);
    tx = x + len;
    ty = y;
    transformer_->Transform(&tx, &ty);
    const int x2 = roundToInt(tx * subpixelScale);
    const int y2 = roundToInt(ty * subpixelScale);
    liX_.Init(x1, x2, len);
    liY_.Init(y1, y2, len);
  }
  void Coordinates(int* x, int* y) const {
    *x = liX_.Y();
    *y = liY_.Y();
  }
  void Next() {
    liX_.Inc();
    liY_.Inc();
  }
  static constexpr int SubpixelShift() { return subpixelShift; }

 private:
  const T* transformer_;
  Dda2LineInterpolator liX_, liY_;
};

// GradientRadial: distance from the origin, truncated. The square saturates
// instead of wrapping, so points more than 4096 pixels out stay at the far end.
struct GradientRadial {
  static int Calculate(int x, int y, int /*d2*/) {
    const uint64_t wide = uint64_t(int64_t(x) * x) + uint64_t(int64_t(y) * y);
    const uint32_t sum = uint32_t(std::min<uint64_t>(wide, UINT32_MAX));
    return int(basics::FastSqrt(sum));
  }
};

// GradientLinearX: the x coordinate.
struct GradientLinearX {
  static int Calculate(int x, int /*y*/, int /*d2*/) { return x; }
};

// GradientPrebuiltColorRGBA8 reads a caller-owned colour table, so later
// changes to the table reach the generator.
class GradientPrebuiltColorRGBA8 {
 public:
  explicit GradientPrebuiltColorRGBA8(std::span<const RGBA8> table) : table_(table) {}
  int Size() const { return int(table_.size()); }
  RGBA8 ColorAt(int index) const { return table_[size_t(index)]; }

 private:
  std::span<const RGBA8> table_;
};

template <class Interpolator, class GradientF, class ColorF>
class SpanGradient {
 public:
  SpanGradient(Interpolator* interp, GradientF gradient, ColorF colors, double d1, double d2)
      : interpolator_(interp),
        gradientFunction_(gradient),
        colorFunction_(colors),
        d1_(roundToInt(d1 * (1 << GradientSubpixelShift))),
        d2_(roundToInt(d2 * (1 << GradientSubpixelShift))),
        downscaleShift_(std::max(0, Interpolator::SubpixelShift() - GradientSubpixelShift)) {}

  void Prepare() {}
  // SetD1, SetD2 take distances already in 1/16 pixel.
  void SetD1(int d1) { d1_ = d1; }
  void SetD2(int d2) { d2_ = d2; }
  int D1() const { return d1_; }
  int D2() const { return d2_; }
  Interpolator* GetInterpolator() const { return interpolator_; }

  void Generate(RGBA8* colors, int x, int y, int len) {
    interpolator_->Begin(x + 0.5, y + 0.5, len);  // pixel centres
    const int64_t dd = std::max<int64_t>(1, int64_t(d2_) - d1_);
    const int64_t size = colorFunction_.Size();
    const int last = int(size) - 1;
    // Distances from d1 up to d1 + dd index the table; the product fits in 32
    // bits there, which keeps the per-pixel division narrow.
    const bool narrow = dd * size <= int64_t(UINT32_MAX);
    for (int i = 0; i < len; ++i) {
      int ix, iy;
      interpolator_->Coordinates(&ix, &iy);
      const int d = gradientFunction_.Calculate(ix >> downscaleShift_, iy >> downscaleShift_, d2_);
      const int64_t off = int64_t(d) - d1_;
      int index;
      if (off <= 0) {
        index = 0;
      } else if (off >= dd) {
        index = last;
      } else if (narrow) {
        index = int(uint32_t(off) * uint32_t(size) / uint32_t(dd));
      } else {
        index = int(std::min<int64_t>(off * size / dd, last));
      }
      colors[i] = colorFunction_.ColorAt(index);
      interpolator_->Next();
    }
  }

 private:
  Interpolator* interpolator_;
  GradientF gradientFunction_;
  ColorF colorFunction_;
  int d1_, d2_;
  int downscaleShift_;
};

template <class Interpolator>
using SpanGradientRadialLUT =
    SpanGradient<Interpolator, GradientRadial, GradientPrebuiltColorRGBA8>;
template <class Interpolator>
using SpanGradientLinearLUT =
    SpanGradient<Interpolator, GradientLinearX, GradientPrebuiltColorRGBA8>;

template <class Interpolator>
SpanGradientRadialLUT<Interpolator> NewRadialGradientFromLUT(Interpolator* interp,
                                                             std::span<const RGBA8> lut, double d1,
                                                             double d2) {
  return {interp, GradientRadial{}, GradientPrebuiltColorRGBA8(lut), d1, d2};
}

template <class Interpolator>
SpanGradientLinearLUT<Interpolator> NewLinearGradientFromLUT(Interpolator* interp,
                                                             std::span<const RGBA8> lut, double d1,
                                                             double d2) {
  return {interp, GradientLinearX{}, GradientPrebuiltColorRGBA8(lut), d1, d2};
}

}  // namespace agg::span
