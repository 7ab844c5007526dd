// Row access over a caller-owned byte array. The buffer never owns or resizes
// the bytes; every row it hands out lies inside them (or is empty).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

namespace agg::buffer {

class RenderingBuffer {
 public:
  RenderingBuffer() = default;
  RenderingBuffer(std::span<uint8_t> buf, int width, int height, int stride) {
    Attach(buf, width, height, stride);
  }

  // Attach maps rows onto buf; a negative stride stores the rows bottom-up.
  void Attach(std::span<uint8_t> buf, int width, int height, int stride) {
    buf_ = buf;
    width_ = width;
    height_ = height;
    stride_ = stride;
    elementStride_ = stride;
    startOffset_ = 0;
    if (stride < 0 && height > 0) {
      startOffset_ = int64_t(height - 1) * -int64_t(stride);
    }
    if (startOffset_ >= 0 && uint64_t(startOffset_) < buf.size()) {
      start_ = buf.subspan(size_t(startOffset_));
    } else if (stride < 0) {
      start_ = buf;
    } else {
      start_ = buf.subspan(buf.size());
    }
  }

  // RowU8 returns the bytes of row y, or an empty row when y or the row's
  // offset falls outside the buffer.
  std::span<uint8_t> RowU8(int y) const {
    if (y < 0 || y >= height_) return {};
    const int64_t off = int64_t(y) * elementStride_ + startOffset_;
    if (off < 0 || uint64_t(off) >= buf_.size()) return {};
    const uint64_t len =
        std::min<uint64_t>(buf_.size() - uint64_t(off), uint64_t(std::llabs(elementStride_)));
    return buf_.subspan(size_t(off), size_t(len));
  }
  uint8_t* Row(int y) const { return RowU8(y).data(); }

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return stride_; }
  int StrideAbs() const { return stride_ < 0 ? -stride_ : stride_; }
  std::span<uint8_t> Buf() const { return buf_; }
  void ClearZero() {
    if (!buf_.empty()) std::memset(buf_.data(), 0, buf_.size());
  }

 private:
  std::span<uint8_t> buf_;
  std::span<uint8_t> start_;
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  int64_t elementStride_ = 0;
  int64_t startOffset_ = 0;
};

}  // namespace agg::buffer
