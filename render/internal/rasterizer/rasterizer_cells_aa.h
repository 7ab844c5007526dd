// Cell store of the scanline rasterizer: accumulates signed cover and area per
// pixel cell at 1/256-pixel precision, then sorts the cells by row and column.
// Cells live in fixed blocks of 4096 that are never moved and are kept across
// resets, so a steady-state pass allocates nothing. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace agg::rasterizer {

inline constexpr int PolySubpixelShift = 8;
inline constexpr int PolySubpixelScale = 1 << PolySubpixelShift;
inline constexpr int PolySubpixelMask = PolySubpixelScale - 1;

inline constexpr int64_t CoordMax = 2147483647;
inline constexpr int64_t MinSentinel = 2147483647;
inline constexpr int64_t MaxSentinel = -2147483648LL;

struct CellAA {
  int64_t X, Y, Cover, Area;
};

struct SortedY {
  uint32_t Start, Num;
};

// LineSink receives edges in subpixel coordinates.
class LineSink {
 public:
  virtual void Line(int64_t x1, int64_t y1, int64_t x2, int64_t y2) = 0;

 protected:
  ~LineSink() = default;
};

class RasterizerCellsAASimple final : public LineSink {
 public:
  static constexpr int CellBlockShift = 12;
  static constexpr uint32_t CellBlockSize = 1u << CellBlockShift;
  static constexpr uint32_t CellBlockMask = CellBlockSize - 1;
  static constexpr uint32_t CellBlockPool = 256;

  explicit RasterizerCellsAASimple(uint32_t cellBlockLimit);

  void Reset();
  void Line(int64_t x1, int64_t y1, int64_t x2, int64_t y2) override;
  void SortCells();

  // ScanlineCellsView returns the sorted cells of row y (empty when unsorted
  // or outside the rows touched).
  std::span<const CellAA* const> ScanlineCellsView(int64_t y) const;

  int64_t MinX() const { return minX_; }
  int64_t MinY() const { return minY_; }
  int64_t MaxX() const { return maxX_; }
  int64_t MaxY() const { return maxY_; }
  uint32_t TotalCells() const { return numCells_; }
  bool Sorted() const { return sorted_; }

 private:
  void setCurrCell(int64_t x, int64_t y);
  void addCurrCell();
  void renderHLine(int64_t ey, int64_t x1, int64_t y1, int64_t x2, int64_t y2);

  uint32_t numBlocks_ = 0;
  uint32_t maxBlocks_ = 0;
  uint32_t currBlock_ = 0;
  uint32_t numCells_ = 0;
  uint32_t cellBlockLimit_;
  std::vector<std::unique_ptr<CellAA[]>> cells_;
  std::vector<const CellAA*> sortedCells_;
  std::vector<SortedY> sortedY_;
  std::vector<uint32_t> countsScratch_;
  std::vector<uint32_t> writeScratch_;
  CellAA currCell_;
  CellAA styleCell_;
  int64_t minX_, minY_, maxX_, maxY_;
  bool sorted_ = false;
};

}  // namespace agg::rasterizer
