/*
 * Drives the handler as a module would, through the raw function tables, and checks the results
 * against the log and the reference count. The tests cover the recorded order, a handler without
 * its second interface and with another result, and the identity and shared count of the two
 * faces.
 */
#include "host/component_handler.h"

#include <gtest/gtest.h>

namespace vexa::host {
namespace {

using namespace vst3;
using Kind = ComponentHandler::Kind;
using Call = ComponentHandler::Call;

// A non-null result holds a reference that the caller must release; a failed query gives null and
// adds none.
IComponentHandler2* handler2(IComponentHandler* h) {
  void* obj = nullptr;
  if (h->vtbl->queryInterface(h, IID_IComponentHandler2.data(), &obj) != kResultOk) return nullptr;
  return static_cast<IComponentHandler2*>(obj);
}

TEST(HostComponentHandler, RecordsEveryCallInOrder) {
  auto handler = ComponentHandler::Create();
  IComponentHandler* h = handler->ihandler();
  EXPECT_EQ(h->vtbl->beginEdit(h, 1), kResultOk);
  EXPECT_EQ(h->vtbl->performEdit(h, 1, 0.25), kResultOk);
  EXPECT_EQ(h->vtbl->endEdit(h, 1), kResultOk);
  EXPECT_EQ(h->vtbl->restartComponent(h, kLatencyChanged), kResultOk);
  IComponentHandler2* h2 = handler2(h);
  ASSERT_NE(h2, nullptr);
  EXPECT_EQ(h2->vtbl->setDirty(h2, 1), kResultOk);
  EXPECT_EQ(h2->vtbl->requestOpenEditor(h2, "editor"), kResultOk);
  // The null name is refused without being recorded, so the nine calls here leave eight entries in
  // want.
  EXPECT_EQ(h2->vtbl->requestOpenEditor(h2, nullptr), kInvalidArgument);
  EXPECT_EQ(h2->vtbl->startGroupEdit(h2), kResultOk);
  EXPECT_EQ(h2->vtbl->finishGroupEdit(h2), kResultOk);
  h2->vtbl->release(h2);

  // Call's defaulted comparison covers every field, so the ones left out here must still hold
  // their defaults in the log.
  std::vector<Call> want{
      {.kind = Kind::BeginEdit, .id = 1},
      {.kind = Kind::PerformEdit, .id = 1, .value = 0.25},
      {.kind = Kind::EndEdit, .id = 1},
      {.kind = Kind::RestartComponent, .flags = kLatencyChanged},
      {.kind = Kind::SetDirty, .state = true},
      {.kind = Kind::RequestOpenEditor, .name = "editor"},
      {.kind = Kind::StartGroupEdit},
      {.kind = Kind::FinishGroupEdit},
  };
  EXPECT_EQ(handler->calls(), want);
  handler->ClearCalls();
  EXPECT_TRUE(handler->calls().empty());
}

TEST(HostComponentHandler, SecondInterfaceCanBeWithheldAndResultsChosen) {
  auto handler = ComponentHandler::Create({.handler2 = false, .result = kResultFalse});
  IComponentHandler* h = handler->ihandler();
  EXPECT_EQ(handler2(h), nullptr);
  EXPECT_EQ(h->vtbl->performEdit(h, 4, 1.0), kResultFalse);
  // Only performEdit is logged; the failed query before it left no entry.
  EXPECT_EQ(handler->calls().size(), 1u);
  EXPECT_EQ(handler->RefCount(), 1u);
}

TEST(HostComponentHandler, BothFacesShareOneObject) {
  auto handler = ComponentHandler::Create();
  IComponentHandler* h = handler->ihandler();
  IComponentHandler2* h2 = handler2(h);
  ASSERT_NE(h2, nullptr);
  // One reference belongs to handler and one to h2.
  EXPECT_EQ(handler->RefCount(), 2u);
  void* back = nullptr;
  ASSERT_EQ(h2->vtbl->queryInterface(h2, IID_IComponentHandler.data(), &back), kResultOk);
  EXPECT_EQ(back, h);
  ASSERT_EQ(h2->vtbl->queryInterface(h2, IID_FUnknown.data(), &back), kResultOk);
  EXPECT_EQ(back, h);  // one FUnknown identity
  // The two successful queries through h2 each added a reference to the earlier two, although both
  // returned h.
  EXPECT_EQ(handler->RefCount(), 4u);
  // Releasing through either face lowers the same count: 4 to 3 here, then 2 and 1 through h.
  EXPECT_EQ(h2->vtbl->release(h2), 3u);
  EXPECT_EQ(h->vtbl->release(h), 2u);
  EXPECT_EQ(h->vtbl->release(h), 1u);
  // back still holds h from the last query, so the null below shows that a failed query clears it.
  EXPECT_EQ(h->vtbl->queryInterface(h, IID_IEventList.data(), &back), kNoInterface);
  EXPECT_EQ(back, nullptr);
}

}  // namespace
}  // namespace vexa::host
