// Agg2D: the drawing state (colours, gradient, line style, transform, fill
// rule, alpha, gamma), the current path and one instance of every pipeline
// stage, and the passes that turn a path into pixels. Every stage is built
// once and reused, so drawing allocates nothing in the steady state beyond a
// wider scanline when a wider path arrives. Not thread-safe; the object must
// not move once constructed (the stages point at one another).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "render/internal/agg2d/gradient.h"
#include "render/internal/basics/line_style.h"
#include "render/internal/buffer/rendering_buffer.h"
#include "render/internal/color/rgba8.h"
#include "render/internal/conv/conv_curve.h"
#include "render/internal/conv/conv_stroke.h"
#include "render/internal/path/path_storage.h"
#include "render/internal/pixfmt/pixfmt.h"
#include "render/internal/rasterizer/rasterizer_scanline_aa.h"
#include "render/internal/renderer/renderer_base.h"
#include "render/internal/scanline/scanline_u8.h"
#include "render/internal/span/span_allocator.h"
#include "render/internal/span/span_gradient.h"
#include "render/internal/transform/trans_affine.h"

namespace agg::agg2d {

using color::RGBA8;

enum Direction : int { CW = 0, CCW = 1 };

enum DrawPathFlag : int {
  FillOnly = 0,
  StrokeOnly = 1,
  FillAndStroke = 2,
  FillWithLineColor = 3,
};

enum GradientFlag : int { Solid = 0, Linear = 1, Radial = 2 };

// plainPixFmt: the default pixel format as the renderer sees it, whichever
// blender was chosen at attach time. One virtual call per run, not per pixel.
class plainPixFmt {
 public:
  virtual ~plainPixFmt() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual RGBA8 GetPixel(int x, int y) const = 0;
  virtual void CopyPixel(int x, int y, RGBA8 c) = 0;
  virtual void BlendPixel(int x, int y, RGBA8 c, uint8_t cover) = 0;
  virtual void CopyHline(int x, int y, int len, RGBA8 c) = 0;
  virtual void BlendHline(int x, int y, int len, RGBA8 c, uint8_t cover) = 0;
  virtual void BlendSolidHspan(int x, int y, int len, RGBA8 c, pixfmt::Covers covers) = 0;
  virtual void BlendColorHspan(int x, int y, int len, std::span<const RGBA8> colors,
                               pixfmt::Covers covers, uint8_t cover) = 0;
};

// baseRendererAdapter: a pixel format with its clipping renderer base; the
// base renderer handed to the scanline renderers.
class baseRendererAdapter {
 public:
  explicit baseRendererAdapter(std::unique_ptr<plainPixFmt> pf) : pf_(std::move(pf)), ren_(*pf_) {}

  void BlendSolidHspan(int x, int y, int len, RGBA8 c, pixfmt::Covers covers) {
    ren_.BlendSolidHspan(x, y, len, c, covers);
  }
  void BlendColorHspan(int x, int y, int len, std::span<const RGBA8> colors, pixfmt::Covers covers,
                       uint8_t cover) {
    ren_.BlendColorHspan(x, y, len, colors, covers, cover);
  }
  void BlendHline(int x1, int y, int x2, RGBA8 c, uint8_t cover) {
    ren_.BlendHline(x1, y, x2, c, cover);
  }
  void BlendPixel(int x, int y, RGBA8 c, uint8_t cover) { ren_.BlendPixel(x, y, c, cover); }
  void CopyPixel(int x, int y, RGBA8 c) { ren_.CopyPixel(x, y, c); }
  bool ClipBox(int x1, int y1, int x2, int y2) { return ren_.ClipBox(x1, y1, x2, y2); }
  void Clear(RGBA8 c) { ren_.Clear(c); }
  int Width() const { return ren_.Width(); }
  int Height() const { return ren_.Height(); }
  const renderer::RendererBase<plainPixFmt>& Ren() const { return ren_; }

 private:
  std::unique_ptr<plainPixFmt> pf_;
  renderer::RendererBase<plainPixFmt> ren_;
};

class Agg2D {
 public:
  struct Rect {
    double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  };

  Agg2D();
  Agg2D(const Agg2D&) = delete;
  Agg2D& operator=(const Agg2D&) = delete;

  // Attach renders into buf from now on (4 bytes per pixel, R G B A) and
  // resets the drawing state.
  void Attach(std::span<uint8_t> buf, int width, int height, int stride);

  void ClipBox(double x1, double y1, double x2, double y2);
  const Rect& GetClipBox() const { return clipBox_; }

  void FillColor(Color c);
  void LineColor(Color c);
  Color GetFillColor() const { return fillColor_; }
  Color GetLineColor() const { return lineColor_; }
  void LineWidth(double w);
  double GetLineWidth() const { return lineWidth_; }
  void LineCap(basics::LineCap cap);
  void LineJoin(basics::LineJoin join);
  void FillEvenOdd(bool flag) { evenOddFlag_ = flag; }
  bool GetFillEvenOdd() const { return evenOddFlag_; }
  int FillGradientFlag() const { return fillGradientFlag_; }

  void ResetPath();
  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  void ClosePolygon();
  void AddEllipse(double cx, double cy, double rx, double ry, Direction dir);
  // AddRoundedRect adds the rectangle between the two corners with all
  // corner radii r, reduced so that opposite corners fit.
  void AddRoundedRect(double x1, double y1, double x2, double y2, double r);
  void Line(double x1, double y1, double x2, double y2);
  void DrawPath(int flag);

  void Scale(double sx, double sy);
  const transform::TransAffine& Transform() const { return transform_; }
  double WorldToScreenScalar(double s) const;

  // FillRadialGradientStops makes later fills a radial gradient through the
  // stops, centred at (x, y) with radius r in world units, until a fill
  // colour is set again.
  void FillRadialGradientStops(double x, double y, double r, std::span<const ColorStop> stops);

  const rasterizer::RasterizerScanlineAA& Rasterizer() const { return rasterizer_; }
  double ApproximationScale() const { return convStroke_.ApproximationScale(); }

 private:
  using pathAdapter = path::PathStorageStlVertexSourceAdapter;
  using curveConv = conv::ConvCurve<pathAdapter>;
  using strokeConv = conv::ConvStroke<curveConv>;
  using interpolator = span::SpanInterpolatorLinear<transform::TransAffine>;
  using radialGenerator = span::SpanGradientRadialLUT<interpolator>;
  using linearGenerator = span::SpanGradientLinearLUT<interpolator>;
  using lut = std::array<RGBA8, 256>;

  void renderFill(bool withLineColor);
  void renderStroke();
  void renderSolidFillWithColor(Color c);
  void renderSolidStroke();
  void renderGradientFill();
  void renderRadialGradientFill(bool useFillGradient);
  template <class Renderer>
  void scanlineRender(Renderer& r);
  void addPathToRasterizer();
  void addStrokeToRasterizer(strokeConv& stroke);
  void updateApproximationScales();
  void updateRasterizerGamma();
  void initializeRendering();
  baseRendererAdapter* activeRenderer();

  buffer::RenderingBuffer rbuf_;
  Rect clipBox_;
  int blendMode_ = 0;
  agg::scanline::ScanlineU8 scanline_;
  rasterizer::RasterizerScanlineAA rasterizer_;
  // Only the default format is built; blend modes and premultiplied drawing
  // have no caller, and a missing composite renderer falls back to renBase_.
  std::unique_ptr<baseRendererAdapter> renBase_;
  std::unique_ptr<baseRendererAdapter> renBaseComp_;
  double masterAlpha_ = 1.0;
  double antiAliasGamma_ = 1.0;
  bool antiAliasOff_ = false;
  bool highPrecisionPlainBlend_ = false;
  Color fillColor_ = White;
  Color lineColor_ = Black;
  GradientTable fillGradient_{};
  GradientTable lineGradient_{};
  int fillGradientFlag_ = Solid;
  int lineGradientFlag_ = Solid;
  transform::TransAffine fillGradientMatrix_;
  transform::TransAffine lineGradientMatrix_;
  double fillGradientD1_ = 0;
  double lineGradientD1_ = 0;
  double fillGradientD2_ = 100;
  double lineGradientD2_ = 100;
  basics::LineCap lineCap_ = basics::RoundCap;
  basics::LineJoin lineJoin_ = basics::RoundJoin;
  double lineWidth_ = 1.0;
  bool evenOddFlag_ = false;
  path::PathBase path_;
  pathAdapter pathAdapter_{path_};
  transform::TransAffine transform_;
  curveConv convCurve_{pathAdapter_};
  strokeConv convStroke_{convCurve_};
  span::SpanAllocator spanAllocator_{256};
  lut fillGradientLUT_{};
  lut lineGradientLUT_{};
  interpolator fillLinearSpanInterpolator_{&fillGradientMatrix_};
  interpolator lineLinearSpanInterpolator_{&lineGradientMatrix_};
  interpolator fillRadialSpanInterpolator_{&fillGradientMatrix_};
  interpolator lineRadialSpanInterpolator_{&lineGradientMatrix_};
  linearGenerator fillLinearSpanGenerator_;
  linearGenerator lineLinearSpanGenerator_;
  radialGenerator fillRadialSpanGenerator_;
  radialGenerator lineRadialSpanGenerator_;
  bool fillGradientLUTDirty_ = true;
  bool lineGradientLUTDirty_ = true;
  bool hasLastCtrl_ = false;
};

}  // namespace agg::agg2d
