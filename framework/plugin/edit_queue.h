// ParameterEditQueue: an editor's edits (gesture begin, value, gesture end) on
// their way from the UI thread to the thread that reports them to the host as
// events of a process call (CLAP's parameter output events), in order.
//
// Threads: one producer (the UI thread) and one consumer at a time (the audio
// thread inside a process call, or the thread a format flushes parameters on
// while not processing). Push and Drain take no lock and allocate nothing; the
// ring is allocated by the constructor.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace vexa::plugin {

struct ParameterEdit {
  enum class Kind : uint8_t { Begin, Value, End };
  Kind kind = Kind::Value;
  uint32_t id = 0;
  double normalized = 0;  // Value only
};

class ParameterEditQueue {
 public:
  // Room for at least `capacity` edits (a power of two, 2 or more).
  explicit ParameterEditQueue(size_t capacity = 1024)
      : ring_(std::bit_ceil(capacity < 2 ? size_t{2} : capacity)), mask_(ring_.size() - 1) {}

  // Producer. False when the queue is full: the edit is not queued.
  bool Push(const ParameterEdit& edit) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) > mask_) return false;
    ring_[tail & mask_] = edit;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer. Calls f(edit) for every queued edit, oldest first, and returns
  // how many there were.
  template <typename F>
  size_t Drain(F&& f) {
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t tail = tail_.load(std::memory_order_acquire);
    for (size_t i = head; i != tail; ++i) f(ring_[i & mask_]);
    head_.store(tail, std::memory_order_release);
    return tail - head;
  }

  // Consumer. Like Drain, but stops at the first edit f refuses (f returns
  // false): that edit and the ones after it stay queued, in order, for the next
  // call. For a host list that can be full.
  template <typename F>
  size_t DrainWhile(F&& f) {
    size_t head = head_.load(std::memory_order_relaxed);
    const size_t tail = tail_.load(std::memory_order_acquire);
    const size_t first = head;
    for (; head != tail && f(ring_[head & mask_]); ++head) {
    }
    head_.store(head, std::memory_order_release);
    return head - first;
  }

  bool Empty() const {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
  }

 private:
  std::vector<ParameterEdit> ring_;
  const size_t mask_;
  alignas(64) std::atomic<size_t> head_{0};  // next to read; written by the consumer
  alignas(64) std::atomic<size_t> tail_{0};  // next to write; written by the producer
};

}  // namespace vexa::plugin
