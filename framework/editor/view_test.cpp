// The editor view as a host drives it: the test module loaded with dlopen, the
// test editor configured through its parameters and made to act through its
// Command parameter, and its journal (the controller state) read back after
// each step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "framework/testplugins/editor.h"
#include "host/component_handler.h"
#include "host/instance.h"
#include "host/module.h"
#include "host/run_loop.h"
#include "host/stream.h"

namespace vexa::vst3 {
// Both operators sit in the namespace of ViewRect so that lookup by argument finds them from
// inside gtest's templates; in the anonymous namespace below, EXPECT_EQ on two rects would not see
// them.
bool operator==(const ViewRect& a, const ViewRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// Used by gtest to print the four edges when a comparison fails, and by SCOPED_TRACE in
// OnSizeAndGetSize to name the case.
std::ostream& operator<<(std::ostream& os, const ViewRect& r) {
  return os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}
}  // namespace vexa::vst3

namespace vexa::host {
namespace {

using namespace vst3;
using testing::ElementsAre;
using testing::HasSubstr;
using P = testplugins::EditorProcessor;
using Kind = ComponentHandler::Kind;

// Not a real window: a recognizable number passed through as the parent, which comes back in the
// journal as "attach X11EmbedWindowID 42".
void* const kParent = reinterpret_cast<void*>(uintptr_t{42});
const char* const kX11 = kPlatformTypeX11EmbedWindowID;

// The module is loaded once for the suite, while each test gets its own instance and handler, so
// parameters and open edits do not leak from one test to the next. Tests act through Set and
// Command, then compare what Take returns with the exact lines expected, in order.
class EditorView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto m = Module::Load(VEXA_TEST_BUNDLE);
    ASSERT_TRUE(m) << m.error().Text();
    module_ = *m;
  }
  static void TearDownTestSuite() { module_.reset(); }

  void SetUp() override { in_ = Make("Vexa Test Editor"); }

  std::unique_ptr<Instance> Make(const std::string& name) {
    auto cls = module_->FindClass(name);
    EXPECT_TRUE(cls);
    auto in = module_->CreateInstance(*cls);
    EXPECT_TRUE(in);
    EXPECT_TRUE((*in)->Initialize());
    // Every instance made here reports to the same handler_, a second one such as the gain plug-in
    // included.
    EXPECT_TRUE((*in)->SetComponentHandler(handler_->ihandler()));
    return std::move(*in);
  }

  IEditController* ctl() const { return in_->controller(); }

  // Sets a parameter of the test editor by its plain value.
  void Set(ParamID id, double plain) {
    // SetNormalized wants the normalized value, so the controller's own conversion is used and the
    // tests can write widths, enum values and microseconds as they are.
    double n = ctl()->vtbl->plainParamToNormalized(ctl(), id, plain);
    ASSERT_TRUE(in_->SetNormalized(id, n));
  }
  // Each write acts, even when the value is the one already set: two kStartTimer commands in a row
  // start two timers.
  void Command(P::EditorCommand c) { Set(P::kCommand, c); }

  // The journal lines since the last Take.
  std::vector<std::string> Take() {
    auto out = MemoryStream::Create();
    EXPECT_EQ(ctl()->vtbl->getState(ctl(), out->ibstream()), kResultOk);
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t b : out->bytes()) {
      // A line counts only once its newline is seen; bytes after the last newline would be
      // dropped.
      if (b == '\n') {
        lines.push_back(std::move(line));
        // A moved-from string has an unspecified value, so it is cleared before the next line is
        // built.
        line.clear();
      } else {
        line += static_cast<char>(b);
      }
    }
    // Loading an empty state clears the journal, which is what makes the next Take begin here. The
    // parameters survive it: RequestResize sets 500 x 400 once and the value still holds for
    // commands after a Take.
    auto empty = MemoryStream::Create();
    EXPECT_EQ(ctl()->vtbl->setState(ctl(), empty->ibstream()), kResultOk);
    return lines;
  }

  IPtr<IPlugView> View() {
    auto v = in_->CreateView();
    EXPECT_TRUE(v) << v.error().Text();
    // Drops the creation lines, so a test that uses View sees only what its own calls add. Tests
    // about creation itself call CreateView directly.
    Take();
    return v ? std::move(*v) : IPtr<IPlugView>();
  }

  static ViewRect Size(IPlugView* v) {
    // Starts from edges no test expects, so a getSize that answers kResultOk without writing the
    // rect fails the comparison.
    ViewRect r{-1, -1, -1, -1};
    EXPECT_EQ(v->vtbl->getSize(v, &r), kResultOk);
    return r;
  }

  // addRef then release: the current count.
  template <typename I>
  static uint32_t Count(I* object) {
    // release returns the count after its own decrement, so the pair goes for example from 1 to 2
    // and back, and returns 1. The caller must hold a reference, or the release would destroy the
    // object.
    object->vtbl->addRef(object);
    return object->vtbl->release(object);
  }

  static std::shared_ptr<Module> module_;
  // Declared before in_, so it is destroyed after it: the instance can still let go of its handler
  // while the fixture's reference is alive.
  Ref<ComponentHandler> handler_ = ComponentHandler::Create();
  std::unique_ptr<Instance> in_;
};
std::shared_ptr<Module> EditorView::module_;

TEST_F(EditorView, CreateViewOnlyForTheEditorName) {
  // The cast is needed because a braced list in a range-for must deduce one element type, and a
  // bare nullptr has a type of its own. "Editor" and "editor " check that the match is exact in
  // case and length.
  for (const char* name : {static_cast<const char*>(nullptr), "", "Editor", "editor ", "view"}) {
    EXPECT_EQ(ctl()->vtbl->createView(ctl(), name), nullptr) << (name ? name : "null");
  }
  EXPECT_THAT(Take(), ElementsAre()) << "other names never reach the plug-in";

  auto view = in_->CreateView("editor");
  ASSERT_TRUE(view);
  EXPECT_THAT(Take(), ElementsAre("IEditController.createView", "create"));
  EXPECT_EQ(Size(view->get()), (ViewRect{0, 0, 400, 300}));

  auto gain = Make("Vexa Test Gain");
  EXPECT_FALSE(gain->CreateView("editor")) << "no editor provider";
}

TEST_F(EditorView, CreateViewRefusesNoEditorAndEmptySizes) {
  // The journal tells the two refusals apart. With kNoEditor nothing was made, so nothing is
  // destroyed; with an empty size such as 0 x 300 the editor already exists when its size is found
  // unusable, and it must be destroyed before the call fails.
  struct Case {
    int kind, width, height;
    std::vector<std::string> journal;
  } cases[] = {
      {P::kNoEditor, 400, 300, {"IEditController.createView", "create"}},
      {P::kFull, 0, 300, {"IEditController.createView", "create", "destroy"}},
      {P::kFull, 300, 0, {"IEditController.createView", "create", "destroy"}},
      {P::kPlain, 0, 0, {"IEditController.createView", "create", "destroy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.width << "x" << c.height);
    Set(P::kKind, c.kind);
    Set(P::kWidth, c.width);
    Set(P::kHeight, c.height);
    EXPECT_FALSE(in_->CreateView());
    EXPECT_EQ(Take(), c.journal);
  }
  // 1 x 1 is the smallest size that is not empty, so it marks the boundary of the refusals above.
  Set(P::kWidth, 1);
  Set(P::kHeight, 1);
  auto view = in_->CreateView();
  ASSERT_TRUE(view);
  EXPECT_EQ(Size(view->get()), (ViewRect{0, 0, 1, 1}));
}

TEST_F(EditorView, PlatformsAndAttachmentStates) {
  auto view = View();
  IPlugView* v = view.get();
  EXPECT_EQ(v->vtbl->isPlatformTypeSupported(v, kX11), kResultOk);
  EXPECT_EQ(v->vtbl->isPlatformTypeSupported(v, "HWND"), kResultFalse);
  EXPECT_EQ(v->vtbl->isPlatformTypeSupported(v, nullptr), kResultFalse);

  EXPECT_EQ(v->vtbl->removed(v), kResultFalse) << "never attached";
  EXPECT_EQ(v->vtbl->attached(v, nullptr, kX11), kInvalidArgument);
  EXPECT_EQ(v->vtbl->attached(v, kParent, nullptr), kInvalidArgument);
  EXPECT_EQ(v->vtbl->attached(v, kParent, "HWND"), kResultFalse);
  // Four calls leave two lines: the null parent and the null type are turned away before the entry
  // is journaled, while "HWND" is journaled and then refused. There is no "attach" or "remove"
  // line, so the editor itself was not called.
  EXPECT_THAT(Take(), ElementsAre("IPlugView.removed", "IPlugView.attached"));

  EXPECT_EQ(v->vtbl->attached(v, kParent, kX11), kResultOk);
  EXPECT_EQ(v->vtbl->attached(v, kParent, kX11), kResultFalse) << "already attached";
  EXPECT_EQ(v->vtbl->removed(v), kResultOk);
  EXPECT_EQ(v->vtbl->removed(v), kResultFalse) << "already removed";
  // Lines with the "IPlugView." prefix are the host's calls, the others the editor's. The second
  // attached and the second removed reach the view but not the editor.
  EXPECT_THAT(Take(),
              ElementsAre("IPlugView.attached", "attach X11EmbedWindowID 42", "IPlugView.attached",
                          "IPlugView.removed", "remove", "IPlugView.removed"));

  EXPECT_EQ(v->vtbl->attached(v, kParent, kX11), kResultOk) << "a removed view attaches again";
  EXPECT_EQ(v->vtbl->removed(v), kResultOk);
}

TEST_F(EditorView, FailedAttachStopsTheTimersItStarted) {
  auto loop = RunLoop::Create();
  auto frame = PlugFrame::Create(loop);
  // Makes the editor start a timer from within its attach, which then fails because of
  // kFailAttach, so there is something to clean up.
  Set(P::kAttachCommand, P::kStartTimer);
  Set(P::kFailAttach, 1);
  auto view = View();
  IPlugView* v = view.get();
  ASSERT_EQ(v->vtbl->setFrame(v, frame->iframe()), kResultOk);

  EXPECT_EQ(v->vtbl->attached(v, kParent, kX11), kResultFalse);
  // No "remove" follows: an editor whose attach failed is not asked to remove itself, and only its
  // timers are taken back.
  EXPECT_THAT(Take(),
              ElementsAre("IPlugView.attached", "attach X11EmbedWindowID 42", "start timer: ok"));
  EXPECT_TRUE(loop->timers().empty());
  EXPECT_EQ(loop->unregisterTimerCalls(), 1);
  EXPECT_EQ(v->vtbl->removed(v), kResultFalse) << "still detached";

  Set(P::kFailAttach, 0);
  EXPECT_EQ(v->vtbl->attached(v, kParent, kX11), kResultOk);
  EXPECT_EQ(loop->timers().size(), 1u);
  EXPECT_EQ(v->vtbl->removed(v), kResultOk);
  EXPECT_TRUE(loop->timers().empty()) << "removed stops the timers";
}

TEST_F(EditorView, StartTimer) {
  // Each case varies one condition for a timer: a frame, a run loop behind it, an attached view
  // and a non-zero interval. Microseconds become whole milliseconds rounded up, so 16700 gives 17
  // and 1 gives 1. Zero is refused as an argument instead of being rounded.
  enum Frame { kLoop, kNoLoop, kNoFrame };
  enum State { kAttached, kDetached, kRemoved };
  struct Case {
    const char* name;
    Frame frame;
    State state;
    int intervalUs;
    const char* answer;
    uint64_t registeredMs;  // 0: none
  } cases[] = {
      {"20 ms", kLoop, kAttached, 20000, "ok", 20},
      {"16.7 ms rounds up", kLoop, kAttached, 16700, "ok", 17},
      {"1 us is 1 ms", kLoop, kAttached, 1, "ok", 1},
      {"zero interval", kLoop, kAttached, 0, "invalid argument", 0},
      {"frame without run loop", kNoLoop, kAttached, 20000, "not implemented", 0},
      {"no frame", kNoFrame, kAttached, 20000, "not implemented", 0},
      {"never attached", kLoop, kDetached, 20000, "not implemented", 0},
      {"after removed", kLoop, kRemoved, 20000, "not implemented", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // loop and frame are declared before view, so the view goes first at the end of each round and
    // can still unregister its timer with a live run loop.
    auto loop = RunLoop::Create();
    auto frame = PlugFrame::Create(c.frame == kLoop ? loop : Ref<RunLoop>());
    auto view = View();
    IPlugView* v = view.get();
    if (c.frame != kNoFrame) v->vtbl->setFrame(v, frame->iframe());
    if (c.state != kDetached) {
      ASSERT_EQ(v->vtbl->attached(v, kParent, kX11), kResultOk);
    }
    // Attaches first and then removes, unlike kDetached, which has never been attached; both must
    // refuse the timer.
    if (c.state == kRemoved) {
      ASSERT_EQ(v->vtbl->removed(v), kResultOk);
    }
    Take();

    Set(P::kInterval, c.intervalUs);
    Command(P::kStartTimer);
    EXPECT_THAT(Take(), ElementsAre(std::string("start timer: ") + c.answer));
    if (c.registeredMs == 0) {
      EXPECT_TRUE(loop->timers().empty());
    } else {
      ASSERT_EQ(loop->timers().size(), 1u);
      EXPECT_EQ(loop->timers()[0].milliseconds, c.registeredMs);
    }
  }
}

TEST_F(EditorView, TicksAndStops) {
  auto loop = RunLoop::Create();
  auto frame = PlugFrame::Create(loop);
  auto view = View();
  IPlugView* v = view.get();
  v->vtbl->setFrame(v, frame->iframe());
  ASSERT_EQ(v->vtbl->attached(v, kParent, kX11), kResultOk);
  Take();
  Command(P::kStartTimer);
  Command(P::kStartTimer);
  // FireTimers returns how many handlers it ticked; the journal numbers the ticks by the order in
  // which the timers were started, from 0.
  EXPECT_EQ(loop->FireTimers(), 2);
  EXPECT_THAT(Take(), ElementsAre("start timer: ok", "start timer: ok", "tick 0", "tick 1"));

  // A host that still holds the timer may tick it late; the tick is ignored.
  ITimerHandler* late = loop->timers()[1].handler;
  EXPECT_EQ(Query<ITimerHandler>(late, IID_FUnknown).get(), late);
  EXPECT_FALSE((Query<ITimerHandler>(late, IID_IPlugView)));
  // Stands for the host's own reference. Stopping the timer drops the others, so without this one
  // the handler would be gone before the late tick.
  late->vtbl->addRef(late);
  Command(P::kStopTimer);
  Command(P::kStopTimer);
  // Stop works on the timer started last, so timer 1 goes and timer 0 keeps ticking. The second
  // command is journaled but unregisters nothing.
  EXPECT_EQ(loop->unregisterTimerCalls(), 1) << "the second stop does nothing";
  ASSERT_EQ(loop->timers().size(), 1u);
  EXPECT_EQ(Count(late), 1u) << "only the host's reference is left";
  // Must add no "tick 1" to the journal, which the Take below confirms. The release after it gives
  // up the last reference, so late must not be used again.
  late->vtbl->onTimer(late);
  late->vtbl->release(late);
  EXPECT_EQ(loop->FireTimers(), 1);
  EXPECT_THAT(Take(), ElementsAre("stop timer", "stop timer", "tick 0"));

  // A tick that stops its own timer: unregisterTimer from inside onTimer.
  Set(P::kStopInTick, 1);
  EXPECT_EQ(loop->FireTimers(), 1);
  EXPECT_TRUE(loop->timers().empty());
  EXPECT_EQ(loop->FireTimers(), 0);
  EXPECT_THAT(Take(), ElementsAre("tick 0"));
  EXPECT_EQ(v->vtbl->removed(v), kResultOk);
}

TEST_F(EditorView, RequestResize) {
  auto view = View();
  IPlugView* v = view.get();
  Set(P::kWidth, 500);
  Set(P::kHeight, 400);
  Command(P::kRequestResize);
  // The 1 is kResultFalse, the same answer the refusing frame gives further down.
  EXPECT_THAT(Take(), ElementsAre("request resize: host resizeView returned 1")) << "no frame yet";

  // The harness frame answers with onSize from inside resizeView, as hosts do.
  auto frame = PlugFrame::Create(RunLoop::Create());
  v->vtbl->setFrame(v, frame->iframe());
  Command(P::kRequestResize);
  // "resize" comes before "request resize: ok" because onSize runs nested inside the editor's
  // request, which gets its answer only when resizeView returns.
  EXPECT_THAT(Take(), ElementsAre("resize 500x400", "request resize: ok"));
  EXPECT_EQ(Size(v), (ViewRect{0, 0, 500, 400}));
  ASSERT_EQ(frame->resizes().size(), 1u);
  EXPECT_EQ(frame->resizes()[0].rect, (ViewRect{0, 0, 500, 400}));

  // The editor refuses the size the host confirms: the host's answer is the error.
  Set(P::kWidth, 3500);
  Command(P::kRequestResize);
  EXPECT_THAT(Take(), ElementsAre("resize 3500x400", "request resize: host resizeView returned 1"));
  EXPECT_EQ(Size(v), (ViewRect{0, 0, 500, 400}));

  Set(P::kWidth, 0);
  Command(P::kRequestResize);
  EXPECT_THAT(Take(), ElementsAre("request resize: invalid argument"));
  // The two are 500 x 400 and 3500 x 400; the request for 0 x 400 was stopped in the view.
  EXPECT_EQ(frame->resizes().size(), 2u) << "an empty size never reaches the host";

  auto refusing = PlugFrame::Create(RunLoop::Create(), {.resizeResult = kResultFalse});
  v->vtbl->setFrame(v, refusing->iframe());
  Set(P::kWidth, 600);
  Command(P::kRequestResize);
  EXPECT_THAT(Take(), ElementsAre("request resize: host resizeView returned 1"));
  EXPECT_EQ(Size(v), (ViewRect{0, 0, 500, 400})) << "only onSize changes the size";
}

// A frame that, asked to resize, drops the host's reference to the view, as a
// host that closes the editor in answer would.
struct DroppingFrame {
  // Must stay the first member: iframe() passes the struct's own address as the interface pointer,
  // and a caller reads the function table from the first word there.
  const IPlugFrameVtbl* vtbl = &kVtbl;
  IPlugView* held = nullptr;  // the host's only reference
  // The one is the test's own, for an object on the stack. release only counts and deletes
  // nothing, so a test can check that the view gave its reference back by finding 1 again.
  uint32_t refs = 1;

  IPlugFrame* iframe() { return reinterpret_cast<IPlugFrame*>(this); }
  static DroppingFrame* self(IPlugFrame* f) { return reinterpret_cast<DroppingFrame*>(f); }
  static tresult query(IPlugFrame*, const char*, void** obj) {
    *obj = nullptr;
    return kNoInterface;
  }
  static uint32_t addRef(IPlugFrame* f) { return ++self(f)->refs; }
  static uint32_t release(IPlugFrame* f) { return --self(f)->refs; }
  static tresult resizeView(IPlugFrame* f, IPlugView*, ViewRect*) {
    // held is cleared before the release, so the reference is given up once even if the release
    // leads back here or the editor asks again.
    if (IPlugView* v = std::exchange(self(f)->held, nullptr)) v->vtbl->release(v);
    return kResultOk;
  }
  // Filled by position, so the order must be that of the fields of IPlugFrameVtbl.
  static constexpr IPlugFrameVtbl kVtbl{query, addRef, release, resizeView};
};

TEST_F(EditorView, HostReleasesTheViewWhileTheEditorAsksForASize) {
  DroppingFrame frame;
  // A new view whose only host reference is the frame's.
  auto hostView = [&] {
    IPtr<IPlugView> view = View();
    IPlugView* v = view.get();
    v->vtbl->setFrame(v, frame.iframe());
    // The reference for the frame has to be taken before the lambda ends, because the local view
    // drops its own on return. The pointer returned is then kept alive by frame.held alone.
    v->vtbl->addRef(v);
    frame.held = v;
    return v;
  };

  // From a key the editor handles.
  IPlugView* v = hostView();
  ASSERT_EQ(v->vtbl->attached(v, kParent, kX11), kResultOk);
  Take();
  // The editor treats key codes from 100 up as commands: kRequestResize is 1, so the code is 101,
  // and u'x' is 120. The call drops the last reference, so v is dangling once it returns.
  EXPECT_EQ(v->vtbl->onKeyDown(v, u'x', 100 + P::kRequestResize, 0), kResultOk);
  // The view is removed at once, inside the host's release, but "destroy" waits until the editor
  // has returned from its key handler; destroying it earlier would free the object whose code is
  // still running.
  EXPECT_THAT(Take(), ElementsAre("key 120 101 0 down", "IPlugView.removed", "remove",
                                  "request resize: ok", "destroy"));
  EXPECT_EQ(frame.held, nullptr);

  // From inside Attach: the editor is removed again once it has attached.
  Set(P::kAttachCommand, P::kRequestResize);
  v = hostView();
  EXPECT_EQ(v->vtbl->attached(v, kParent, kX11), kResultOk);
  // Here "remove" also waits, because the editor is still inside its attach when the release
  // arrives. The request finishes first, then remove and destroy run, and attached still answers
  // kResultOk.
  EXPECT_THAT(Take(), ElementsAre("IPlugView.attached", "attach X11EmbedWindowID 42",
                                  "IPlugView.removed", "request resize: ok", "remove", "destroy"));
  EXPECT_EQ(frame.refs, 1u);
}

TEST_F(EditorView, OnSizeAndGetSize) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // Accepted rects come back from getSize with their origin, as in the first row: 500 x 400 at 10,
  // 20. After a refusal the size must still be the initial one, which is why each case uses a new
  // view. From kMin to kMax the width would be 2^32 - 1, more than an int32_t holds.
  struct Case {
    ViewRect rect;
    tresult result;
    ViewRect after;
  } cases[] = {
      {{10, 20, 510, 420}, kResultOk, {10, 20, 510, 420}},
      {{100, 0, 50, 300}, kInvalidArgument, {0, 0, 400, 300}},     // right < left
      {{0, 0, 0, 300}, kInvalidArgument, {0, 0, 400, 300}},        // empty
      {{0, 300, 400, 0}, kInvalidArgument, {0, 0, 400, 300}},      // bottom < top
      {{kMin, 0, kMax, 300}, kInvalidArgument, {0, 0, 400, 300}},  // width does not fit
      {{0, 0, 3500, 300}, kResultFalse, {0, 0, 400, 300}},         // the editor refuses it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect);
    auto view = View();
    IPlugView* v = view.get();
    ViewRect r = c.rect;
    EXPECT_EQ(v->vtbl->onSize(v, &r), c.result);
    EXPECT_EQ(Size(v), c.after);
  }
  auto view = View();
  EXPECT_EQ(view->vtbl->onSize(view.get(), nullptr), kInvalidArgument);
  EXPECT_EQ(view->vtbl->getSize(view.get(), nullptr), kInvalidArgument);
}

TEST_F(EditorView, SizeConstraints) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  auto full = View();
  IPlugView* v = full.get();
  EXPECT_EQ(v->vtbl->canResize(v), kResultOk);
  // 338 - 5 is 333 and 82 - 5 is 77. The constraint changes only the right and bottom edges, so
  // 330 x 100 gives 5 + 330 = 335 and 5 + 100 = 105.
  ViewRect r{5, 5, 338, 82};
  EXPECT_EQ(v->vtbl->checkSizeConstraint(v, &r), kResultOk);
  EXPECT_EQ(r, (ViewRect{5, 5, 335, 105})) << "333 x 77 becomes 330 x 100";
  // 50 wide, to be raised to 200: the right edge would be kMax - 100 + 200, past the int32_t
  // range. The call must fail and leave the rect as it was, not wrap around.
  ViewRect edge{kMax - 100, 0, kMax - 50, 10};
  ViewRect before = edge;
  EXPECT_EQ(v->vtbl->checkSizeConstraint(v, &edge), kResultFalse) << "200 wide does not fit";
  EXPECT_EQ(edge, before);
  EXPECT_EQ(v->vtbl->checkSizeConstraint(v, nullptr), kInvalidArgument);

  Set(P::kKind, P::kPlain);
  auto plain = View();
  v = plain.get();
  EXPECT_EQ(v->vtbl->canResize(v), kResultFalse);
  r = {0, 0, 333, 77};
  EXPECT_EQ(v->vtbl->checkSizeConstraint(v, &r), kResultFalse);
  EXPECT_EQ(r, (ViewRect{0, 0, 333, 77}));
}

TEST_F(EditorView, ContentScale) {
  auto full = View();
  void* obj = nullptr;
  ASSERT_EQ(full->vtbl->queryInterface(full.get(), IID_IPlugViewContentScaleSupport.data(), &obj),
            kResultOk);
  // queryInterface has already added a reference for the caller; Adopt takes that one over without
  // adding another, hence the count of 2 below.
  auto scale =
      IPtr<IPlugViewContentScaleSupport>::Adopt(static_cast<IPlugViewContentScaleSupport*>(obj));
  EXPECT_EQ(Count(full.get()), 2u) << "one object, one count";
  auto back = Query<IPlugView>(scale.get(), IID_IPlugView);
  EXPECT_EQ(back.get(), full.get());

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // NaN needs its own case because every ordered comparison with it is false, so a plain "<= 0"
  // test would let it through. None of the four reaches the editor: the journal below holds only
  // the scales 2 and 8, the second refused by the editor itself.
  for (float bad : {0.0f, -1.0f, nan, inf}) {
    EXPECT_EQ(scale->vtbl->setContentScaleFactor(scale.get(), bad), kInvalidArgument) << bad;
  }
  EXPECT_EQ(scale->vtbl->setContentScaleFactor(scale.get(), 2.0f), kResultOk)
      << "accepted before attached";
  EXPECT_EQ(scale->vtbl->setContentScaleFactor(scale.get(), 8.0f), kResultFalse);
  EXPECT_THAT(Take(), ElementsAre("scale 2", "scale 8"));

  Set(P::kKind, P::kPlain);
  auto plain = View();
  // A non-null start value shows that a failed query really clears the pointer.
  obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(plain->vtbl->queryInterface(plain.get(), IID_IPlugViewContentScaleSupport.data(), &obj),
            kNoInterface);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(plain->vtbl->queryInterface(plain.get(), IID_IPlugView.data(), nullptr),
            kInvalidArgument);
  // The failed queries must not leave a reference behind.
  EXPECT_EQ(Count(plain.get()), 1u);
}

TEST_F(EditorView, InputOnlyWhileAttached) {
  auto view = View();
  IPlugView* v = view.get();
  auto all = [&] {
    // The elements of a braced list are evaluated from left to right, so the journal order below
    // can be relied on.
    return std::vector<tresult>{v->vtbl->onKeyDown(v, u'a', 13, 2), v->vtbl->onKeyUp(v, 0, 7, 0),
                                v->vtbl->onWheel(v, 1.5f), v->vtbl->onWheel(v, 0),
                                v->vtbl->onFocus(v, 1)};
  };
  const std::vector<tresult> refused(5, kResultFalse);
  EXPECT_EQ(all(), refused) << "before attached";

  ASSERT_EQ(v->vtbl->attached(v, kParent, kX11), kResultOk);
  Take();
  // kResultFalse here is the editor's own answer to input it does not use, such as a wheel move of
  // 0. The journal shows that all five calls reached it, unlike the same result from a detached
  // view, which leaves no lines.
  EXPECT_EQ(all(),
            (std::vector<tresult>{kResultOk, kResultFalse, kResultOk, kResultFalse, kResultOk}));
  EXPECT_THAT(Take(), ElementsAre("key 97 13 2 down", "key 0 7 0 up", "wheel 1.5", "wheel 0",
                                  "focus true"));

  ASSERT_EQ(v->vtbl->removed(v), kResultOk);
  Take();
  EXPECT_EQ(all(), refused) << "after removed";
  EXPECT_THAT(Take(), ElementsAre());

  Set(P::kKind, P::kPlain);
  auto plain = View();
  v = plain.get();
  // Attached on purpose, so that the refusals can only come from the kind of editor.
  ASSERT_EQ(v->vtbl->attached(v, kParent, kX11), kResultOk);
  EXPECT_EQ(all(), refused) << "an editor without input";
}

TEST_F(EditorView, ParameterEditsAndDirty) {
  auto view = View();
  Set(P::kEditValue, 1.3);
  Command(P::kBeginEdit);
  Command(P::kPerformEdit);
  Command(P::kEndEdit);
  EXPECT_THAT(Take(), ElementsAre("begin edit: ok", "perform edit: ok", "end edit: ok"));
  // The edit asks for 1.3, above the normalized range; the parameter and the host must both end up
  // with 1.0.
  EXPECT_EQ(in_->Normalized(P::kTarget), 1.0);
  EXPECT_EQ(handler_->calls(),
            (std::vector<ComponentHandler::Call>{{Kind::BeginEdit, P::kTarget},
                                                 {Kind::PerformEdit, P::kTarget, 1.0},
                                                 {Kind::EndEdit, P::kTarget}}));

  handler_->ClearCalls();
  // No parameter has this ID: the editor gets an error and the host hears nothing, not even a
  // begin without an end.
  Set(P::kEditID, 999);
  Command(P::kBeginEdit);
  Command(P::kPerformEdit);
  EXPECT_THAT(Take(),
              ElementsAre("begin edit: invalid argument", "perform edit: invalid argument"));
  EXPECT_TRUE(handler_->calls().empty());

  Command(P::kMarkDirty);
  EXPECT_THAT(Take(), ElementsAre("mark dirty: ok"));
  EXPECT_EQ(handler_->calls().back().kind, Kind::SetDirty);

  // A handler without the second handler interface, which is where VST3 puts setDirty, so the
  // editor must be told that marking dirty is not available.
  auto plainHandler = ComponentHandler::Create({.handler2 = false});
  ASSERT_TRUE(in_->SetComponentHandler(plainHandler->ihandler()));
  Command(P::kMarkDirty);
  EXPECT_THAT(Take(), ElementsAre("mark dirty: not implemented"));
}

TEST_F(EditorView, ReleaseTearsDownWhateverTheState) {
  auto loop = RunLoop::Create();
  auto frame = PlugFrame::Create(loop);
  // Taken as a baseline because the instance holds references of its own; only the difference a
  // view makes is checked.
  const uint32_t owner = Count(ctl());

  // Released while attached, with a timer running: removed on the way out.
  auto view = View();
  IPlugView* v = view.get();
  EXPECT_EQ(Count(ctl()), owner + 1) << "the view holds the instance";
  v->vtbl->setFrame(v, frame->iframe());
  v->vtbl->setFrame(v, frame->iframe());
  EXPECT_EQ(frame->RefCount(), 2u) << "the same frame again takes no second reference";
  ASSERT_EQ(v->vtbl->attached(v, kParent, kX11), kResultOk);
  Command(P::kStartTimer);
  Take();
  view.Reset();
  EXPECT_THAT(Take(), ElementsAre("IPlugView.removed", "remove", "destroy"));
  EXPECT_TRUE(loop->timers().empty());
  EXPECT_EQ(frame->RefCount(), 1u);
  EXPECT_EQ(loop->RefCount(), 2u) << "the frame's and ours";
  EXPECT_EQ(Count(ctl()), owner);

  // Removed, then released.
  view = View();
  v = view.get();
  ASSERT_EQ(v->vtbl->attached(v, kParent, kX11), kResultOk);
  ASSERT_EQ(v->vtbl->removed(v), kResultOk);
  Take();
  view.Reset();
  // The release goes through removed even for a detached view, so its line appears, but the
  // editor's "remove" does not run a second time.
  EXPECT_THAT(Take(), ElementsAre("IPlugView.removed", "destroy"));

  // The host lets go of the instance first: the view keeps it until its release,
  // also when the host drops the view while the editor is still in a call.
  view = View();
  in_.reset();
  // The journal cannot be read here, as the controller was reached through in_; the check is that
  // the release runs to its end.
  view.Reset();

  in_ = Make("Vexa Test Editor");
  DroppingFrame dropping;
  view = View();
  v = view.get();
  v->vtbl->setFrame(v, dropping.iframe());
  ASSERT_EQ(v->vtbl->attached(v, kParent, kX11), kResultOk);
  v->vtbl->addRef(v);
  dropping.held = v;
  view.Reset();
  // From here the instance lives only through the view, and the view only through dropping.held.
  // The key below releases both while the editor's handler is still running, and the call must
  // still return its result.
  in_.reset();
  EXPECT_EQ(v->vtbl->onKeyDown(v, u'x', 100 + P::kRequestResize, 0), kResultOk);
  EXPECT_EQ(dropping.held, nullptr);
  EXPECT_EQ(dropping.refs, 1u);
}

TEST_F(EditorView, FaultsInTheEditorAreCaught) {
  struct Case {
    P::EditorFault fault;
    const char* entry;
  } cases[] = {
      {P::kFaultCreate, "coreEditControllerCreateView"},
      {P::kFaultAttach, "corePlugViewAttach"},
      {P::kFaultRemove, "corePlugViewRemove"},
      {P::kFaultResize, "corePlugViewResize"},
      {P::kFaultKey, "corePlugViewKey"},
      {P::kFaultTick, "corePlugViewTimerTick"},
      {P::kFaultScale, "corePlugViewScale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto loop = RunLoop::Create();
    auto frame = PlugFrame::Create(loop);
    auto view = View();
    IPlugView* v = view.get();
    v->vtbl->setFrame(v, frame->iframe());
    ASSERT_EQ(v->vtbl->attached(v, kParent, kX11), kResultOk);
    // Gives kFaultTick something to tick, and lets the remove case show that its timers are
    // stopped.
    Command(P::kStartTimer);
    if (c.fault == P::kFaultAttach) {
      ASSERT_EQ(v->vtbl->removed(v), kResultOk);
      Set(P::kAttachCommand, P::kStartTimer);  // the faulting attach starts a timer first
    }

    // Set only after the setup, so that the fault hits the one call under test and not the create
    // or attach above.
    Set(P::kFault, c.fault);
    testing::internal::CaptureStderr();
    switch (c.fault) {
      case P::kFaultCreate:
        // The fault hits a second view; v stays attached, which the last removed below relies on.
        EXPECT_FALSE(in_->CreateView());
        break;
      case P::kFaultAttach:
        EXPECT_EQ(v->vtbl->attached(v, kParent, kX11), kResultFalse);
        break;
      case P::kFaultRemove:
        EXPECT_EQ(v->vtbl->removed(v), kResultFalse);
        break;
      case P::kFaultResize: {
        ViewRect r{0, 0, 640, 480};
        EXPECT_EQ(v->vtbl->onSize(v, &r), kResultFalse);
        EXPECT_EQ(Size(v), (ViewRect{0, 0, 400, 300}));
        break;
      }
      case P::kFaultKey:
        EXPECT_EQ(v->vtbl->onKeyDown(v, u'a', 0, 0), kResultFalse);
        break;
      case P::kFaultTick:
        // The handler counts as ticked: the fault is caught inside onTimer and does not reach the
        // run loop.
        EXPECT_EQ(loop->FireTimers(), 1);
        break;
      case P::kFaultScale: {
        auto scale = Query<IPlugViewContentScaleSupport>(v, IID_IPlugViewContentScaleSupport);
        EXPECT_EQ(scale->vtbl->setContentScaleFactor(scale.get(), 2.0f), kResultFalse);
        break;
      }
      default:
        break;
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr(std::string("vexa: panic in ") + c.entry + ": test editor fault\n"));

    // Nothing is left half done: a faulting attach or remove leaves the view
    // detached with its timers stopped, and it attaches again.
    Set(P::kFault, P::kNoFault);
    Set(P::kAttachCommand, P::kNothing);
    if (c.fault == P::kFaultAttach || c.fault == P::kFaultRemove) {
      EXPECT_TRUE(loop->timers().empty());
      EXPECT_EQ(v->vtbl->attached(v, kParent, kX11), kResultOk);
    }
    // Holds for every case: the faulting attach and remove were followed by a new attach, and the
    // other faults left the view attached.
    EXPECT_EQ(v->vtbl->removed(v), kResultOk);
  }
}

}  // namespace
}  // namespace vexa::host
