// A handle the table does not hold, or holds for another kind of object, is
// never followed: the lookup faults and the entry's boundary answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/base/format.h"
#include "framework/editor/view.h"

namespace vexa::plugin {
namespace {

using testing::HasSubstr;

TEST(HandleTable, StaleHandlesAreFaultsCaughtAtTheBoundary) {
  const size_t live = liveHandles();
  ObjectHandle gone = insertHandle(std::make_shared<int>(1));
  deleteHandle(gone);
  ObjectHandle other = insertHandle(std::make_shared<int>(2));  // live, but not a view
  EXPECT_GT(other, gone) << "handles are never reused";

  vst3::ViewRect r{1, 2, 3, 4};
  testing::internal::CaptureStderr();
  for (ObjectHandle h : {ObjectHandle{0}, gone, other}) {
    EXPECT_EQ(corePlugViewAttach(h, &r, "X11EmbedWindowID"), vst3::kResultFalse);
    EXPECT_EQ(corePlugViewGetSize(h, &r), vst3::kResultFalse);
    EXPECT_EQ(corePlugViewScale(h, 2), vst3::kResultFalse);
    corePlugViewTimerTick(h);
    corePlugViewDestroy(h);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr(Sprintf("vexa: panic in corePlugViewAttach: unknown or released view "
                                     "handle %d\n",
                                     gone)));
  EXPECT_THAT(err, HasSubstr(Sprintf("vexa: panic in corePlugViewTimerTick: unknown or released "
                                     "timer handle %d\n",
                                     other)));
  EXPECT_EQ(r.left, 1) << "nothing written through a stale handle";

  // An instance handle that names nothing is no fault: there is simply no view.
  bool scalable = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(coreEditControllerCreateView(0, &r, nullptr, &scalable), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  deleteHandle(other);
  EXPECT_EQ(liveHandles(), live);
}

}  // namespace
}  // namespace vexa::plugin
