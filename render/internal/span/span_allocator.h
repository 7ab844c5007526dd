// SpanAllocator: the colour buffer a span generator fills, reused across spans
// and passes; it grows to twice the largest request and never shrinks.
#pragma once

#include <algorithm>
#include <memory>
#include <span>

#include "render/internal/color/rgba8.h"

namespace agg::span {

using color::RGBA8;

class SpanAllocator {
 public:
  explicit SpanAllocator(size_t capacity = 0)
      : buffer_(capacity ? std::make_unique<RGBA8[]>(capacity) : nullptr), capacity_(capacity) {}

  // Allocate returns n transparent entries, valid until the next Allocate.
  std::span<RGBA8> Allocate(int n) {
    const size_t want = n > 0 ? size_t(n) : 0;
    if (capacity_ < want) {
      capacity_ = 2 * want;
      buffer_ = std::make_unique<RGBA8[]>(capacity_);
    }
    std::fill_n(buffer_.get(), want, RGBA8{});
    return {buffer_.get(), want};
  }
  size_t Capacity() const { return capacity_; }

 private:
  std::unique_ptr<RGBA8[]> buffer_;
  size_t capacity_;
};

}  // namespace agg::span
