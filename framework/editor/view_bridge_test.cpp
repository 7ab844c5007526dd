// The view bridge driven in-process, where the test sees the handle table: every
// way a view ends gives back every handle it took, and a host that quits with
// the editor still attached exits cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "framework/bridge/bridge.h"
#include "framework/editor/view.h"
#include "framework/plugin/component_impl.h"
#include "framework/plugin/core.h"
#include "framework/plugin/info.h"
#include "framework/testplugins/editor.h"
#include "framework/testplugins/plugins.h"
#include "host/ref.h"
#include "host/run_loop.h"

namespace vexa::plugin {
namespace {

using namespace vst3;
using host::IPtr;
using host::PlugFrame;
using host::Ref;
using host::RunLoop;
using testing::HasSubstr;
using P = testplugins::EditorProcessor;

// Any non-null value will do: attaching refuses null, and the bridge hands the pointer to the
// editor as an integer without following it.
void* const kParent = reinterpret_cast<void*>(uintptr_t{42});
const char* const kX11 = kPlatformTypeX11EmbedWindowID;

class ViewBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Registers only if no classes exist yet. The death test below runs this fixture under a
    // second suite name, so this setup can run twice in one process.
    if (!factoryClasses()) {
      ASSERT_TRUE((Product{"Test", {}, testplugins::AllPlugins()}.Register()));
    }
  }

  void SetUp() override {
    // Taken before anything is created, so each test counts only its own handles.
    baseline_ = liveHandles();
    ClassID cid = generateDeterministicUID("org.tevlinproject.vexa-test.editor");
    auto component = IPtr<IComponent>::Adopt(
        static_cast<IComponent*>(coreCreateInstance(reinterpret_cast<const char*>(cid.data()))));
    ASSERT_TRUE(component);
    // Reads the handle straight out of the bridge object, which relies on the IComponent pointer
    // being that object's address.
    instance_ = reinterpret_cast<bridge::componentObject*>(component.get())->handle;
    // The local component reference ends with this function; from then on ctl_ is the host's only
    // hold on the instance.
    ctl_ = host::Query<IEditController>(component.get(), IID_IEditController);
    ASSERT_TRUE(ctl_);
    impl_ = static_cast<componentImpl*>(getComponent(instance_));
  }

  void TearDown() override {
    // Dropped before the checks: if a view had kept its owner reference, the instance would still
    // be found afterwards.
    ctl_.Reset();
    EXPECT_EQ(getComponent(instance_), nullptr) << "the views gave the instance back";
    EXPECT_EQ(liveHandles(), baseline_);
  }

  IPtr<IPlugView> View() {
    return IPtr<IPlugView>::Adopt(bridge::createPlugView(ctl_.get(), instance_));
  }

  // Sets a parameter of the test editor by its plain value; Command runs at once.
  void Set(uint32_t id, double plain) {
    // Goes directly to the component, so the test can steer the editor without a host edit being
    // recorded.
    ASSERT_TRUE(impl_->SetParamNormalized(id, impl_->PlainParamToNormalized(id, plain)));
  }
  void Command(P::EditorCommand c) { Set(P::kCommand, c); }

  // The instance itself does not count here: with one view open and no timers the result is 1.
  size_t Live() const { return liveHandles() - baseline_; }

  size_t baseline_ = 0;
  InstanceHandle instance_ = 0;
  IPtr<IEditController> ctl_;
  componentImpl* impl_ = nullptr;  // alive while ctl_ or a view holds the instance
};

TEST_F(ViewBridge, EveryEndGivesBackItsHandles) {
  auto loop = RunLoop::Create();
  auto frame = PlugFrame::Create(loop);
  // The frame is set before attaching because timers and resize requests reach the host through
  // it; without one, starting a timer fails.
  auto attachedView = [&] {
    IPtr<IPlugView> view = View();
    IPlugView* v = view.get();
    EXPECT_EQ(v->vtbl->setFrame(v, frame->iframe()), kResultOk);
    EXPECT_EQ(v->vtbl->attached(v, kParent, kX11), kResultOk);
    return view;
  };

  {
    SCOPED_TRACE("two timers, stopped, a tick that stops itself, removed, released");
    IPtr<IPlugView> view = attachedView();
    EXPECT_EQ(Live(), 1u);
    Command(P::kStartTimer);
    Command(P::kStartTimer);
    // One view and two ticks make 3.
    EXPECT_EQ(Live(), 3u);
    Command(P::kStopTimer);
    Command(P::kStopTimer);
    // Two stops give back only one handle, 3 to 2: stopping a timer that has already stopped must
    // do nothing, and the other timer runs on.
    EXPECT_EQ(Live(), 2u);
    Set(P::kStopInTick, 1);
    // The tick deletes its own handle while it runs. The entry's shared pointer keeps the callable
    // alive until it returns, and the count falls from 2 to 1.
    EXPECT_EQ(loop->FireTimers(), 1);
    EXPECT_EQ(Live(), 1u);
    Set(P::kStopInTick, 0);
    Command(P::kStartTimer);
    // Removal stops the timer just started, but the view's own handle stays until the final
    // release.
    EXPECT_EQ(view->vtbl->removed(view.get()), kResultOk);
    EXPECT_EQ(Live(), 1u);
    view.Reset();
    EXPECT_EQ(Live(), 0u);
  }
  {
    SCOPED_TRACE("a failed attach that started a timer");
    // A timer may start while the view is still attaching, so a failing Attach can leave one
    // behind for the bridge to stop.
    Set(P::kAttachCommand, P::kStartTimer);
    Set(P::kFailAttach, 1);
    IPtr<IPlugView> view = View();
    view->vtbl->setFrame(view.get(), frame->iframe());
    EXPECT_EQ(view->vtbl->attached(view.get(), kParent, kX11), kResultFalse);
    // Only the view is left: the failed attach gave the tick's handle back before returning.
    EXPECT_EQ(Live(), 1u);
    Set(P::kAttachCommand, P::kNothing);
    Set(P::kFailAttach, 0);
  }
  EXPECT_EQ(Live(), 0u);
  for (bool fault : {false, true}) {
    SCOPED_TRACE(fault ? "released while attached, Remove faults" : "released while attached");
    IPtr<IPlugView> view = attachedView();
    Command(P::kStartTimer);
    Command(P::kStartTimer);
    EXPECT_EQ(Live(), 3u);
    Set(P::kFault, fault ? P::kFaultRemove : P::kNoFault);
    testing::internal::CaptureStderr();
    // The last reference goes without a call to removed, so destroying the view has to do the
    // removal itself.
    view.Reset();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Live(), 0u);
    // Holds in the faulting case too, because timers are stopped before the editor's Remove is
    // called.
    EXPECT_TRUE(loop->timers().empty());
    if (fault) {
      EXPECT_THAT(err, HasSubstr("vexa: panic in corePlugViewDestroy: test editor fault\n"));
    }
    // The parameter belongs to the instance, which outlives this view, so it is cleared for
    // whatever comes next.
    Set(P::kFault, P::kNoFault);
  }
}

TEST_F(ViewBridge, ViewDroppedFromInsideTheEditor) {
  // The host's only reference to the view; its window follows a resize by
  // closing the editor, as a host may.
  IPtr<IPlugView> held;
  // held is declared before the frame because the frame's callback captures it by reference and
  // empties it in the middle of a call.
  auto loop = RunLoop::Create();
  auto frame = PlugFrame::Create(loop, {.callOnSize = false, .resizeWindow = [&](const ViewRect&) {
                                          held.Reset();
                                          return true;
                                        }});

  {
    SCOPED_TRACE("while attaching");
    Set(P::kAttachCommand, P::kRequestResize);
    held = View();
    // A plain pointer, since held is emptied during the call below; v must not be used once that
    // call has returned.
    IPlugView* v = held.get();
    v->vtbl->setFrame(v, frame->iframe());
    // Still reports success: the editor did attach, then the bridge found its native object gone
    // and detached at once, leaving no handle.
    EXPECT_EQ(v->vtbl->attached(v, kParent, kX11), kResultOk);
    EXPECT_FALSE(held);
    EXPECT_EQ(Live(), 0u);
    Set(P::kAttachCommand, P::kNothing);
  }
  {
    SCOPED_TRACE("from a key, with a timer running, after the host let go of the instance");
    held = View();
    IPlugView* v = held.get();
    v->vtbl->setFrame(v, frame->iframe());
    ASSERT_EQ(v->vtbl->attached(v, kParent, kX11), kResultOk);
    Command(P::kStartTimer);
    EXPECT_EQ(Live(), 2u);
    // From here only the view's owner reference keeps the instance alive, so impl_ is valid just
    // as long as the view is.
    ctl_.Reset();
    ASSERT_NE(getComponent(instance_), nullptr) << "the view holds the instance";
    // The key makes the editor ask for a resize, and the frame's callback drops the view. The
    // running entry holds the bridge, so editor and instance survive until OnKey has returned.
    EXPECT_EQ(v->vtbl->onKeyDown(v, u'x', 100 + P::kRequestResize, 0), kResultOk);
    EXPECT_FALSE(held);
    EXPECT_TRUE(loop->timers().empty());
    EXPECT_EQ(getComponent(instance_), nullptr) << "released once the editor has returned";
  }
}

using ViewBridgeDeathTest = ViewBridge;

TEST_F(ViewBridgeDeathTest, HostQuitsWithTheEditorAttached) {
  auto loop = RunLoop::Create();
  auto frame = PlugFrame::Create(loop);
  // The statement runs in a child process, so the view left open there does not upset the counts
  // in this process's TearDown. Exit code 2 marks a timer that never started; std::exit runs the
  // static destructors, which must cope with a live view and timer.
  EXPECT_EXIT(
      {
        IPlugView* v = bridge::createPlugView(ctl_.get(), instance_);  // never released
        v->vtbl->setFrame(v, frame->iframe());
        v->vtbl->attached(v, kParent, kX11);
        Command(P::kStartTimer);
        if (loop->timers().size() != 1) std::_Exit(2);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexa::plugin
