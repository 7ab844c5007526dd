// agg::Context: a drawing context over an RGBA canvas of its own. The canvas
// is width x height pixels of 4 bytes (R, G, B, A, straight alpha), stride
// 4 * width, zero when created. Callers may read and write the bytes between
// drawing calls; each drawing call blends into whatever it finds there.
// A context is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "render/internal/buffer/rendering_buffer.h"

namespace agg {

namespace agg2d {
class Agg2D;
struct ColorStop;
}  // namespace agg2d

// Color: straight-alpha bytes.
struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  friend constexpr bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color Black{0, 0, 0, 255};

struct GradientStop {
  double Position = 0;  // 0..1 along the gradient
  agg::Color Color;
};

// Image owns canvas bytes and maps rows onto them. The bytes never move.
class Image {
 public:
  Image() = default;
  Image(std::vector<uint8_t> data, int width, int height, int stride);
  // The row view points into data_: a copy would still draw into the original.
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  Image(Image&&) = default;
  Image& operator=(Image&&) = default;

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return renBuf_.Stride(); }
  std::span<uint8_t> Data() { return data_; }
  std::span<const uint8_t> Data() const { return data_; }
  const buffer::RenderingBuffer& RenBuf() const { return renBuf_; }

 private:
  buffer::RenderingBuffer renBuf_;
  std::vector<uint8_t> data_;
  int width_ = 0;
  int height_ = 0;
};

// NewImage makes an image that owns buf.
Image NewImage(std::vector<uint8_t> buf, int width, int height, int stride);

// Agg2D is the public face of the renderer. Coordinates are world units,
// mapped to pixels by the transform (identity until Scale).
class Agg2D {
 public:
  Agg2D();
  ~Agg2D();
  Agg2D(Agg2D&&) noexcept;
  Agg2D& operator=(Agg2D&&) noexcept;

  void Attach(std::span<uint8_t> buf, int width, int height, int stride);

  void ResetPath();
  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  void ClipBox(double x1, double y1, double x2, double y2);
  void FillColor(Color c);
  void LineColor(Color c);
  void LineWidth(double w);
  void Line(double x1, double y1, double x2, double y2);
  void Scale(double sx, double sy);
  void FillRadialGradientStops(double x, double y, double r, std::span<const GradientStop> stops);

  agg2d::Agg2D& Impl() { return *impl_; }

 private:
  std::unique_ptr<agg2d::Agg2D> impl_;
  std::vector<agg2d::ColorStop> stops_;  // reused conversion buffer
  std::span<uint8_t> attachedBuffer_;
  int attachedWidth_ = 0;
  int attachedHeight_ = 0;
  int attachedStride_ = 0;
};

class Context {
 public:
  // A width or height of 0 (or less) gives an empty canvas that ignores drawing.
  Context(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  Image& GetImage() { return image_; }
  const Image& GetImage() const { return image_; }
  Agg2D& GetAgg2D() { return agg2d_; }

  // SetColor sets fill and line colour and ends any gradient fill.
  void SetColor(Color c);
  void SetStrokeColor(Color c);
  void SetLineWidth(double width);

  void DrawLine(double x1, double y1, double x2, double y2);
  void FillRectangle(double x, double y, double width, double height);
  void FillRoundedRectangle(double x, double y, double width, double height, double radius);
  void FillCircle(double cx, double cy, double radius);
  void FillEllipse(double cx, double cy, double rx, double ry);
  void MoveTo(double x, double y);
  void LineTo(double x, double y);

 private:
  Agg2D agg2d_;
  Image image_;
  int width_;
  int height_;
};

std::unique_ptr<Context> NewContext(int width, int height);

}  // namespace agg
