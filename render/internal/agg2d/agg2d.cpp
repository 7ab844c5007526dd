/*
 * Turns paths into blended pixels. Shapes are collected in world units; drawing runs them through
 * the curve or stroke converter, then the transform, into the rasterizer, whose scanlines are
 * painted with a solid colour or a gradient table. Attach must come before drawing, since it
 * creates the pixel renderer and resets the drawing state. Fill and stroke share one rasterizer
 * and one scanline, so each pass resets the rasterizer before adding its own outline.
 */
#include "render/internal/agg2d/agg2d.h"

#include <cmath>

#include "render/internal/conv/conv_transform.h"
#include "render/internal/renderer/scanline/renderer_scanline.h"
#include "render/internal/shapes/ellipse.h"
#include "render/internal/shapes/rounded_rect.h"

namespace agg::agg2d {
namespace {

// Puts a virtual interface around a pixel format chosen at compile time, so the base renderer can
// hold either blending variant and the choice can be made at run time.
template <class PF>
class plainPixFmtOf final : public plainPixFmt {
 public:
  explicit plainPixFmtOf(buffer::RenderingBuffer& rbuf) : pf_(rbuf) {}
  int Width() const override { return pf_.Width(); }
  int Height() const override { return pf_.Height(); }
  RGBA8 GetPixel(int x, int y) const override { return pf_.GetPixel(x, y); }
  void CopyPixel(int x, int y, RGBA8 c) override { pf_.CopyPixel(x, y, c); }
  void BlendPixel(int x, int y, RGBA8 c, uint8_t cover) override { pf_.BlendPixel(x, y, c, cover); }
  void CopyHline(int x, int y, int len, RGBA8 c) override { pf_.CopyHline(x, y, len, c); }
  void BlendHline(int x, int y, int len, RGBA8 c, uint8_t cover) override {
    pf_.BlendHline(x, y, len, c, cover);
  }
  void BlendSolidHspan(int x, int y, int len, RGBA8 c, pixfmt::Covers covers) override {
    pf_.BlendSolidHspan(x, y, len, c, covers);
  }
  void BlendColorHspan(int x, int y, int len, std::span<const RGBA8> colors, pixfmt::Covers covers,
                       uint8_t cover) override {
    pf_.BlendColorHspan(x, y, len, colors, covers, cover);
  }

 private:
  PF pf_;
};

RGBA8 toRGBA8(Color c) {
  return {c.R, c.G, c.B, c.A};
}

}  // namespace

// The span generators are given the addresses of this object's own interpolators, so the object
// has to stay where it was built. The distances 0 and 100 are only starting values; the radial
// ones are replaced before each gradient is drawn.
Agg2D::Agg2D()
    : fillLinearSpanGenerator_(
          span::NewLinearGradientFromLUT(&fillLinearSpanInterpolator_, fillGradientLUT_, 0, 100)),
      lineLinearSpanGenerator_(
          span::NewLinearGradientFromLUT(&lineLinearSpanInterpolator_, lineGradientLUT_, 0, 100)),
      fillRadialSpanGenerator_(
          span::NewRadialGradientFromLUT(&fillRadialSpanInterpolator_, fillGradientLUT_, 0, 100)),
      lineRadialSpanGenerator_(
          span::NewRadialGradientFromLUT(&lineRadialSpanInterpolator_, lineGradientLUT_, 0, 100)) {
  convStroke_.SetLineCap(lineCap_);
  convStroke_.SetLineJoin(lineJoin_);
}

// Returns the drawing state to its defaults, so a scale, clip box or colour set earlier is lost.
// The path is not cleared.
void Agg2D::Attach(std::span<uint8_t> buf, int width, int height, int stride) {
  rbuf_.Attach(buf, width, height, stride);
  transform_.Reset();
  LineWidth(1);
  lineColor_ = Black;
  fillColor_ = White;
  fillGradientFlag_ = lineGradientFlag_ = Solid;
  // Stored before initializeRendering, which applies the saved box to the renderer it creates.
  ClipBox(0, 0, width, height);
  LineCap(basics::RoundCap);
  LineJoin(basics::RoundJoin);
  masterAlpha_ = 1;
  antiAliasGamma_ = 1;
  blendMode_ = 0;
  initializeRendering();
  // Runs after the alpha and gamma are set, because the gamma function copies their values.
  updateRasterizerGamma();
}

void Agg2D::initializeRendering() {
  renBase_.reset();
  renBaseComp_.reset();
  // An empty buffer leaves both renderers null, and the paint methods then return without drawing.
  if (rbuf_.Width() <= 0 || rbuf_.Height() <= 0) return;
  std::unique_ptr<plainPixFmt> pf;
  if (highPrecisionPlainBlend_) {
    pf = std::make_unique<plainPixFmtOf<pixfmt::PixFmtRGBA32PlainFixed>>(rbuf_);
  } else {
    pf = std::make_unique<plainPixFmtOf<pixfmt::PixFmtRGBA32Plain>>(rbuf_);
  }
  renBase_ = std::make_unique<baseRendererAdapter>(std::move(pf));
  // The new renderer has not seen the saved clip box yet, so it is applied again.
  ClipBox(clipBox_.X1, clipBox_.Y1, clipBox_.X2, clipBox_.Y2);
  rasterizer_.Reset();
  rasterizer_.ClipBox(0, 0, rbuf_.Width(), rbuf_.Height());
}

// The box is in pixels and does not go through the transform. Renderers get whole numbers cut
// toward zero (10.9 becomes 10, -0.5 becomes 0), while the rasterizer keeps the fractions.
void Agg2D::ClipBox(double x1, double y1, double x2, double y2) {
  clipBox_ = {x1, y1, x2, y2};
  auto toInt = [](double v) { return span::roundToInt(std::trunc(v)); };
  for (baseRendererAdapter* r : {renBase_.get(), renBaseComp_.get()}) {
    if (r) r->ClipBox(toInt(x1), toInt(y1), toInt(x2), toInt(y2));
  }
  rasterizer_.ClipBox(x1, y1, x2, y2);
}

void Agg2D::FillColor(Color c) {
  fillColor_ = c;
  // Without this a gradient set earlier would keep hiding the new colour.
  fillGradientFlag_ = Solid;
}

void Agg2D::LineColor(Color c) {
  lineColor_ = c;
  lineGradientFlag_ = Solid;
}

void Agg2D::LineWidth(double w) {
  lineWidth_ = w;
  convStroke_.SetWidth(w);
}

void Agg2D::LineCap(basics::LineCap cap) {
  lineCap_ = cap;
  convStroke_.SetLineCap(cap);
}

void Agg2D::LineJoin(basics::LineJoin join) {
  lineJoin_ = join;
  convStroke_.SetLineJoin(join);
}

// DrawPath does not empty the path, so a caller that wants a separate shape has to start here.
void Agg2D::ResetPath() {
  path_.RemoveAll();
  path_.Rewind(0);
  hasLastCtrl_ = false;
}

void Agg2D::MoveTo(double x, double y) {
  path_.MoveTo(x, y);
  hasLastCtrl_ = false;
}

void Agg2D::LineTo(double x, double y) {
  path_.LineTo(x, y);
  hasLastCtrl_ = false;
}

void Agg2D::ClosePolygon() {
  path_.EndPoly(basics::PathFlagsClose);
}

// The step count of 0 lets the ellipse choose its corners from the world radii. The transform is
// applied only when drawing, so scaling up adds no corners: radius 5 has 14 at scale 1 and at
// scale 2.
void Agg2D::AddEllipse(double cx, double cy, double rx, double ry, Direction dir) {
  shapes::Ellipse e = shapes::NewEllipseWithParams(cx, cy, rx, ry, 0, dir == CW);
  e.Rewind(0);
  double x, y;
  for (basics::PathCommand cmd; !basics::IsStop(cmd = e.Vertex(&x, &y));) {
    if (basics::IsMoveTo(cmd)) {
      path_.MoveTo(x, y);
    } else if (basics::IsVertex(cmd)) {
      path_.LineTo(x, y);
    }
  }
  // The loop skips the ellipse's own end command, so the polygon is closed here.
  path_.EndPoly(basics::PathFlagsClose);
}

void Agg2D::AddRoundedRect(double x1, double y1, double x2, double y2, double r) {
  shapes::RoundedRect rr(x1, y1, x2, y2, r);
  // Shrinks a radius too large for the rectangle, so that neighbouring corner arcs do not overlap.
  rr.NormalizeRadius();
  rr.Rewind(0);
  double x, y;
  for (basics::PathCommand cmd; !basics::IsStop(cmd = rr.Vertex(&x, &y));) {
    if (basics::IsMoveTo(cmd)) {
      path_.MoveTo(x, y);
    } else if (basics::IsVertex(cmd)) {
      path_.LineTo(x, y);
    } else if (basics::IsEndPoly(cmd)) {
      path_.EndPoly(basics::PathFlagsClose);
    }
  }
}

void Agg2D::Line(double x1, double y1, double x2, double y2) {
  ResetPath();
  MoveTo(x1, y1);
  LineTo(x2, y2);
  DrawPath(StrokeOnly);
}

void Agg2D::DrawPath(int flag) {
  // Attach resets the transform without refreshing these scales, so they are brought up to date
  // before the path is converted.
  updateApproximationScales();
  switch (flag) {
    case FillOnly:
      renderFill(false);
      break;
    case StrokeOnly:
      renderStroke();
      break;
    case FillAndStroke:
      // The stroke comes second so that it lies on top of the fill.
      renderFill(false);
      renderStroke();
      break;
    case FillWithLineColor:
      renderFill(true);
      break;
    default:
      break;
  }
}

// Affects points already in the path too, since they are transformed when drawn. A radial gradient
// is fixed in pixels when it is set and does not follow a later change.
void Agg2D::Scale(double sx, double sy) {
  transform_.Scale(sx, sy);
  updateApproximationScales();
}

double Agg2D::WorldToScreenScalar(double s) const {
  double x1 = 0, y1 = 0, x2 = s, y2 = s;
  transform_.Transform(&x1, &y1);
  transform_.Transform(&x2, &y2);
  const double dx = x2 - x1, dy = y2 - y1;
  return std::sqrt(dy * dy + dx * dx) / 1.4142135623730951;
}

void Agg2D::FillRadialGradientStops(double x, double y, double r,
                                    std::span<const ColorStop> stops) {
  buildNStopGradient(fillGradient_, stops);
  // The table is converted to renderer colours only at the next gradient draw, and this flag
  // requests it.
  fillGradientLUTDirty_ = true;
  double cx = x, cy = y;
  transform_.Transform(&cx, &cy);
  const double radius = WorldToScreenScalar(r);
  fillGradientMatrix_.Reset();
  fillGradientMatrix_.TX = cx;
  fillGradientMatrix_.TY = cy;
  // Inverted because the painter goes from a pixel back to its offset from the gradient centre.
  // The radius is already in pixels, so the matrix needs no scale.
  fillGradientMatrix_.Invert();
  fillGradientD1_ = 0;
  fillGradientD2_ = radius;
  fillGradientFlag_ = Radial;
  // Overwrites the earlier fill colour, so it has to be set again after the gradient.
  fillColor_ = {0, 0, 0, 255};
}

void Agg2D::updateApproximationScales() {
  const double a = WorldToScreenScalar(1);
  convCurve_.SetApproximationScale(a);
  convStroke_.SetApproximationScale(a);
}

// Installs the curve from coverage (0 to 1) to opacity. The functions hold copies of the settings,
// so a later change needs another call.
void Agg2D::updateRasterizerGamma() {
  const double alpha = masterAlpha_;
  if (antiAliasOff_) {
    rasterizer_.SetGamma([alpha](double v) { return v <= 0 ? 0.0 : alpha; });
    return;
  }
  const double g = antiAliasGamma_;
  rasterizer_.SetGamma([alpha, g](double v) {
    if (v <= 0) return 0.0;
    if (v >= 1) return alpha;
    // With alpha 1, a gamma of 1 returns v unchanged, while a gamma of 2 would lift 0.25 to 0.5.
    return std::pow(v, 1.0 / g) * alpha;
  });
}

// Falls back to the plain renderer when no composite one exists. The result is null for an empty
// buffer, so callers must check it.
baseRendererAdapter* Agg2D::activeRenderer() {
  if (blendMode_ != 0 && renBaseComp_) return renBaseComp_.get();
  return renBase_.get();
}

void Agg2D::addPathToRasterizer() {
  conv::ConvTransform<curveConv> t(convCurve_, transform_);
  t.Rewind(0);
  double x, y;
  for (basics::PathCommand cmd; !basics::IsStop(cmd = t.Vertex(&x, &y));) {
    rasterizer_.AddVertex(x, y, cmd);
  }
}

void Agg2D::addStrokeToRasterizer(strokeConv& stroke) {
  stroke.SetWidth(lineWidth_);
  stroke.SetLineCap(lineCap_);
  stroke.SetLineJoin(lineJoin_);
  // The outline is built in world units and transformed afterwards, so line width follows the
  // scale: width 2 at scale 2 paints 4 pixels.
  conv::ConvTransform<strokeConv> t(stroke, transform_);
  t.Rewind(0);
  double x, y;
  for (basics::PathCommand cmd; !basics::IsStop(cmd = t.Vertex(&x, &y));) {
    rasterizer_.AddVertex(x, y, cmd);
  }
}

void Agg2D::renderFill(bool withLineColor) {
  rasterizer_.Reset();
  rasterizer_.FillingRule(evenOddFlag_ ? basics::FillEvenOdd : basics::FillNonZero);
  addPathToRasterizer();
  if (withLineColor) {
    if (lineGradientFlag_ == Radial) {
      renderRadialGradientFill(false);
    } else {
      renderSolidFillWithColor(lineColor_);
    }
    return;
  }
  if (fillGradientFlag_ != Solid) {
    renderGradientFill();
  } else {
    renderSolidFillWithColor(fillColor_);
  }
}

void Agg2D::renderStroke() {
  rasterizer_.Reset();
  // A stroke outline can overlap itself, and the even-odd rule would turn those overlaps into
  // holes.
  rasterizer_.FillingRule(basics::FillNonZero);
  addStrokeToRasterizer(convStroke_);
  if (lineGradientFlag_ == Radial) {
    renderRadialGradientFill(false);
  } else {
    renderSolidStroke();
  }
}

template <class Renderer>
void Agg2D::scanlineRender(Renderer& r) {
  // False means the path left nothing to paint, for example an empty one.
  if (!rasterizer_.RewindScanlines()) return;
  // The scanline must span the full x range of the shape before it is swept.
  scanline_.Reset(int(rasterizer_.MinX()), int(rasterizer_.MaxX()));
  r.Prepare();
  while (rasterizer_.SweepScanline(scanline_)) r.Render(scanline_);
}

void Agg2D::renderSolidFillWithColor(Color c) {
  baseRendererAdapter* ren = activeRenderer();
  if (!ren) return;
  const uint32_t m = uint32_t(int64_t(255 * masterAlpha_)) & 0xFF;
  RGBA8 rgba = toRGBA8(c);
  // Scales the alpha in whole numbers, rounding down. At master alpha 1, m is 255 and the colour's
  // alpha stays as it was.
  rgba.A = uint8_t(uint32_t(c.A) * m / 255);
  renderer::scanline::RendererScanlineAASolid<baseRendererAdapter> r(*ren, rgba);
  scanlineRender(r);
}

void Agg2D::renderSolidStroke() {
  renderSolidFillWithColor(lineColor_);
}

void Agg2D::renderGradientFill() {
  if (fillGradientFlag_ == Radial) {
    renderRadialGradientFill(true);
  } else {
    // Linear gradients have no setter; anything else paints the fill colour.
    renderSolidFillWithColor(fillColor_);
  }
}

void Agg2D::renderRadialGradientFill(bool useFillGradient) {
  baseRendererAdapter* ren = activeRenderer();
  if (!ren) return;
  GradientTable& table = useFillGradient ? fillGradient_ : lineGradient_;
  lut& lookup = useFillGradient ? fillGradientLUT_ : lineGradientLUT_;
  bool& dirty = useFillGradient ? fillGradientLUTDirty_ : lineGradientLUTDirty_;
  if (dirty) {
    // Done once per new table; later draws with the same gradient reuse the converted colours.
    for (size_t i = 0; i < lookup.size(); ++i) lookup[i] = toRGBA8(table[i]);
    dirty = false;
  }
  interpolator& interp =
      useFillGradient ? fillRadialSpanInterpolator_ : lineRadialSpanInterpolator_;
  interp.SetTransformer(useFillGradient ? &fillGradientMatrix_ : &lineGradientMatrix_);
  radialGenerator& gen = useFillGradient ? fillRadialSpanGenerator_ : lineRadialSpanGenerator_;
  // The generator measures distance in subpixels, so both pixel distances are shifted up and
  // rounded to whole numbers.
  gen.SetD1(span::roundToInt((useFillGradient ? fillGradientD1_ : lineGradientD1_) *
                              (1 << span::GradientSubpixelShift)));
  gen.SetD2(span::roundToInt((useFillGradient ? fillGradientD2_ : lineGradientD2_) *
                              (1 << span::GradientSubpixelShift)));
  renderer::scanline::RenderScanlinesAA(rasterizer_, scanline_, *ren, spanAllocator_, gen);
}

}  // namespace agg::agg2d
