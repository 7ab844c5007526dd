// An editor's parameter edits reach the instance and the host exactly as the
// host's own setParamNormalized plus the begin/perform/end protocol would.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/editor/editor.h"
#include "framework/editor/view.h"
#include "framework/plugin/component_impl.h"
#include "framework/plugin/registry.h"
#include "framework/testplugins/plugins.h"
#include "framework/vst3/errors.h"
#include "host/component_handler.h"

namespace vexa::plugin {
namespace {

using host::ComponentHandler;
using testplugins::ProgramsProcessor;
using testplugins::RecorderProcessor;
using Kind = ComponentHandler::Kind;

// One unregistered instance with its wrapper, as coreCreateInstance builds it.
struct Fixture {
  // The order matters: impl is read from c before the move leaves c null, and the component learns
  // its wrapper before the host's handler is set on it.
  explicit Fixture(std::unique_ptr<Processor> p) {
    auto c = newComponent(std::move(p));
    impl = c.get();
    EXPECT_TRUE(c->setupFactoryPrograms());
    wrapper = std::make_unique<componentWrapper>(std::move(c));
    impl->setWrapper(wrapper.get());
    wrapper->setComponentHandler(handler->ihandler());
  }
  // Lets go of the handler while both objects still exist; the members are destroyed only after
  // this body.
  ~Fixture() { wrapper->releaseComponentHandler(); }
  // The result works through the wrapper, so it must not be used after the fixture is gone.
  EditorParameters params() const { return componentEditorParameters(wrapper.get()); }

  // Declared before wrapper, so it is created first and destroyed last, and it is ready when the
  // constructor body passes it on.
  host::Ref<ComponentHandler> handler = ComponentHandler::Create();
  // Not owning: the wrapper holds the component once the constructor has moved it there.
  componentImpl* impl = nullptr;
  std::unique_ptr<componentWrapper> wrapper;
};

// Folds success into 0 so that one integer column can describe both outcomes; the failures
// expected here are negative.
int32_t codeOf(const Status& s) {
  return s ? 0 : vst3::ErrorCode(s.error());
}

// Finite values outside 0..1 are clamped, while NaN, both infinities and an unknown id are refused
// with -2 and change nothing.
TEST(EditorParameters, PerformEditClampsAppliesAndNotifies) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    uint32_t id;
    double value;
    int32_t code;   // 0 or the Error code
    double stored;  // A afterwards (starts at 0.5)
  } cases[] = {
      {RecorderProcessor::kA, 0.25, 0, 0.25},
      {RecorderProcessor::kA, 1.3, 0, 1.0},
      {RecorderProcessor::kA, -0.5, 0, 0.0},
      {RecorderProcessor::kA, nan, -2, 0.5},
      {RecorderProcessor::kA, inf, -2, 0.5},
      {RecorderProcessor::kA, -inf, -2, 0.5},
      {999, 0.25, -2, 0.5},
  };
  // A new instance for each case, so the recorded calls start empty and no value carries over from
  // the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " value " << c.value);
    Fixture f(std::make_unique<RecorderProcessor>());
    auto& rec = dynamic_cast<RecorderProcessor&>(f.impl->processor());
    // Written to the parameter itself and not through an edit, so the start value adds nothing to
    // the calls checked below.
    rec.Parameters()->Get(RecorderProcessor::kA)->SetNormalized(0.5);

    EXPECT_EQ(codeOf(f.params().PerformEdit(c.id, c.value)), c.code);
    // Reads A even when the edit named id 999, which shows that a refused id does not touch
    // another parameter.
    EXPECT_EQ(f.params().Normalized(RecorderProcessor::kA).Normalized, c.stored);
    if (c.code == 0) {
      // The host is told the clamped value, not the requested one: for 1.3 the only call is
      // PerformEdit with 1.0. The processor's record must hold the same number.
      EXPECT_EQ(f.handler->calls(),
                (std::vector<ComponentHandler::Call>{{Kind::PerformEdit, c.id, c.stored}}));
      EXPECT_EQ(rec.controller, (std::vector<std::pair<uint32_t, double>>{{c.id, c.stored}}));
    } else {
      // A refused edit must stop before both the host and the processor hear of it; otherwise they
      // would disagree with the stored 0.5.
      EXPECT_TRUE(f.handler->calls().empty());
      EXPECT_TRUE(rec.controller.empty());
    }
    EXPECT_TRUE(rec.CallsOf("IEditController.setParamNormalized").empty())
        << "an editor's edit is no host call";
  }
}

TEST(EditorParameters, BeginEndAndLookups) {
  Fixture f(std::make_unique<RecorderProcessor>());
  // Taken once and kept through the whole test, including after the handler is released, so it
  // must look the handler up at each edit.
  EditorParameters p = f.params();
  EXPECT_TRUE(p.BeginEdit(RecorderProcessor::kB));
  EXPECT_TRUE(p.EndEdit(RecorderProcessor::kB));
  EXPECT_EQ(codeOf(p.BeginEdit(7)), -2);
  EXPECT_EQ(codeOf(p.EndEdit(7)), -2);
  // Compares the whole list: exactly one begin and one end in that order, so the two refused edits
  // for id 7 reached no one.
  EXPECT_EQ(f.handler->calls(),
            (std::vector<ComponentHandler::Call>{{Kind::BeginEdit, RecorderProcessor::kB},
                                                 {Kind::EndEdit, RecorderProcessor::kB}}));

  auto b = p.Normalized(RecorderProcessor::kB);
  EXPECT_TRUE(b.Found);
  auto unknown = p.Normalized(7);
  EXPECT_FALSE(unknown.Found);
  // An unknown id reads as 0, which is also a legal value; only Found separates the two.
  EXPECT_EQ(unknown.Normalized, 0);

  // Without a component handler the edit still applies and nothing fails.
  f.wrapper->releaseComponentHandler();
  EXPECT_TRUE(p.BeginEdit(RecorderProcessor::kB));
  EXPECT_TRUE(p.PerformEdit(RecorderProcessor::kB, 0.75));
  EXPECT_TRUE(p.EndEdit(RecorderProcessor::kB));
  EXPECT_EQ(p.Normalized(RecorderProcessor::kB).Normalized, 0.75);
  // Still the two calls from the start of the test: the three edits after the release were applied
  // without reaching the old handler.
  EXPECT_EQ(f.handler->calls().size(), 2u);

  // Parameters of no instance find nothing.
  EditorParameters none;
  // A default-constructed object has no backend, so these calls end in the null checks of
  // EditorParameters itself.
  EXPECT_FALSE(none.Normalized(RecorderProcessor::kA).Found);
  EXPECT_EQ(codeOf(none.BeginEdit(RecorderProcessor::kA)), -2);
  EXPECT_EQ(codeOf(none.PerformEdit(RecorderProcessor::kA, 0.5)), -2);
}

TEST(EditorParameters, ProgramChangeSelectsTheProgram) {
  Fixture f(std::make_unique<ProgramsProcessor>());
  auto& proc = dynamic_cast<ProgramsProcessor&>(f.impl->processor());
  // Program 2 of 0..2.
  ASSERT_TRUE(f.params().PerformEdit(ProgramsProcessor::kProgram, 1.0));
  // Normalized 1.0 is the top of the range, index 2 of three programs. The vector has one element,
  // so the program must be applied once, not again when the host is notified.
  EXPECT_EQ(proc.applied, std::vector<int32_t>{2});
  EXPECT_EQ(
      f.handler->calls(),
      (std::vector<ComponentHandler::Call>{{Kind::PerformEdit, ProgramsProcessor::kProgram, 1.0}}));
}

TEST(EditorContext, MissingBindingsAreNotImplemented) {
  EditorContext ctx;
  EXPECT_EQ(codeOf(ctx.RequestResize({100, 100})), -1);
  // One millisecond and a callable tick are valid arguments, so the failure can only come from the
  // missing binding.
  auto timer = ctx.StartTimer(1000000, [] {});
  ASSERT_FALSE(timer);
  EXPECT_EQ(vst3::ErrorCode(timer.error()), -1);
  EXPECT_EQ(codeOf(ctx.MarkDirty()), -1);

  int resized = 0;
  // Once bound, the context forwards the size and the binding's own result; resized shows that the
  // call arrived with width 320.
  ctx.resize = [&](EditorSize s) -> Status {
    resized = s.Width;
    return {};
  };
  ctx.markDirty = [] { return Status(); };
  EXPECT_TRUE(ctx.RequestResize({320, 200}));
  EXPECT_EQ(resized, 320);
  EXPECT_TRUE(ctx.MarkDirty());
}

}  // namespace
}  // namespace vexa::plugin
