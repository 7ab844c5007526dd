// The audio thread must not allocate: this binary counts every heap allocation
// (operator new, and malloc where no sanitizer owns it) while a component
// processes thousands of blocks with parameter changes and note events.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "framework/plugin/component_impl.h"
#include "framework/testplugins/fakehost.h"
#include "framework/testplugins/harness.h"
#include "framework/testplugins/plugins.h"

namespace {
// The total grows only while this flag is set, so setup and teardown around a measured stretch
// stay out of it. Both variables are global, so an allocation on any thread during that stretch is
// counted.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void note() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
// The C library's own entry points. The replacements below must call these, since calling malloc
// from inside malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  note();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  note();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  note();
  return __libc_realloc(p, n);
}
void free(void* p) {
  __libc_free(p);
}
}
#endif

void* operator new(size_t n) {
  // Where malloc is replaced as well, one new is noted twice, here and in malloc. That does no
  // harm, as the tests compare the total with zero or with a lower bound.
  note();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  // Forwards without a note of its own, because the scalar form already makes one.
  return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  note();
  return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}
void* operator new(size_t n, std::align_val_t a) {
  note();
  // aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up: 20 bytes
  // at alignment 16 become (20 + 15) & ~15 = 32.
  if (void* p = std::aligned_alloc(static_cast<size_t>(a), (n + static_cast<size_t>(a) - 1) &
                                                               ~(static_cast<size_t>(a) - 1))) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) {
  return operator new(n, a);
}
// Out of line, so that the compiler does not pair a replaced new with a free.
[[gnu::noinline]] void release(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, size_t) noexcept {
  release(p);
}
void operator delete[](void* p, size_t) noexcept {
  release(p);
}
// Memory from aligned_alloc is given back with plain free, so the aligned forms can share release
// with the others.
void operator delete(void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  release(p);
}

namespace vexa::plugin {
namespace {

// Fills the host's block for step i: moving parameter changes at several
// offsets and a few notes, all within the sizes reserved at setup.
void fill(fakehost::Block& block, int i, uint32_t params) {
  block.changes.Clear();
  for (uint32_t id = 0; id < params; ++id) {
    // The modulus keeps offsets within the 64-sample block. For i = 3 and id = 2 the offset is (21
    // + 26) % 64 = 47 and the value 0.05, followed by a second point of 0.5 at offset 60.
    block.changes.Add(id, static_cast<int32_t>((i * 7 + id * 13) % 64), ((i + id) % 100) / 100.0);
    block.changes.Add(id, 60, ((i + id) % 10) / 10.0);
  }
  block.changes.Add(params + 50, 3, 0.5);  // unknown to the plug-in
  // The event lists are emptied for each step; otherwise they would grow with every block and
  // allocate in the host-side fakes.
  block.inEvents.events.clear();
  block.outEvents.events.clear();
  block.inEvents.NoteOn(i % 64, 0, static_cast<int16_t>(40 + i % 40), 0.8f)
      .NoteOff((i + 30) % 64, 0, static_cast<int16_t>(40 + i % 40), 0.0f);
  block.transport.state = vst3::kPlaying | vst3::kTempoValid | vst3::kProjectTimeMusicValid;
  block.transport.tempo = 128;
  block.transport.projectTimeSamples = i * 64;
}

template <typename P>
long allocationsWhileProcessing(std::unique_ptr<P> processor, uint32_t params) {
  // Returns the number of allocations over 4000 blocks, or -1 if a block fails, which also fails
  // the callers' comparison with zero.
  auto in = harness::Start(std::move(processor));
  fakehost::Block block(2, 64);
  // Warm up: the first blocks may grow the host-side fakes' arrays.
  for (int i = 0; i < 16; ++i) {
    // Every step adds the same number of changes and notes, so the arrays reach their full size
    // during the warm-up.
    fill(block, i, params);
    if (!in->Process(&block.data)) return -1;
  }
  allocations = 0;
  counting = true;
  for (int i = 0; i < 4000; ++i) {
    // The refill runs inside the counted stretch too, so the zero result also depends on the fakes
    // reusing their arrays.
    fill(block, i, params);
    if (!in->Process(&block.data)) {
      counting = false;
      return -1;
    }
  }
  counting = false;
  return allocations.load();
}

TEST(AudioThreadAllocations, CountingWorks) {
  counting = true;
  // Guards the other tests: if the replacements were not linked in, a total of zero would prove
  // nothing.
  auto* p = new int(3);
  void* m = std::malloc(16);
  counting = false;
  delete p;
  std::free(m);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_GE(allocations.load(), 2);
#else
  // With a sanitizer, malloc is not replaced, so only the operator new call is sure to be seen.
  EXPECT_GE(allocations.load(), 1);
#endif
}

TEST(AudioThreadAllocations, NoneInSteadyStateWithChangesAndNotes) {
  EXPECT_EQ(allocationsWhileProcessing(std::make_unique<testplugins::NoteEchoProcessor>(), 0), 0);
  EXPECT_EQ(allocationsWhileProcessing(std::make_unique<testplugins::GainProcessor>(), 4), 0);
  EXPECT_EQ(allocationsWhileProcessing(std::make_unique<testplugins::PassThroughProcessor>(), 16),
            0);
}

TEST(AudioThreadAllocations, NoneWhenPendingProgramsAreApplied) {
  auto in = harness::Start(std::make_unique<testplugins::ProgramsProcessor>());
  // The test processor records what it applies during Process. Reserving room beforehand keeps
  // that bookkeeping from being counted.
  in.processor->applied.reserve(8192);
  in.processor->cutoffSeen.reserve(8192);
  fakehost::Block block(2, 64);
  allocations = 0;
  for (int i = 0; i < 2000; ++i) {
    // Cycles through 0, 0.5 and 1, so each block is preceded by a program change made outside the
    // process call.
    ASSERT_TRUE(in->SetParamNormalized(testplugins::ProgramsProcessor::kProgram, (i % 3) / 2.0));
    block.changes.Clear();
    block.changes.Add(testplugins::ProgramsProcessor::kCutoff, i % 64, 0.3);
    if (i % 5 == 0)
      block.changes.Add(testplugins::ProgramsProcessor::kProgram, 10, ((i + 1) % 3) / 2.0);
    // Only Process is measured here; setting the parameter and filling the block are left out.
    counting = true;
    ASSERT_TRUE(in->Process(&block.data));
    counting = false;
  }
  EXPECT_EQ(allocations.load(), 0);
  // Shows that programs really were applied, so the zero above was not reached by skipping the
  // work.
  EXPECT_GT(in.processor->applied.size(), 1000u);
}

}  // namespace
}  // namespace vexa::plugin
