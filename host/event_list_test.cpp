/*
 * Checks the event list through its function table: order and capacity, index limits, null
 * arguments, allocation-free use and interface queries. Each test builds its own list, so no state
 * passes between them.
 */
#include "host/event_list.h"

#include <gtest/gtest.h>

#include "host/test_support.h"

namespace vexa::host {
namespace {

using namespace vst3;

TEST(HostEventList, HoldsEventsInOrderUpToItsCapacity) {
  auto list = EventList::Create(2);
  IEventList* l = list->ievents();
  Event on = NoteOn(3, 0, 60, 0.5f, 7);
  Event off = NoteOff(9, 0, 60, 0.0f, 7);
  EXPECT_EQ(l->vtbl->addEvent(l, &on), kResultOk);
  EXPECT_EQ(l->vtbl->addEvent(l, &off), kResultOk);
  // Capacity is 2, so the third event is refused and the count below stays 2.
  EXPECT_EQ(l->vtbl->addEvent(l, &on), kResultFalse);  // full
  EXPECT_EQ(l->vtbl->addEvent(l, nullptr), kInvalidArgument);
  ASSERT_EQ(l->vtbl->getEventCount(l), 2);

  Event e{};
  ASSERT_EQ(l->vtbl->getEvent(l, 0, &e), kResultOk);
  EXPECT_EQ(e.type, kNoteOnEvent);
  EXPECT_EQ(e.sampleOffset, 3);
  EXPECT_EQ(e.noteOn.pitch, 60);
  EXPECT_EQ(e.noteOn.velocity, 0.5f);
  EXPECT_EQ(e.noteOn.noteId, 7);
  ASSERT_EQ(l->vtbl->getEvent(l, 1, &e), kResultOk);
  EXPECT_EQ(e.type, kNoteOffEvent);
  EXPECT_EQ(e.noteOff.noteId, 7);
  // Index 2 equals the count, the first position past the end; -1 is refused as well.
  EXPECT_EQ(l->vtbl->getEvent(l, 2, &e), kResultFalse);
  EXPECT_EQ(l->vtbl->getEvent(l, -1, &e), kResultFalse);
  EXPECT_EQ(l->vtbl->getEvent(l, 0, nullptr), kInvalidArgument);

  list->Clear();
  EXPECT_EQ(l->vtbl->getEventCount(l), 0);
  // Clear made room again in a list that had been full.
  EXPECT_TRUE(list->Add(off));
}

TEST(HostEventList, TheModulesCallsAllocateNothing) {
  auto list = EventList::Create(64);
  IEventList* l = list->ievents();
  Event on = NoteOn(0, 1, 64, 1.0f);
  // Sampled after the list and its storage exist, so only the calls below are counted.
  long before = testing::Allocations();
  // Fills all 64 slots exactly, so every add succeeds, up to the last free slot.
  for (int i = 0; i < 64; ++i) l->vtbl->addEvent(l, &on);
  Event e;
  for (int i = 0; i < l->vtbl->getEventCount(l); ++i) l->vtbl->getEvent(l, i, &e);
  list->Clear();
  EXPECT_EQ(testing::Allocations(), before);
}

TEST(HostEventList, AnswersOnlyItsOwnInterface) {
  auto list = EventList::Create(1);
  IEventList* l = list->ievents();
  void* obj = nullptr;
  EXPECT_EQ(l->vtbl->queryInterface(l, IID_IEventList.data(), &obj), kResultOk);
  EXPECT_EQ(obj, l);
  // obj still points to the list from the query above, so the null check proves that a refusal
  // overwrites it.
  EXPECT_EQ(l->vtbl->queryInterface(l, IID_IParameterChanges.data(), &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);
  // The list's own reference and the one from the successful query; the refused query added none.
  EXPECT_EQ(list->RefCount(), 2u);
  EXPECT_EQ(l->vtbl->release(l), 1u);
}

}  // namespace
}  // namespace vexa::host
