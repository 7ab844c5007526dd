/*
 * Tests the parameter registry from lookup to threading. A counting replacement of the global
 * operator new feeds one shared counter, which the allocation test reads before and after a burst
 * of lookups. The other tests add parameters and read them back by ID, by index and as a copied
 * list, then race a writer thread against a reader to check that a value is never seen half
 * written.
 */
#include "framework/param/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

// Counts heap allocations so the audio-thread path can be shown to make none.
namespace {
std::atomic<long> gAllocations{0};
}
// Kept out of line: inlined into a call site, the free() below would look to the
// compiler like a mismatched deallocation.
[[gnu::noinline]] void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be mistaken for exhausted memory, so a zero-size
  // request asks for one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace vexa::param {
namespace {

std::shared_ptr<Parameter> param(uint32_t id) {
  return New(id, "p" + std::to_string(id)).Build();
}

TEST(Registry, KeepsRegistrationOrder) {
  Registry r;
  EXPECT_EQ(r.Count(), 0);
  EXPECT_EQ(r.GetByIndex(0), nullptr);
  // The IDs are neither ascending nor descending, so an index order that followed the IDs would
  // fail the checks below.
  auto a = param(30), b = param(10), c = param(20);
  ASSERT_TRUE(r.Add(a, b).has_value());
  ASSERT_TRUE(r.Add(c).has_value());
  EXPECT_EQ(r.Count(), 3);
  EXPECT_EQ(r.GetByIndex(0), a.get());
  EXPECT_EQ(r.GetByIndex(1), b.get());
  EXPECT_EQ(r.GetByIndex(2), c.get());
  EXPECT_EQ(r.GetByIndex(-1), nullptr);
  EXPECT_EQ(r.GetByIndex(3), nullptr);

  EXPECT_EQ(r.Get(10), b.get());
  EXPECT_EQ(r.Get(11), nullptr);
  EXPECT_EQ(r.GetOK(20), std::make_pair(c.get(), true));
  EXPECT_EQ(r.GetOK(21), std::make_pair(static_cast<Parameter*>(nullptr), false));
  c->SetNormalized(0.75);
  EXPECT_EQ(r.GetNormalized(20), std::make_pair(0.75, true));
  EXPECT_EQ(r.GetNormalized(21), std::make_pair(0.0, false));

  auto all = r.All();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], a);
  EXPECT_EQ(all[2], c);
  all.clear();  // the caller's own array
  EXPECT_EQ(r.Count(), 3);
}

TEST(Registry, DuplicateIDStopsTheCall) {
  Registry r;
  auto a = param(1), b = param(1), c = param(2);
  auto st = r.Add(a, b, c);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), ErrDuplicateID));
  EXPECT_EQ(st.error().Text(), "parameter ID already registered: 1");
  EXPECT_EQ(r.Count(), 1);  // a stays, c was never reached
  EXPECT_EQ(r.Get(1), a.get());
  EXPECT_EQ(r.Get(2), nullptr);

  // The first two are accepted before the repeated 3 is refused, which takes the count from 1 to 3
  // and puts 0xFFFFFFFF at index 2.
  auto again = r.Add(param(3), param(0xFFFFFFFF), param(3));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "parameter ID already registered: 3");
  EXPECT_EQ(r.Count(), 3);
  EXPECT_EQ(r.GetByIndex(2)->ID, 0xFFFFFFFFu);

  EXPECT_FALSE(r.Add(std::shared_ptr<Parameter>()).has_value());
  EXPECT_EQ(r.Count(), 3);
}

TEST(Registry, AudioPathDoesNotAllocate) {
  auto r = NewRegistry();
  for (uint32_t id = 0; id < 64; ++id) ASSERT_TRUE(r->Add(param(id)).has_value());
  long before = gAllocations.load();
  double sum = 0;
  for (int round = 0; round < 100; ++round) {
    // 64 parameters exist, so IDs and indexes 64 to 69 also exercise the lookups that find
    // nothing.
    for (uint32_t id = 0; id < 70; ++id) {
      if (Parameter* p = r->Get(id)) p->SetNormalized(round / 100.0);
      sum += r->GetNormalized(id).first + (r->GetByIndex(static_cast<int32_t>(id)) ? 1 : 0);
    }
  }
  EXPECT_EQ(gAllocations.load(), before);
  EXPECT_GT(sum, 0);
}

TEST(Registry, ValuesAreNeverTorn) {
  auto r = NewRegistry();
  auto p = param(1);
  ASSERT_TRUE(r->Add(p).has_value());
  // These two doubles differ in both their upper and lower 32 bits, so a mix of halves would equal
  // neither.
  constexpr double kA = 0.1, kB = 0.9;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 200000; ++i) r->Get(1)->SetNormalized(i % 2 ? kA : kB);
    stop = true;
  });
  long bad = 0;
  while (!stop) {
    double v = r->GetNormalized(1).first;
    // The default is accepted because the reader may run before the first write.
    if (v != kA && v != kB && v != p->DefaultValue) ++bad;
  }
  writer.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace vexa::param
