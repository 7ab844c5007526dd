/*
 * Drives the run loop and the plug frame as a module would, through the vtbl of their interface
 * faces, and reads the outcome from fakes that record calls and keep a reference count. The loop
 * tests go from registration and its refusals, through timers that change the registrations during
 * a round, to real waits on a clock and a pipe. The frame tests check the interface query and the
 * order of window resize and onSize. A fake starts with one reference of its own, so a count back
 * at 1 shows that everything taken on it was given back.
 */
#include "host/run_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "host/test_support.h"

namespace vexa::host {
namespace {

using namespace vst3;
using namespace std::chrono_literals;
using testing::FakeEventHandler;
using testing::FakeTimer;
using testing::FakeView;

TEST(HostRunLoop, TimersAreHeldWhileRegistered) {
  auto loop = RunLoop::Create();
  IRunLoop* l = loop->irunloop();
  FakeTimer t;
  EXPECT_EQ(l->vtbl->registerTimer(l, t.iface(), 17), kResultOk);
  // One reference is the fake's own and one was taken by registerTimer, since the loop stores only
  // a raw handler pointer.
  EXPECT_EQ(t.refs, 2u);
  ASSERT_EQ(loop->timers().size(), 1u);
  EXPECT_EQ(loop->timers()[0].milliseconds, 17u);

  EXPECT_EQ(l->vtbl->registerTimer(l, t.iface(), 20), kInvalidArgument);  // already registered
  EXPECT_EQ(l->vtbl->registerTimer(l, nullptr, 20), kInvalidArgument);
  FakeTimer other;
  EXPECT_EQ(l->vtbl->registerTimer(l, other.iface(), 0), kInvalidArgument);
  // A handler that is not registered gives kResultFalse, while a null one is a bad argument.
  EXPECT_EQ(l->vtbl->unregisterTimer(l, other.iface()), kResultFalse);
  EXPECT_EQ(l->vtbl->unregisterTimer(l, nullptr), kInvalidArgument);

  // FireTimers does not wait for the 17 ms to pass, so exactly one tick is certain.
  EXPECT_EQ(loop->FireTimers(), 1);
  EXPECT_EQ(t.ticks, 1);
  EXPECT_EQ(l->vtbl->unregisterTimer(l, t.iface()), kResultOk);
  EXPECT_EQ(t.refs, 1u);
  EXPECT_EQ(loop->FireTimers(), 0);
  EXPECT_EQ(other.refs, 1u);
}

TEST(HostRunLoop, ATimerMayUnregisterItselfAndOthersWhileCalled) {
  auto loop = RunLoop::Create();
  IRunLoop* l = loop->irunloop();
  FakeTimer first, second;
  first.context = loop.get();
  first.action = [](FakeTimer* t) {
    auto* rl = static_cast<RunLoop*>(t->context)->irunloop();
    rl->vtbl->unregisterTimer(rl, t->iface());
    // The loop holds our reference for the rest of the round.
    EXPECT_EQ(t->refs, 2u);
  };
  second.context = &first;
  ASSERT_EQ(l->vtbl->registerTimer(l, first.iface(), 5), kResultOk);
  ASSERT_EQ(l->vtbl->registerTimer(l, second.iface(), 5), kResultOk);
  // Both timers run although first leaves the list in the middle of the round: a removal must not
  // make the loop miss the entry after it.
  EXPECT_EQ(loop->FireTimers(), 2);
  EXPECT_EQ(first.refs, 1u);
  EXPECT_EQ(loop->timers().size(), 1u);

  // second unregisters first's successor before it runs: it is skipped.
  FakeTimer third;
  // The list is now second, third, so back() in the action below picks third.
  ASSERT_EQ(l->vtbl->registerTimer(l, third.iface(), 5), kResultOk);
  second.context = loop.get();
  second.action = [](FakeTimer* t) {
    auto* loop = static_cast<RunLoop*>(t->context);
    auto* rl = loop->irunloop();
    rl->vtbl->unregisterTimer(rl, loop->timers().back().handler);
  };
  // Two timers were registered when the round began, but the result counts calls made, which is 1.
  EXPECT_EQ(loop->FireTimers(), 1);
  EXPECT_EQ(third.ticks, 0);
  EXPECT_EQ(third.refs, 1u);
  // Locals are destroyed in reverse order, so the fakes go before the loop. A timer left
  // registered here would be released by the loop's destructor after its fake is gone.
  EXPECT_EQ(l->vtbl->unregisterTimer(l, second.iface()), kResultOk);
}

TEST(HostRunLoop, RunningCallsDueTimersRepeatedly) {
  auto loop = RunLoop::Create();
  IRunLoop* l = loop->irunloop();
  FakeTimer t;
  ASSERT_EQ(l->vtbl->registerTimer(l, t.iface(), 1), kResultOk);
  // Three ticks from one registration show that a timer becomes due again after its call. The 10 s
  // is only an upper bound, as RunUntil ends once the condition holds.
  EXPECT_TRUE(loop->RunUntil([&] { return t.ticks >= 3; }, 10s));
  ASSERT_EQ(l->vtbl->unregisterTimer(l, t.iface()), kResultOk);
}

TEST(HostRunLoop, ReadableDescriptorsReachTheirHandler) {
  auto loop = RunLoop::Create();
  IRunLoop* l = loop->irunloop();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FakeEventHandler h;
  // The byte must be consumed here: poll() reports a descriptor for as long as data is left in it,
  // so the next turn would call the handler again.
  h.action = [](FakeEventHandler*, int fd) {
    char c;
    ASSERT_EQ(::read(fd, &c, 1), 1);
  };
  EXPECT_EQ(l->vtbl->registerEventHandler(l, h.iface(), fds[0]), kResultOk);
  EXPECT_EQ(l->vtbl->registerEventHandler(l, h.iface(), fds[0]), kInvalidArgument);
  EXPECT_EQ(l->vtbl->registerEventHandler(l, h.iface(), -1), kInvalidArgument);
  EXPECT_EQ(l->vtbl->registerEventHandler(l, nullptr, fds[0]), kInvalidArgument);
  // Only the accepted registration took a reference; the three refused ones left the count alone.
  EXPECT_EQ(h.refs, 2u);

  EXPECT_EQ(loop->Step(0ms), 0);  // nothing to read yet
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_EQ(loop->Step(5s), 1);
  EXPECT_EQ(h.fds, std::vector<int>{fds[0]});

  // Unregistering goes by handler alone, without a descriptor, so the second call finds nothing.
  EXPECT_EQ(l->vtbl->unregisterEventHandler(l, h.iface()), kResultOk);
  EXPECT_EQ(l->vtbl->unregisterEventHandler(l, h.iface()), kResultFalse);
  EXPECT_EQ(h.refs, 1u);
  EXPECT_EQ(loop->eventHandlerCount(), 0u);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(HostRunLoop, ReleasesWhatIsStillRegisteredWhenDestroyed) {
  // The fakes are declared outside the block so that they outlive the loop, whose destructor still
  // calls them.
  FakeTimer t;
  FakeEventHandler h;
  {
    auto loop = RunLoop::Create();
    IRunLoop* l = loop->irunloop();
    ASSERT_EQ(l->vtbl->registerTimer(l, t.iface(), 10), kResultOk);
    // Descriptor 0 is just a valid number here: no turn is run, so nothing waits on it or reads
    // it.
    ASSERT_EQ(l->vtbl->registerEventHandler(l, h.iface(), 0), kResultOk);
  }
  EXPECT_EQ(t.refs, 1u);
  EXPECT_EQ(h.refs, 1u);
}

TEST(HostPlugFrame, GivesItsRunLoopOnlyWhenItHasOne) {
  auto loop = RunLoop::Create();
  auto frame = PlugFrame::Create(loop);
  IPlugFrame* f = frame->iframe();
  void* obj = nullptr;
  ASSERT_EQ(f->vtbl->queryInterface(f, IID_IRunLoop.data(), &obj), kResultOk);
  EXPECT_EQ(obj, loop->irunloop());
  EXPECT_EQ(loop->RefCount(), 3u);  // ours, the frame's, the query's
  loop->Release();
  ASSERT_EQ(f->vtbl->queryInterface(f, IID_IPlugFrame.data(), &obj), kResultOk);
  EXPECT_EQ(obj, f);
  f->vtbl->release(f);

  auto bare = PlugFrame::Create(Ref<RunLoop>());
  IPlugFrame* b = bare->iframe();
  // Starts non-null so that the last check proves that a failed query clears the pointer.
  obj = b;
  EXPECT_EQ(b->vtbl->queryInterface(b, IID_IRunLoop.data(), &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);
}

TEST(HostPlugFrame, ResizeCallsTheViewsOnSizeLikeAHostWindow) {
  FakeView view;
  auto frame = PlugFrame::Create(RunLoop::Create());
  IPlugFrame* f = frame->iframe();
  ViewRect r{0, 0, 446, 258};
  EXPECT_EQ(f->vtbl->resizeView(f, view.iface(), &r), kResultOk);
  ASSERT_EQ(view.sizes.size(), 1u);
  EXPECT_EQ(view.sizes[0].right, 446);
  EXPECT_EQ(view.sizes[0].bottom, 258);
  view.onSizeResult = kResultFalse;
  EXPECT_EQ(f->vtbl->resizeView(f, view.iface(), &r), kResultFalse);  // the view's refusal
  EXPECT_EQ(f->vtbl->resizeView(f, nullptr, &r), kInvalidArgument);
  EXPECT_EQ(f->vtbl->resizeView(f, view.iface(), nullptr), kInvalidArgument);
  // The accepted call and the one the view refused are recorded; the two with a null argument are
  // not.
  EXPECT_EQ(frame->resizes().size(), 2u);
  EXPECT_EQ(view.refs, 1u);

  auto refusing = PlugFrame::Create(Ref<RunLoop>(), {.resizeResult = kResultFalse});
  IPlugFrame* rf = refusing->iframe();
  EXPECT_EQ(rf->vtbl->resizeView(rf, view.iface(), &r), kResultFalse);
  EXPECT_EQ(view.sizes.size(), 2u);  // not called
  ASSERT_EQ(refusing->resizes().size(), 1u);
  EXPECT_EQ(refusing->resizes()[0].onSizeResult, kNotImplemented);
}

TEST(HostPlugFrame, ResizesItsWindowBeforeTheViewHearsOnSize) {
  FakeView view;
  std::vector<ViewRect> window;  // what the host's window was set to, before onSize
  bool allow = true;
  PlugFrame::Options options;
  options.resizeWindow = [&](const ViewRect& r) {
    // Both counts are compared before the push, so they are 0 and 0 on the first call. Had onSize
    // come first, they would be 1 and 0.
    EXPECT_TRUE(view.sizes.size() == window.size());  // onSize comes after
    window.push_back(r);
    return allow;
  };
  auto frame = PlugFrame::Create(RunLoop::Create(), options);
  IPlugFrame* f = frame->iframe();
  ViewRect r{0, 0, 446, 258};
  EXPECT_EQ(f->vtbl->resizeView(f, view.iface(), &r), kResultOk);
  ASSERT_EQ(window.size(), 1u);
  EXPECT_EQ(window[0].right, 446);
  EXPECT_EQ(view.sizes.size(), 1u);

  // The lambda captured allow by reference, so this change reaches the callback already stored in
  // the frame.
  allow = false;  // the window could not follow: the view is not told
  EXPECT_EQ(f->vtbl->resizeView(f, view.iface(), &r), kResultFalse);
  EXPECT_EQ(window.size(), 2u);
  EXPECT_EQ(view.sizes.size(), 1u);
}

}  // namespace
}  // namespace vexa::host
