/*
 * Draws shapes on small canvases and checks the resulting bytes. Most checks paint the canvas
 * white, draw in black or red, then either read single pixels or add up the ink and compare it
 * with an area worked out by hand. Curved shapes are compared with polygons, because circles and
 * ellipses are drawn with a limited number of corners. The gradient checks compare pixels with
 * entries of the colour table or with the last stop.
 */
#include "render/context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "render/internal/agg2d/agg2d.h"

namespace agg {
namespace {

constexpr Color white{255, 255, 255, 255};
constexpr Color red{255, 0, 0, 255};

// There is no bounds check, so x and y must lie on the canvas. The offset relies on rows being
// packed at 4 * width bytes.
Color pixel(const Context& c, int x, int y) {
  const uint8_t* p = c.GetImage().Data().data() + (size_t(y) * c.Width() + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Writes the bytes directly instead of blending, so the old content has no influence and the alpha
// is exactly the one given.
void paint(Context& c, Color col) {
  std::span<uint8_t> d = c.GetImage().Data();
  for (size_t i = 0; i < d.size(); i += 4) {
    d[i] = col.R;
    d[i + 1] = col.G;
    d[i + 2] = col.B;
    d[i + 3] = col.A;
  }
}

// inked sums how far each pixel moved from white toward black, in pixels.
double inked(const Context& c) {
  // Green alone is enough for black on white, where the three colour channels move together. A
  // half covered pixel adds about 0.5.
  double sum = 0;
  for (int y = 0; y < c.Height(); ++y)
    for (int x = 0; x < c.Width(); ++x) sum += (255 - pixel(c, x, y).G) / 255.0;
  return sum;
}

// Adds up the triangles around the centre of a regular polygon: 14 corners at radius 5 give 7 * 25
// * sin(2 pi / 14), about 75.9, where a true disc has 78.5.
double polygonArea(int corners, double r) {
  return corners / 2.0 * r * r * std::sin(2 * std::numbers::pi / corners);
}

TEST(Context, StartsTransparentWithBlackPenAndIdentityTransform) {
  Context c(223, 129);
  EXPECT_EQ(c.Width(), 223);
  EXPECT_EQ(c.GetImage().Stride(), 223 * 4);
  ASSERT_EQ(c.GetImage().Data().size(), 223u * 129 * 4);
  for (uint8_t b : c.GetImage().Data()) ASSERT_EQ(b, 0);
  agg2d::Agg2D& a = c.GetAgg2D().Impl();
  EXPECT_EQ(a.GetFillColor(), (agg2d::Color{0, 0, 0, 255}));
  EXPECT_EQ(a.GetLineColor(), (agg2d::Color{0, 0, 0, 255}));
  EXPECT_EQ(a.GetLineWidth(), 1);
  EXPECT_TRUE(a.Transform().IsIdentity(0));
  EXPECT_FALSE(a.GetFillEvenOdd());
  // An identity table passes coverage through unchanged, which the exact pixel and area checks
  // below depend on.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(a.Rasterizer().Gamma(i), i);
}

TEST(Context, AlignedRectangleSetsExactlyItsPixels) {
  Context c(223, 129);
  paint(c, white);
  c.SetColor(red);
  c.FillRectangle(8, 8, 105, 113);
  for (int y = 0; y < 129; ++y) {
    for (int x = 0; x < 223; ++x) {
      // The far edges are exclusive: 8 + 105 = 113 and 8 + 113 = 121, so the last column is 112
      // and the last row 120.
      const bool in = x >= 8 && x < 113 && y >= 8 && y < 121;
      ASSERT_EQ(pixel(c, x, y), in ? red : white) << x << "," << y;
    }
  }
}

TEST(Context, FractionalRectangleBlendsEdgesByCoveredArea) {
  Context c(40, 120);
  paint(c, white);
  c.SetColor(Black);
  c.FillRectangle(8.7, 94.8, 10, 15.4);  // x 8.7..18.7, y 94.8..110.2
  auto cover = [&](int x, int y) { return 255 - pixel(c, x, y).G; };
  // Column 8 is covered from 8.7 to 9, which is 0.3, and column 18 from 18 to 18.7. A corner pixel
  // multiplies both fractions: 0.3 * 0.2 * 255 is about 15.
  EXPECT_NEAR(cover(8, 100), 0.3 * 255, 2);
  EXPECT_NEAR(cover(18, 100), 0.7 * 255, 2);
  EXPECT_NEAR(cover(12, 94), 0.2 * 255, 2);
  EXPECT_NEAR(cover(12, 110), 0.2 * 255, 2);
  EXPECT_NEAR(cover(8, 94), 0.3 * 0.2 * 255, 2);
  EXPECT_EQ(pixel(c, 12, 100), Black);
  EXPECT_EQ(pixel(c, 7, 100), white);
  EXPECT_EQ(pixel(c, 19, 100), white);
  EXPECT_NEAR(inked(c), 10 * 15.4, 0.5);
}

TEST(Context, CircleKeepsItsCornerCountUnderScale) {
  Context c1(40, 40);
  paint(c1, white);
  c1.FillCircle(10, 10, 5);
  EXPECT_NEAR(inked(c1), polygonArea(14, 5), 0.3);
  EXPECT_EQ(pixel(c1, 10, 10), Black);

  Context c2(40, 40);
  paint(c2, white);
  c2.GetAgg2D().Scale(2, 2);
  c2.FillCircle(10, 10, 5);
  // Still 14 corners at a radius of 10 pixels: about 303.7, where a true disc has 314.2, so the
  // tolerance of 0.5 would expose a changed corner count.
  EXPECT_NEAR(inked(c2), polygonArea(14, 10), 0.5);
  EXPECT_EQ(pixel(c2, 20, 20), Black);
  EXPECT_EQ(pixel(c2, 20, 11), Black);  // 9 pixels up: inside the radius-10 disc
  EXPECT_EQ(pixel(c2, 20, 8), white);
  EXPECT_EQ(pixel(c2, 31, 20), white);
}

TEST(Context, EllipseAndRoundedRectangleLandWhereExpected) {
  Context c(130, 130);
  paint(c, white);
  c.FillRoundedRectangle(8, 8, 105, 113, 4);
  EXPECT_EQ(pixel(c, 60, 60), Black);
  EXPECT_EQ(pixel(c, 8, 60), Black);
  EXPECT_EQ(pixel(c, 112, 60), Black);
  EXPECT_EQ(pixel(c, 60, 120), Black);
  EXPECT_EQ(pixel(c, 7, 60), white);
  EXPECT_EQ(pixel(c, 113, 60), white);
  EXPECT_EQ(pixel(c, 60, 121), white);
  EXPECT_GT(pixel(c, 8, 8).G, 200);  // the rounded corner leaves most of it
  // The four corners each cut away about (1 - pi/4) r^2 (a little more: the
  // arcs are chords).
  EXPECT_NEAR(inked(c), 105 * 113 - 4 * (1 - std::numbers::pi / 4) * 16, 3);

  Context e(60, 60);
  paint(e, white);
  e.FillEllipse(30, 30, 20, 10);
  EXPECT_EQ(pixel(e, 48, 30), Black);
  EXPECT_EQ(pixel(e, 30, 21), Black);
  EXPECT_EQ(pixel(e, 30, 18), white);
  EXPECT_EQ(pixel(e, 51, 30), white);
  // Stretching a unit polygon by 20 and 10 multiplies its area by 200, giving about 621.2 instead
  // of the 628.3 of a true ellipse.
  EXPECT_NEAR(inked(e), polygonArea(24, 1) * 200, 0.5);  // 24 corners for a mean radius of 15
}

TEST(Context, StrokedLineHasItsWidthAndRoundEnds) {
  Context c(40, 20);
  paint(c, white);
  c.SetColor(red);
  c.SetLineWidth(2);
  c.DrawLine(10, 10, 30, 10);
  // A width of 2 around y = 10 spans 9 to 11, which is exactly rows 9 and 10 with no partly
  // covered rows.
  for (int x = 10; x < 30; ++x) {
    EXPECT_EQ(pixel(c, x, 9), red) << x;
    EXPECT_EQ(pixel(c, x, 10), red) << x;
    EXPECT_EQ(pixel(c, x, 8), white) << x;
    EXPECT_EQ(pixel(c, x, 11), white) << x;
  }
  for (int y : {9, 10}) {
    EXPECT_EQ(pixel(c, 8, y), white);
    EXPECT_EQ(pixel(c, 31, y), white);
    // The caps reach one pixel beyond both ends, rounded off.
    EXPECT_GT(pixel(c, 9, y).G, 30);
    // A quarter disc of radius 1 covers about 0.785 of this pixel, leaving green near 55; the
    // bounds leave room for an arc made of chords.
    EXPECT_LT(pixel(c, 9, y).G, 110);
    EXPECT_EQ(pixel(c, 9, y), pixel(c, 30, y));
  }
}

TEST(Context, RadialGradientFillsUntilAColourIsSet) {
  const GradientStop stops[] = {{0, {104, 99, 85, 255}},
                                {0.22, {99, 94, 81, 255}},
                                {0.6, {74, 70, 58, 255}},
                                {1, {46, 42, 34, 255}}};
  agg2d::GradientTable table;
  const agg2d::ColorStop internal[] = {{0, {104, 99, 85, 255}},
                                       {0.22, {99, 94, 81, 255}},
                                       {0.6, {74, 70, 58, 255}},
                                       {1, {46, 42, 34, 255}}};
  // The expected colours come from the renderer's own table builder, so this test checks which
  // entry a pixel gets, not how the entries are blended.
  agg2d::buildNStopGradient(table, internal);
  auto entry = [&](int i) {
    return Color{table[size_t(i)].R, table[size_t(i)].G, table[size_t(i)].B, table[size_t(i)].A};
  };

  Context c(80, 60);
  paint(c, white);
  c.GetAgg2D().Scale(2, 2);
  // Screen centre (20.5, 20.5), screen radius 34.
  c.GetAgg2D().FillRadialGradientStops(10.25, 10.25, 17, stops);
  // Radius 20 becomes 40 pixels, wider than the gradient's 34, so pixels beyond the last stop are
  // painted too.
  c.FillCircle(10.25, 10.25, 20);
  EXPECT_EQ(pixel(c, 20, 20), entry(0));
  // 17 of 34 pixels is half way, hence the middle of the 256 entries.
  EXPECT_EQ(pixel(c, 37, 20), entry(128));  // pixel centre 17 pixels right
  EXPECT_EQ(pixel(c, 20, 37), entry(128));  // and 17 pixels down
  EXPECT_EQ(pixel(c, 55, 20), entry(255));  // 35 pixels: beyond the radius

  c.SetColor(red);
  c.FillCircle(10.25, 10.25, 5);
  EXPECT_EQ(pixel(c, 20, 20), red);
  // The red circle reaches only 10 pixels from the centre, so the gradient painted earlier is
  // still here.
  EXPECT_EQ(pixel(c, 37, 20), entry(128));
}

TEST(Context, ZeroRadiusGradientTakesTheLastColour) {
  const GradientStop stops[] = {{0, red}, {1, {0, 0, 255, 255}}};
  Context c(20, 20);
  c.GetAgg2D().FillRadialGradientStops(5, 5, 0, stops);
  c.FillRectangle(0, 0, 20, 20);
  EXPECT_EQ(pixel(c, 3, 3), (Color{0, 0, 255, 255}));
  EXPECT_EQ(pixel(c, 15, 12), (Color{0, 0, 255, 255}));
}

TEST(Context, EmptyCanvasIgnoresDrawing) {
  // Negative sizes are clamped to 0, so each pair gives a canvas without bytes and the drawing
  // calls have no renderer to write through.
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, -3}}) {
    std::unique_ptr<Context> c = NewContext(w, h);
    c->FillRectangle(0, 0, 10, 10);
    c->FillCircle(1, 1, 3);
    c->DrawLine(0, 0, 5, 5);
    EXPECT_TRUE(c->GetImage().Data().empty());
  }
}

}  // namespace
}  // namespace agg
