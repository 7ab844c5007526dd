/*
 * Gives callers a small drawing surface: a context allocates zeroed RGBA bytes, points the
 * renderer at them and turns shape calls into paths that are filled at once. Settings pass through
 * a wrapper that converts colours to the inner renderer's type, while the filled shapes reach past
 * it for path calls it does not offer. The bytes must exist before the renderer is attached,
 * because it draws straight into them.
 */
#include "render/context.h"

#include <algorithm>

#include "render/internal/agg2d/agg2d.h"

namespace agg {
namespace {

agg2d::Color internal(Color c) {
  return {c.R, c.G, c.B, c.A};
}

}  // namespace

Image::Image(std::vector<uint8_t> data, int width, int height, int stride)
    : data_(std::move(data)), width_(width), height_(height) {
  // Attached to data_, not to the parameter, which has been moved from by now. Moving the image
  // later hands over the same heap block, so the row view stays valid.
  renBuf_.Attach(data_, width, height, stride);
}

Image NewImage(std::vector<uint8_t> buf, int width, int height, int stride) {
  return Image(std::move(buf), width, height, stride);
}

Agg2D::Agg2D() : impl_(std::make_unique<agg2d::Agg2D>()) {}
// Defaulted here because the header only forward-declares the inner renderer, and unique_ptr needs
// the complete type to delete it.
Agg2D::~Agg2D() = default;
Agg2D::Agg2D(Agg2D&&) noexcept = default;
Agg2D& Agg2D::operator=(Agg2D&&) noexcept = default;

void Agg2D::Attach(std::span<uint8_t> buf, int width, int height, int stride) {
  impl_->Attach(buf, width, height, stride);
  attachedBuffer_ = buf;
  attachedWidth_ = width;
  attachedHeight_ = height;
  attachedStride_ = stride;
}

void Agg2D::ResetPath() {
  impl_->ResetPath();
}
void Agg2D::MoveTo(double x, double y) {
  impl_->MoveTo(x, y);
}
void Agg2D::LineTo(double x, double y) {
  impl_->LineTo(x, y);
}
void Agg2D::ClipBox(double x1, double y1, double x2, double y2) {
  impl_->ClipBox(x1, y1, x2, y2);
}
void Agg2D::FillColor(Color c) {
  impl_->FillColor(internal(c));
}
void Agg2D::LineColor(Color c) {
  impl_->LineColor(internal(c));
}
void Agg2D::LineWidth(double w) {
  impl_->LineWidth(w);
}
void Agg2D::Line(double x1, double y1, double x2, double y2) {
  impl_->Line(x1, y1, x2, y2);
}
void Agg2D::Scale(double sx, double sy) {
  impl_->Scale(sx, sy);
}

void Agg2D::FillRadialGradientStops(double x, double y, double r,
                                    std::span<const GradientStop> stops) {
  // Clearing keeps the capacity, so repeated gradients reuse the same storage.
  stops_.clear();
  for (const GradientStop& s : stops) stops_.push_back({s.Position, internal(s.Color)});
  impl_->FillRadialGradientStops(x, y, r, stops_);
}

Context::Context(int width, int height) : width_(std::max(width, 0)), height_(std::max(height, 0)) {
  const int stride = 4 * width_;
  image_ =
      NewImage(std::vector<uint8_t>(size_t(width_) * size_t(height_) * 4), width_, height_, stride);
  agg2d_.Attach(image_.Data(), width_, height_, stride);
  // Attach leaves a white fill and a black line; this makes both black.
  SetColor(Black);
  agg2d_.LineWidth(1);
}

std::unique_ptr<Context> NewContext(int width, int height) {
  return std::make_unique<Context>(width, height);
}

void Context::SetColor(Color c) {
  agg2d_.FillColor(c);
  agg2d_.LineColor(c);
}

void Context::SetStrokeColor(Color c) {
  agg2d_.LineColor(c);
}
void Context::SetLineWidth(double width) {
  agg2d_.LineWidth(width);
}

void Context::DrawLine(double x1, double y1, double x2, double y2) {
  agg2d_.Line(x1, y1, x2, y2);
}

void Context::FillRectangle(double x, double y, double width, double height) {
  agg2d::Agg2D& a = agg2d_.Impl();
  // Drawing leaves the old path in place, so without this reset earlier shapes would be filled
  // again.
  a.ResetPath();
  a.MoveTo(x, y);
  a.LineTo(x + width, y);
  a.LineTo(x + width, y + height);
  a.LineTo(x, y + height);
  a.ClosePolygon();
  a.DrawPath(agg2d::FillOnly);
}

void Context::FillRoundedRectangle(double x, double y, double width, double height, double radius) {
  agg2d::Agg2D& a = agg2d_.Impl();
  a.ResetPath();
  a.AddRoundedRect(x, y, x + width, y + height, radius);
  a.DrawPath(agg2d::FillOnly);
}

void Context::FillCircle(double cx, double cy, double radius) {
  FillEllipse(cx, cy, radius, radius);
}

void Context::FillEllipse(double cx, double cy, double rx, double ry) {
  agg2d::Agg2D& a = agg2d_.Impl();
  a.ResetPath();
  a.AddEllipse(cx, cy, rx, ry, agg2d::CCW);
  a.DrawPath(agg2d::FillOnly);
}

// Points only collect in the renderer's path. The shape methods and DrawLine reset it first, so
// draw a path begun here before calling them.
void Context::MoveTo(double x, double y) {
  agg2d_.MoveTo(x, y);
}
void Context::LineTo(double x, double y) {
  agg2d_.LineTo(x, y);
}

}  // namespace agg
