/*
 * Feeds path vertices through the clipper into the cell store and prepares the result for
 * sweeping. MoveTo records the start of a contour, LineTo passes edges on, and ClosePolygon draws
 * the edge back to that start, with status_ preventing a second one. RewindScanlines must run
 * before a sweep because it sorts the cells.
 */
#include "render/internal/rasterizer/rasterizer_scanline_aa.h"

namespace agg::rasterizer {

namespace {
constexpr uint32_t cellBlockLimit = 256;  // at most 1,048,576 cells per pass
}

RasterizerScanlineAA::RasterizerScanlineAA(std::unique_ptr<Clipper> clipper)
    : outline_(cellBlockLimit),
      clipper_(clipper ? std::move(clipper) : std::make_unique<RasterizerSlNoClip>()) {
  // Identity table: coverage passes through unchanged until SetGamma replaces it.
  for (int i = 0; i < AAScale; ++i) gamma_[i] = uint8_t(i);
}

void RasterizerScanlineAA::Reset() {
  outline_.Reset();
  status_ = StatusInitial;
}

void RasterizerScanlineAA::resetIfSorted() {
  if (outline_.Sorted()) Reset();
}

void RasterizerScanlineAA::ClipBox(double x1, double y1, double x2, double y2) {
  Reset();
  clipper_->ClipBox(conv_.Upscale(x1), conv_.Upscale(y1), conv_.Upscale(x2), conv_.Upscale(y2));
}

void RasterizerScanlineAA::MoveTo(int64_t x, int64_t y) {
  // Must come before the automatic close: the reset clears status_, so no closing edge of the old
  // path enters the new one.
  resetIfSorted();
  if (autoClose_) ClosePolygon();
  startX_ = x;
  startY_ = y;
  clipper_->MoveTo(x, y);
  status_ = StatusMoveTo;
}

void RasterizerScanlineAA::LineTo(int64_t x, int64_t y) {
  clipper_->LineTo(outline_, x, y);
  status_ = StatusLineTo;
}

void RasterizerScanlineAA::MoveToD(double x, double y) {
  MoveTo(conv_.Upscale(x), conv_.Upscale(y));
}

void RasterizerScanlineAA::LineToD(double x, double y) {
  LineTo(conv_.Upscale(x), conv_.Upscale(y));
}

void RasterizerScanlineAA::ClosePolygon() {
  if (status_ == StatusMoveTo || status_ == StatusLineTo) {
    clipper_->LineTo(outline_, startX_, startY_);
    status_ = StatusClosed;
  }
}

void RasterizerScanlineAA::AddVertex(double x, double y, basics::PathCommand cmd) {
  const basics::PathCommand k = cmd & basics::PathCmdMask;
  if (k == basics::PathCmdMoveTo) {
    MoveToD(x, y);
  } else if (basics::IsVertex(cmd)) {
    LineToD(x, y);
  } else if (cmd & basics::PathFlagsClose) {
    ClosePolygon();
  }
}

bool RasterizerScanlineAA::RewindScanlines() {
  if (autoClose_) ClosePolygon();
  outline_.SortCells();
  // No stored cells means nothing to sweep. A repeated call finds the cells still sorted and
  // restarts at the top row.
  if (outline_.TotalCells() == 0) return false;
  scanY_ = outline_.MinY();
  return true;
}

}  // namespace agg::rasterizer
