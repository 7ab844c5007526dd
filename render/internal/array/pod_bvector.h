// Block vector: elements live in fixed blocks of 2^Shift entries (64 by
// default), so growing never moves an element and RemoveAll keeps every block
// for the next pass. T must be trivially copyable.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace agg::array {

template <class T, unsigned Shift = 6>
class PodBVector {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  static constexpr unsigned BlockShift = Shift;
  static constexpr unsigned BlockSize = 1u << Shift;
  static constexpr unsigned BlockMask = BlockSize - 1;

  PodBVector() = default;
  PodBVector(const PodBVector& o) { *this = o; }
  PodBVector& operator=(const PodBVector& o) {
    if (this != &o) {
      RemoveAll();
      for (unsigned i = 0; i < o.size_; ++i) Add(o[i]);
    }
    return *this;
  }
  PodBVector(PodBVector&&) noexcept = default;
  PodBVector& operator=(PodBVector&&) noexcept = default;

  void Add(const T& v) {
    unsigned nb = size_ >> Shift;
    if (nb >= blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<T[]>(BlockSize));
    blocks_[nb][size_ & BlockMask] = v;
    ++size_;
  }
  void RemoveLast() {
    if (size_) --size_;
  }
  void ModifyLast(const T& v) {
    RemoveLast();
    Add(v);
  }
  // Forgets the elements, keeps the blocks.
  void RemoveAll() { size_ = 0; }
  // Releases the blocks too.
  void FreeAll() {
    size_ = 0;
    blocks_.clear();
  }
  unsigned Size() const { return size_; }
  T& operator[](unsigned i) { return blocks_[i >> Shift][i & BlockMask]; }
  const T& operator[](unsigned i) const { return blocks_[i >> Shift][i & BlockMask]; }
  T& At(unsigned i) { return (*this)[i]; }
  const T& At(unsigned i) const { return (*this)[i]; }
  void Set(unsigned i, const T& v) { (*this)[i] = v; }
  // Index i counted back from the end: Prev(0) is the last element.
  T& Prev(unsigned i) { return (*this)[size_ - 1 - i]; }
  unsigned NumBlocks() const { return static_cast<unsigned>(blocks_.size()); }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  unsigned size_ = 0;
};

}  // namespace agg::array
