// ScanlineU8: one row of coverage at a time, one cover byte per pixel, spans
// merged while they stay contiguous. Storage is kept across rows and passes:
// it grows only when a wider path arrives. Not thread-safe.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace agg::scanline {

// Scanline: what the rasterizer's sweep writes into.
template <class S>
concept Scanline = requires(S s, int x, int len, unsigned cover, const uint8_t* covers) {
  s.Reset(x, x);
  s.ResetSpans();
  s.AddCell(x, cover);
  s.AddCells(x, len, covers);
  s.AddSpan(x, len, cover);
  s.Finalize(x);
  { s.NumSpans() } -> std::convertible_to<int>;
  { s.Y() } -> std::convertible_to<int>;
};

// Span: X is the absolute column of the first pixel; a positive Len carries
// one cover per pixel, a negative one a single cover for -Len pixels.
struct Span {
  int32_t X;
  int32_t Len;
  const uint8_t* Covers;
};

struct SpanInfo {
  int X;
  int Len;
  const uint8_t* Covers;
};

class ScanlineU8 {
 public:
  class Iterator {
   public:
    Iterator(std::span<const Span> spans) : spans_(spans) {}
    SpanInfo GetSpan() const {
      const Span& s = spans_[pos_];
      return {s.X, s.Len, s.Covers};
    }
    bool Next() { return ++pos_ < spans_.size(); }

   private:
    std::span<const Span> spans_;
    size_t pos_ = 0;
  };

  // Reset prepares for columns minX..maxX.
  void Reset(int minX, int maxX) {
    const int64_t maxLen = int64_t(maxX) - minX + 2;
    if (maxLen > 0 && covers_.size() < uint64_t(maxLen)) covers_.resize(size_t(maxLen));
    // Spans grow on demand: a row rarely holds more than a few, and sizing
    // them to the full width would cost 16 bytes per column.
    if (spans_.size() < 16) spans_.resize(16);
    lastX_ = emptyLastX;
    minX_ = minX;
    curSpan_ = 0;
  }

  void ResetSpans() {
    lastX_ = emptyLastX;
    curSpan_ = 0;
  }

  void AddCell(int x, unsigned cover) {
    const int64_t i = int64_t(x) - minX_;
    if (i < 0 || uint64_t(i) >= covers_.size()) return;
    covers_[size_t(i)] = static_cast<uint8_t>(cover);
    extend(int(i), 1);
  }

  void AddCells(int x, int len, const uint8_t* covers) {
    int64_t i = int64_t(x) - minX_;
    int64_t n = len;
    if (i < 0) {
      if (-i >= n) return;
      covers += -i;
      n += i;
      i = 0;
    }
    n = std::min<int64_t>(n, int64_t(covers_.size()) - i);
    if (n <= 0) return;
    std::memcpy(&covers_[size_t(i)], covers, size_t(n));
    extend(int(i), int(n));
  }

  void AddSpan(int x, int len, unsigned cover) {
    int64_t i = int64_t(x) - minX_;
    int64_t n = len;
    if (i < 0) {
      if (-i >= n) return;
      n += i;
      i = 0;
    }
    n = std::min<int64_t>(n, int64_t(covers_.size()) - i);
    if (n <= 0) return;
    std::memset(&covers_[size_t(i)], int(cover), size_t(n));
    extend(int(i), int(n));
  }

  void Finalize(int y) { y_ = y; }
  int NumSpans() const { return int(curSpan_); }
  int Y() const { return y_; }

  // Spans in creation order, which is left to right.
  std::span<const Span> Spans() const { return {spans_.data() + 1, curSpan_}; }
  Iterator BeginIterator() const { return Iterator(Spans()); }

 private:
  static constexpr int emptyLastX = 0x7FFFFFF0;

  void extend(int i, int n) {
    if (i == lastX_ + 1) {
      spans_[curSpan_].Len += n;
    } else {
      ++curSpan_;
      if (curSpan_ >= spans_.size()) spans_.resize(std::max<size_t>(16, 2 * spans_.size()));
      spans_[curSpan_] = {int32_t(i + minX_), int32_t(n), &covers_[size_t(i)]};
    }
    lastX_ = i + n - 1;
  }

  int minX_ = 0;
  int lastX_ = emptyLastX;
  int y_ = 0;
  std::vector<uint8_t> covers_;
  std::vector<Span> spans_;  // entry 0 is never used
  size_t curSpan_ = 0;
};

}  // namespace agg::scanline
