/*
 * Checks the parameter change list mostly as a module would use it, through the function tables,
 * and partly through the host's own methods. The tests cover slot assignment and refusal, the
 * order of points, reuse after Clear, the absence of allocations and the reference count shared by
 * list and queues. Small capacities are chosen so that the full case is reached within a few
 * calls.
 */
#include "host/param_changes.h"

#include <gtest/gtest.h>

#include "host/test_support.h"

namespace vexa::host {
namespace {

using namespace vst3;

struct Point {
  int32_t offset;
  double value;
  bool operator==(const Point&) const = default;
};

// Copies a queue's points out through the table functions, so the comparison sees what a module
// would read.
std::vector<Point> points(IParamValueQueue* q) {
  std::vector<Point> out;
  int32_t n = q->vtbl->getPointCount(q);
  for (int32_t i = 0; i < n; ++i) {
    Point p{};
    EXPECT_EQ(q->vtbl->getPoint(q, i, &p.offset, &p.value), kResultOk);
    out.push_back(p);
  }
  return out;
}

TEST(HostParameterChanges, OneQueuePerParameterInOrderOfArrival) {
  // Two slots for three IDs: a and b take them, and d is the one that finds the list full.
  auto changes = ParameterChanges::Create(2, 4);
  IParameterChanges* c = changes->ichanges();
  ParamID a = 7, b = 3, d = 9;
  int32_t index = -1;
  IParamValueQueue* qa = c->vtbl->addParameterData(c, &a, &index);
  ASSERT_NE(qa, nullptr);
  EXPECT_EQ(index, 0);
  IParamValueQueue* qb = c->vtbl->addParameterData(c, &b, &index);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(c->vtbl->addParameterData(c, &a, &index), qa);  // the same queue again
  EXPECT_EQ(index, 0);
  EXPECT_EQ(c->vtbl->addParameterData(c, &d, &index), nullptr);  // list full
  EXPECT_EQ(c->vtbl->addParameterData(c, nullptr, &index), nullptr);
  EXPECT_EQ(c->vtbl->addParameterData(c, &a, nullptr), nullptr);

  EXPECT_EQ(c->vtbl->getParameterCount(c), 2);
  EXPECT_EQ(c->vtbl->getParameterData(c, 1), qb);
  // Index 2 is the first past the two queues in use, so it gives null just as -1 does.
  EXPECT_EQ(c->vtbl->getParameterData(c, 2), nullptr);
  EXPECT_EQ(c->vtbl->getParameterData(c, -1), nullptr);
  EXPECT_EQ(qa->vtbl->getParameterId(qa), 7u);
  EXPECT_EQ(qb->vtbl->getParameterId(qb), 3u);
}

TEST(HostParamValueQueue, KeepsPointsInOffsetOrderAndEqualOffsetsInArrivalOrder) {
  auto changes = ParameterChanges::Create(1, 4);
  ParamValueQueue* q = changes->QueueFor(1);
  IParamValueQueue* iq = q->iqueue();
  int32_t index = -1;
  ASSERT_EQ(iq->vtbl->addPoint(iq, 10, 0.1, &index), kResultOk);
  EXPECT_EQ(index, 0);
  ASSERT_EQ(iq->vtbl->addPoint(iq, 5, 0.2, &index), kResultOk);
  EXPECT_EQ(index, 0);
  // The queue holds offsets 5 and 10 here; the second 10 goes behind the first, hence position 2.
  ASSERT_EQ(iq->vtbl->addPoint(iq, 10, 0.3, &index), kResultOk);
  EXPECT_EQ(index, 2);
  ASSERT_EQ(iq->vtbl->addPoint(iq, 0, 0.4, &index), kResultOk);
  EXPECT_EQ(iq->vtbl->addPoint(iq, 20, 0.5, &index), kResultFalse);  // full
  EXPECT_EQ(iq->vtbl->addPoint(iq, -1, 0.5, &index), kInvalidArgument);
  EXPECT_EQ(iq->vtbl->addPoint(iq, 1, 0.5, nullptr), kInvalidArgument);
  EXPECT_EQ(points(iq), (std::vector<Point>{{0, 0.4}, {5, 0.2}, {10, 0.1}, {10, 0.3}}));

  // Starting both at 99 shows at the end that none of the four refused reads wrote to them.
  int32_t offset = 99;
  double value = 99;
  EXPECT_EQ(iq->vtbl->getPoint(iq, 4, &offset, &value), kResultFalse);
  EXPECT_EQ(iq->vtbl->getPoint(iq, -1, &offset, &value), kResultFalse);
  EXPECT_EQ(iq->vtbl->getPoint(iq, 0, nullptr, &value), kInvalidArgument);
  EXPECT_EQ(iq->vtbl->getPoint(iq, 0, &offset, nullptr), kInvalidArgument);
  EXPECT_EQ(offset, 99);
  EXPECT_EQ(value, 99);
}

TEST(HostParameterChanges, ClearEmptiesTheListForTheNextBlock) {
  auto changes = ParameterChanges::Create(2, 2);
  ASSERT_TRUE(changes->Add(1, 0, 0.5));
  ASSERT_TRUE(changes->Add(2, 3, 0.25));
  EXPECT_FALSE(changes->Add(3, 0, 1));   // no third queue
  EXPECT_FALSE(changes->Add(1, -5, 1));  // negative offset
  changes->Clear();
  EXPECT_EQ(changes->ichanges()->vtbl->getParameterCount(changes->ichanges()), 0);
  // ID 3 was refused while both slots were taken; after Clear it gets slot 0, which ID 1 had used,
  // and none of the old points show.
  ASSERT_TRUE(changes->Add(3, 1, 0.75));
  ASSERT_EQ(changes->count(), 1);
  EXPECT_EQ(changes->queue(0).id(), 3u);
  ASSERT_EQ(changes->queue(0).points().size(), 1u);
  EXPECT_EQ(changes->queue(0).points()[0].value, 0.75);
  EXPECT_EQ(changes->Find(1), nullptr);
}

TEST(HostParameterChanges, TheModulesCallsAllocateNothing) {
  auto changes = ParameterChanges::Create(8, 8);
  IParameterChanges* c = changes->ichanges();
  // The count is taken after Create, since the list allocates its storage there; from here to the
  // final check it must not move.
  long before = testing::Allocations();
  for (ParamID id = 0; id < 8; ++id) {
    int32_t index = 0;
    IParamValueQueue* q = c->vtbl->addParameterData(c, &id, &index);
    // Offsets fall from 8 to 1, so each insertion shifts all the points already there, and the
    // eighth fills the queue exactly.
    for (int32_t k = 0; k < 8; ++k) q->vtbl->addPoint(q, 8 - k, k / 8.0, &index);
  }
  for (int32_t i = 0; i < c->vtbl->getParameterCount(c); ++i) {
    IParamValueQueue* q = c->vtbl->getParameterData(c, i);
    int32_t offset;
    double value;
    for (int32_t k = 0; k < q->vtbl->getPointCount(q); ++k)
      q->vtbl->getPoint(q, k, &offset, &value);
  }
  changes->Clear();
  EXPECT_EQ(testing::Allocations(), before);
}

TEST(HostParameterChanges, QueuesShareTheListsReferenceCount) {
  auto changes = ParameterChanges::Create(1, 1);
  IParamValueQueue* q = changes->QueueFor(5)->iqueue();
  void* obj = nullptr;
  // A successful query on the queue adds a reference to the list, from 1 to 2, and releasing
  // through the queue takes it back to 1.
  ASSERT_EQ(q->vtbl->queryInterface(q, IID_IParamValueQueue.data(), &obj), kResultOk);
  EXPECT_EQ(obj, q);
  EXPECT_EQ(changes->RefCount(), 2u);
  EXPECT_EQ(q->vtbl->release(q), 1u);
  IParameterChanges* c = changes->ichanges();
  // The list does not answer for the queue interface, and the refused query adds no reference: the
  // next one raises the count to 2 and the release returns 1.
  EXPECT_EQ(c->vtbl->queryInterface(c, IID_IParamValueQueue.data(), &obj), kNoInterface);
  EXPECT_EQ(c->vtbl->queryInterface(c, IID_IParameterChanges.data(), &obj), kResultOk);
  EXPECT_EQ(c->vtbl->release(c), 1u);
}

}  // namespace
}  // namespace vexa::host
