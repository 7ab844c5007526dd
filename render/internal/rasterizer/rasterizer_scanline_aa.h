// Anti-aliased polygon rasterizer: edges in double-precision pixel coordinates
// go in, exact 8-bit area coverage comes out one scanline at a time. There is
// no geometric clipping here; the renderer and pixel format clip later. One
// thread at a time; storage is reused across passes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "render/internal/basics/filling_rule.h"
#include "render/internal/basics/path_command.h"
#include "render/internal/rasterizer/rasterizer_cells_aa.h"
#include "render/internal/scanline/scanline_u8.h"

namespace agg::rasterizer {

inline constexpr int AAShift = 8;
inline constexpr int AAScale = 1 << AAShift;
inline constexpr int AAMask = AAScale - 1;
inline constexpr int AAScale2 = AAScale * 2;
inline constexpr int AAMask2 = AAScale2 - 1;

// Clipper sits between the rasterizer and the cell store.
class Clipper {
 public:
  virtual ~Clipper() = default;
  virtual void ClipBox(int64_t x1, int64_t y1, int64_t x2, int64_t y2) = 0;
  virtual void LineTo(LineSink& sink, int64_t x2, int64_t y2) = 0;
  virtual void MoveTo(int64_t x1, int64_t y1) = 0;
  virtual void ResetClipping() = 0;
};

// RasterizerSlNoClip passes every edge on unchanged.
class RasterizerSlNoClip final : public Clipper {
 public:
  void ClipBox(int64_t, int64_t, int64_t, int64_t) override {}
  void LineTo(LineSink& sink, int64_t x2, int64_t y2) override {
    sink.Line(x1_, y1_, x2, y2);
    x1_ = x2;
    y1_ = y2;
  }
  void MoveTo(int64_t x1, int64_t y1) override {
    x1_ = x1;
    y1_ = y1;
  }
  void ResetClipping() override {}

 private:
  int64_t x1_ = 0, y1_ = 0;
};

// IntConv converts pixel coordinates to subpixel integers.
struct IntConv {
  static int64_t Upscale(double v) {
    double s = v * PolySubpixelScale;
    // Values beyond the cell store's clamp are clamped there; this only keeps
    // the conversion itself defined (NaN counts as 0).
    if (!(s == s)) return 0;
    s = std::clamp(s, -4.0e18, 4.0e18);
    return s >= 0 ? int64_t(s + 0.5) : int64_t(s - 0.5);
  }
  static int64_t Downscale(int64_t v) { return v / PolySubpixelScale; }
};

enum Status : uint32_t {
  StatusInitial = 0,
  StatusMoveTo = 1,
  StatusLineTo = 2,
  StatusClosed = 3,
};

class RasterizerScanlineAA {
 public:
  // The rasterizer owns its clipper; without one it uses RasterizerSlNoClip.
  explicit RasterizerScanlineAA(std::unique_ptr<Clipper> clipper = nullptr);

  void Reset();
  void FillingRule(basics::FillingRule rule) { fillingRule_ = rule; }
  void AutoClose(bool flag) { autoClose_ = flag; }

  // SetGamma fills the coverage table: entry i = 255 * f(i / 255), clamped
  // to 0..255 and truncated.
  template <class F>
  void SetGamma(F&& f) {
    for (int i = 0; i < AAScale; ++i) {
      const double v = 255.0 * f(double(i) / 255.0);
      gamma_[i] = v == v ? static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)) : 0;
    }
  }
  uint8_t Gamma(int i) const { return gamma_[i]; }

  void ClipBox(double x1, double y1, double x2, double y2);
  void MoveToD(double x, double y);
  void LineToD(double x, double y);
  void MoveTo(int64_t x, int64_t y);
  void LineTo(int64_t x, int64_t y);
  void AddVertex(double x, double y, basics::PathCommand cmd);
  void ClosePolygon();

  bool RewindScanlines();

  template <scanline::Scanline SL>
  bool SweepScanline(SL& sl);

  int64_t MinX() const { return outline_.MinX(); }
  int64_t MaxX() const { return outline_.MaxX(); }
  int64_t MinY() const { return outline_.MinY(); }
  int64_t MaxY() const { return outline_.MaxY(); }

  // CalculateAlpha maps a doubled area (in square subpixels) to coverage.
  unsigned CalculateAlpha(int64_t area) const {
    int64_t cover = area >> (PolySubpixelShift + 1);
    if (cover < 0) cover = -cover;
    if (fillingRule_ == basics::FillEvenOdd) {
      cover &= AAMask2;
      if (cover > AAScale) cover = AAScale2 - cover;
    }
    if (cover > AAMask) cover = AAMask;
    return gamma_[cover];
  }

  const RasterizerCellsAASimple& Outline() const { return outline_; }

 private:
  void resetIfSorted();

  RasterizerCellsAASimple outline_;
  std::unique_ptr<Clipper> clipper_;
  IntConv conv_;
  uint8_t gamma_[AAScale];
  basics::FillingRule fillingRule_ = basics::FillNonZero;
  bool autoClose_ = true;
  int64_t startX_ = 0;
  int64_t startY_ = 0;
  Status status_ = StatusInitial;
  int64_t scanY_ = 0;
};

template <scanline::Scanline SL>
bool RasterizerScanlineAA::SweepScanline(SL& sl) {
  constexpr int areaShift = PolySubpixelShift + 1;
  while (scanY_ <= outline_.MaxY()) {
    sl.ResetSpans();
    const auto cells = outline_.ScanlineCellsView(scanY_);
    const size_t n = cells.size();
    int64_t cover = 0;
    size_t i = 0;
    while (i < n) {
      const CellAA* c = cells[i++];
      int64_t x = c->X;
      int64_t area = c->Area;
      cover += c->Cover;
      while (i < n && cells[i]->X == x) {
        area += cells[i]->Area;
        cover += cells[i]->Cover;
        ++i;
      }
      if (area != 0) {
        const unsigned alpha = CalculateAlpha((cover << areaShift) - area);
        if (alpha != 0) sl.AddCell(int(x), alpha);
        ++x;
      }
      if (i < n && cells[i]->X > x) {
        // The run up to the next cell carries the winding of everything left of it.
        const unsigned alpha = CalculateAlpha(cover << areaShift);
        if (alpha != 0) sl.AddSpan(int(x), int(cells[i]->X - x), alpha);
      }
    }
    if (sl.NumSpans() > 0) {
      sl.Finalize(int(scanY_));
      ++scanY_;
      return true;
    }
    ++scanY_;
  }
  return false;
}

}  // namespace agg::rasterizer
