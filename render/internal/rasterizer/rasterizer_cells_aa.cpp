/*
 * Turns edges in 1/256-pixel coordinates into per-pixel cells of signed cover and area, and sorts
 * them for a scanline sweep. Line cuts an edge into pixel rows and renderHLine cuts each row piece
 * into pixels; both add to one current cell, which setCurrCell stores when the position changes.
 * SortCells stores the last cell and orders all of them by row, then by X, for ScanlineCellsView.
 * Once sorted, the store needs a Reset before the next path, because SortCells returns at once
 * while sorted_ is set.
 */
#include "render/internal/rasterizer/rasterizer_cells_aa.h"

#include <algorithm>
#include <utility>

namespace agg::rasterizer {
namespace {

constexpr int64_t splitDx = int64_t(1) << 22;  // 16384 pixels in subpixels

// floorDiv divides toward minus infinity and returns a remainder in [0, d).
inline void floorDiv(int64_t p, int64_t d, int64_t& q, int64_t& r) {
  q = p / d;
  r = p % d;
  // Built-in division truncates toward zero, so -7 / 3 gives -2 remainder -1; this turns it into
  // -3 remainder 2. The divisor d must be positive.
  if (r < 0) {
    --q;
    r += d;
  }
}

inline int64_t clampCoord(int64_t v) {
  return std::clamp(v, -CoordMax, CoordMax);
}

// sortRow orders a row's cell references by X: quicksort on an explicit
// stack, insertion sort for short ranges.
void sortRow(const CellAA** start, uint32_t num) {
  constexpr int qsortThreshold = 9;
  // Room for 40 ranges. The larger part is pushed and the smaller one handled next, so each push
  // at least halves the current range and a 32-bit count cannot fill the stack.
  const CellAA** stack[80];
  const CellAA*** top = stack;
  const CellAA** base = start;
  const CellAA** limit = start + num;
  for (;;) {
    const ptrdiff_t len = limit - base;
    if (len > qsortThreshold) {
      const CellAA** pivot = base + len / 2;
      std::swap(*base, *pivot);
      const CellAA** i = base + 1;
      const CellAA** j = limit - 1;
      // These three swaps leave *i <= *base <= *j by X. The pivot sits at base, and the outer two
      // stop the scans below, which have no bounds checks.
      if ((*j)->X < (*i)->X) std::swap(*i, *j);
      if ((*base)->X < (*i)->X) std::swap(*base, *i);
      if ((*j)->X < (*base)->X) std::swap(*base, *j);
      for (;;) {
        const int64_t x = (*base)->X;
        do ++i;
        while ((*i)->X < x);
        do --j;
        while (x < (*j)->X);
        if (i > j) break;
        std::swap(*i, *j);
      }
      std::swap(*base, *j);
      // The pivot at j is in its final place, so neither remaining part includes it.
      if (j - base > limit - i) {
        top[0] = base;
        top[1] = j;
        base = i;
      } else {
        top[0] = i;
        top[1] = limit;
        limit = j;
      }
      top += 2;
    } else {
      // Short ranges, including empty ones, end here. Cells with equal X may come out in any
      // order, which is fine because the sweep adds them up.
      for (const CellAA** i = base + 1; i < limit; ++i) {
        for (const CellAA** j = i; j > base && (*j)->X < (*(j - 1))->X; --j)
          std::swap(*j, *(j - 1));
      }
      if (top == stack) break;
      top -= 2;
      base = top[0];
      limit = top[1];
    }
  }
}

}  // namespace

RasterizerCellsAASimple::RasterizerCellsAASimple(uint32_t cellBlockLimit)
    : cellBlockLimit_(cellBlockLimit) {
  Reset();
}

// Stored blocks are kept for reuse. The bounds start inverted so that the first edge replaces
// them, and the sentinel position lies outside the range of clamped cell coordinates, so the first
// setCurrCell moves away from it.
void RasterizerCellsAASimple::Reset() {
  currBlock_ = 0;
  numCells_ = 0;
  currCell_ = {MinSentinel, MinSentinel, 0, 0};
  styleCell_ = currCell_;
  sorted_ = false;
  minX_ = minY_ = MinSentinel;
  maxX_ = maxY_ = MaxSentinel;
}

void RasterizerCellsAASimple::addCurrCell() {
  // The OR is zero only when both values are zero; such a cell contributes nothing to the sweep.
  if ((currCell_.Area | currCell_.Cover) == 0) return;
  // A block is needed only at a block boundary that existing blocks do not reach. At 4096 cells
  // the index is 1, so one block is not enough, while after a Reset index 0 finds the old block
  // again.
  if ((numCells_ & CellBlockMask) == 0 && (numCells_ >> CellBlockShift) >= numBlocks_) {
    if (numBlocks_ >= cellBlockLimit_) return;  // the polygon renders incomplete
    if (numBlocks_ >= maxBlocks_) {
      maxBlocks_ += CellBlockPool;
      cells_.reserve(maxBlocks_);
    }
    // Each block is its own allocation, so growing cells_ moves only the owning pointers and cell
    // addresses stay valid.
    cells_.push_back(std::make_unique<CellAA[]>(CellBlockSize));
    ++numBlocks_;
  }
  cells_[numCells_ >> CellBlockShift][numCells_ & CellBlockMask] = currCell_;
  ++numCells_;
  minX_ = std::min(minX_, currCell_.X);
  maxX_ = std::max(maxX_, currCell_.X);
  minY_ = std::min(minY_, currCell_.Y);
  maxY_ = std::max(maxY_, currCell_.Y);
}

// Stores the current cell and starts an empty one only when the position changes, so consecutive
// edges in one pixel add up. A pixel visited again later gets a second cell, which the sweep
// merges.
inline void RasterizerCellsAASimple::setCurrCell(int64_t x, int64_t y) {
  if (currCell_.X != x || currCell_.Y != y) {
    addCurrCell();
    currCell_ = {x, y, 0, 0};
  }
}

// Renders the part of an edge inside row ey. The x values are absolute, y1 and y2 are offsets from
// 0 to 256 within the row, and the current cell must already be the one holding x1. Area is
// doubled: a full-height edge at offset 128 adds cover 256 and area 65536, and (256 << 9) - 65536
// shifted down by 9 gives 128, half coverage.
void RasterizerCellsAASimple::renderHLine(int64_t ey, int64_t x1, int64_t y1, int64_t x2,
                                          int64_t y2) {
  int64_t ex1 = x1 >> PolySubpixelShift;
  const int64_t ex2 = x2 >> PolySubpixelShift;
  const int64_t fx1 = x1 & PolySubpixelMask;
  const int64_t fx2 = x2 & PolySubpixelMask;

  if (y1 == y2) {  // a horizontal piece only moves the current cell
    setCurrCell(ex2, ey);
    return;
  }
  if (ex1 == ex2) {
    const int64_t delta = y2 - y1;
    currCell_.Cover += delta;
    currCell_.Area += (fx1 + fx2) * delta;
    return;
  }

  // p / dx is the height gained before the first pixel border. From x = 128 to 640 over the full
  // row height, 128 * 256 / 512 = 64; the middle pixel then takes 128 and the last one 64,
  // together 256.
  int64_t p = (PolySubpixelScale - fx1) * (y2 - y1);
  int64_t first = PolySubpixelScale;
  int64_t incr = 1;
  int64_t dx = x2 - x1;
  if (dx < 0) {
    p = fx1 * (y2 - y1);
    first = 0;
    incr = -1;
    dx = -dx;
  }
  int64_t delta, mod;
  floorDiv(p, dx, delta, mod);
  currCell_.Cover += delta;
  currCell_.Area += (fx1 + first) * delta;
  ex1 += incr;
  setCurrCell(ex1, ey);
  y1 += delta;

  if (ex1 != ex2) {
    int64_t lift, rem;
    // y1 has already advanced by delta, so adding it back restores the full height of the piece.
    floorDiv(PolySubpixelScale * (y2 - y1 + delta), dx, lift, rem);
    // mod carries the division remainder as a negative number; each time it reaches zero one extra
    // unit is handed out, so rounding does not pile up along the row.
    mod -= dx;
    while (ex1 != ex2) {
      delta = lift;
      mod += rem;
      if (mod >= 0) {
        mod -= dx;
        ++delta;
      }
      currCell_.Cover += delta;
      currCell_.Area += PolySubpixelScale * delta;
      y1 += delta;
      ex1 += incr;
      setCurrCell(ex1, ey);
    }
  }
  // The last pixel takes whatever height is left, so the covers add up to exactly the height of
  // the piece.
  delta = y2 - y1;
  currCell_.Cover += delta;
  currCell_.Area += (fx2 + PolySubpixelScale - first) * delta;
}

void RasterizerCellsAASimple::Line(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  x1 = clampCoord(x1);
  y1 = clampCoord(y1);
  x2 = clampCoord(x2);
  y2 = clampCoord(y2);

  const int64_t dx = x2 - x1;
  if (dx >= splitDx || dx <= -splitDx) {
    // Long edges are halved so that the products below stay small.
    const int64_t cx = (x1 + x2) >> 1;
    const int64_t cy = (y1 + y2) >> 1;
    // Both halves share the same midpoint, so they join without a gap. Clamping keeps dx below
    // 2^32, so the recursion ends after about ten levels.
    Line(x1, y1, cx, cy);
    Line(cx, cy, x2, y2);
    return;
  }

  const int64_t ex1 = x1 >> PolySubpixelShift;
  const int64_t ex2 = x2 >> PolySubpixelShift;
  int64_t ey1 = y1 >> PolySubpixelShift;
  const int64_t ey2 = y2 >> PolySubpixelShift;
  const int64_t fy1 = y1 & PolySubpixelMask;
  const int64_t fy2 = y2 & PolySubpixelMask;

  // The bounds take in the end points even where no cell is stored, so a row inside them can be
  // empty.
  minX_ = std::min({minX_, ex1, ex2});
  maxX_ = std::max({maxX_, ex1, ex2});
  minY_ = std::min({minY_, ey1, ey2});
  maxY_ = std::max({maxY_, ey1, ey2});

  setCurrCell(ex1, ey1);

  if (ey1 == ey2) {
    renderHLine(ey1, x1, fy1, x2, fy2);
    return;
  }

  int64_t dy = y2 - y1;
  int64_t first = PolySubpixelScale;
  int64_t incr = 1;
  if (dy < 0) {
    first = 0;
    incr = -1;
  }

  if (dx == 0) {
    // Vertical edge: one cell per row, all at the same x offset.
    const int64_t ex = ex1;
    // The edge enters and leaves each row at the same offset, so their sum is twice that offset:
    // at x1 = 640 the pixel is 2 and twoFx is 256.
    const int64_t twoFx = 2 * (x1 - (ex << PolySubpixelShift));
    int64_t delta = first - fy1;
    currCell_.Cover += delta;
    currCell_.Area += twoFx * delta;
    ey1 += incr;
    setCurrCell(ex, ey1);
    delta = 2 * first - PolySubpixelScale;
    while (ey1 != ey2) {
      // Plain assignment is enough, since moving to a new row has just zeroed the cell.
      currCell_.Cover = delta;
      currCell_.Area = twoFx * delta;
      ey1 += incr;
      setCurrCell(ex, ey1);
    }
    delta = fy2 - PolySubpixelScale + first;
    currCell_.Cover += delta;
    currCell_.Area += twoFx * delta;
    return;
  }

  // p / dy is the x distance to the first row border. With dx = 100, dy = 512 and fy1 = 128 that
  // is 25; the full row adds 50 and the last piece 25. dx may be negative, hence the flooring
  // division.
  int64_t p = (PolySubpixelScale - fy1) * dx;
  if (dy < 0) {
    p = fy1 * dx;
    dy = -dy;
  }
  int64_t delta, mod;
  floorDiv(p, dy, delta, mod);
  int64_t xFrom = x1 + delta;
  renderHLine(ey1, x1, fy1, xFrom, first);
  ey1 += incr;
  setCurrCell(xFrom >> PolySubpixelShift, ey1);

  if (ey1 != ey2) {
    int64_t lift, rem;
    floorDiv(PolySubpixelScale * dx, dy, lift, rem);
    mod -= dy;
    while (ey1 != ey2) {
      delta = lift;
      mod += rem;
      if (mod >= 0) {
        mod -= dy;
        ++delta;
      }
      const int64_t xTo = xFrom + delta;
      renderHLine(ey1, xFrom, PolySubpixelScale - first, xTo, first);
      xFrom = xTo;
      ey1 += incr;
      setCurrCell(xFrom >> PolySubpixelShift, ey1);
    }
  }
  // The last piece ends at x2 itself, so the edge meets its end point whatever the rounding before
  // it.
  renderHLine(ey1, xFrom, PolySubpixelScale - first, x2, fy2);
}

void RasterizerCellsAASimple::SortCells() {
  if (sorted_) return;
  addCurrCell();
  if (numCells_ == 0 || maxY_ < minY_) {
    sortedCells_.clear();
    sortedY_.clear();
    sorted_ = true;
    return;
  }

  const size_t rows = size_t(maxY_ - minY_ + 1);
  if (countsScratch_.size() < rows) countsScratch_.resize(rows);
  if (writeScratch_.size() < rows) writeScratch_.resize(rows);
  // The scratch arrays only grow, so the part used now may hold counts from an earlier path.
  std::fill_n(countsScratch_.begin(), rows, 0u);
  std::fill_n(writeScratch_.begin(), rows, 0u);

  auto forEachCell = [this](auto&& f) {
    uint32_t left = numCells_;
    for (uint32_t b = 0; left > 0; ++b) {
      const uint32_t n = std::min(left, CellBlockSize);
      const CellAA* block = cells_[b].get();
      for (uint32_t i = 0; i < n; ++i) f(&block[i]);
      left -= n;
    }
  };

  forEachCell([&](const CellAA* c) {
    if (c->Y >= minY_ && c->Y <= maxY_) ++countsScratch_[size_t(c->Y - minY_)];
  });

  // Running totals give each row its first slot: counts 3, 0, 2 give starts 0, 3, 3 and five cells
  // in all.
  sortedY_.resize(rows);
  uint32_t start = 0;
  for (size_t i = 0; i < rows; ++i) {
    sortedY_[i] = {start, countsScratch_[i]};
    start += countsScratch_[i];
  }

  sortedCells_.resize(start);
  forEachCell([&](const CellAA* c) {
    if (c->Y < minY_ || c->Y > maxY_) return;
    const size_t row = size_t(c->Y - minY_);
    sortedCells_[sortedY_[row].Start + writeScratch_[row]++] = c;
  });

  for (const SortedY& row : sortedY_) {
    if (row.Num > 1) sortRow(sortedCells_.data() + row.Start, row.Num);
  }
  sorted_ = true;
}

// The span borrows sortedCells_, so it must not be kept across the next Reset and sort. Testing
// sorted_ first matters because the bounds already change while edges are being added.
std::span<const CellAA* const> RasterizerCellsAASimple::ScanlineCellsView(int64_t y) const {
  if (!sorted_ || y < minY_ || y > maxY_ || sortedY_.empty()) return {};
  const SortedY& row = sortedY_[size_t(y - minY_)];
  return {sortedCells_.data() + row.Start, row.Num};
}

}  // namespace agg::rasterizer
