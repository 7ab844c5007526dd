// The interface layer driven in-process, where the test can also look at the
// core: teardown happens exactly once, and a released handle is gone for good.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/bridge/bridge.h"
#include "framework/plugin/component_impl.h"
#include "framework/plugin/core.h"
#include "framework/plugin/info.h"
#include "framework/testplugins/plugins.h"
#include "host/component_handler.h"
#include "host/stream.h"

namespace vexa::bridge {
namespace {

using namespace vst3;

class Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The registered classes outlive the suite, so registration is skipped when the process
    // already has them.
    if (!plugin::factoryClasses()) {
      ASSERT_TRUE((plugin::Product{"Test", {}, testplugins::AllPlugins()}.Register()));
    }
  }
  void SetUp() override {
    factory_ = vexaGetPluginFactory();
    ASSERT_NE(factory_, nullptr);
  }
  void TearDown() override { factory_->vtbl->release(factory_); }

  // Drops the result code, so a caller checks the pointer for null. A non-null result carries one
  // reference that the test must release.
  IComponent* create(const char* id) {
    plugin::ClassID cid = plugin::generateDeterministicUID(id);
    void* obj = nullptr;
    factory_->vtbl->createInstance(factory_, reinterpret_cast<const char*>(cid.data()),
                                   IID_IComponent.data(), &obj);
    return static_cast<IComponent*>(obj);
  }
  // The cast works because the IComponent table pointer is the first member of componentObject, so
  // both have the same address.
  static plugin::InstanceHandle handleOf(IComponent* c) {
    return reinterpret_cast<componentObject*>(c)->handle;
  }

  IPluginFactory* factory_ = nullptr;
};

TEST_F(Bridge, LastReleaseThroughAnyFaceTearsDownOnce) {
  IComponent* c = create("org.tevlinproject.vexa-test.recorder");
  ASSERT_NE(c, nullptr);
  plugin::InstanceHandle h = handleOf(c);
  auto* impl = static_cast<plugin::componentImpl*>(plugin::getComponent(h));
  ASSERT_NE(impl, nullptr);
  // The cast is to a reference, so a processor of another type throws instead of yielding null.
  // rec belongs to the instance and must not be read after its last release.
  auto& rec = dynamic_cast<testplugins::RecorderProcessor&>(impl->processor());
  EXPECT_EQ(c->vtbl->terminate(c), kResultOk);
  EXPECT_EQ(rec.terminateCalls, 1);

  // The query raises the shared count from 1 to 2. Releasing c leaves 1, and releasing the audio
  // face brings it to 0, which is the value that call returns.
  void* ap = nullptr;
  ASSERT_EQ(c->vtbl->queryInterface(c, IID_IAudioProcessor.data(), &ap), kResultOk);
  c->vtbl->release(c);
  EXPECT_NE(plugin::getComponent(h), nullptr) << "still referenced by the audio face";
  auto* a = static_cast<IAudioProcessor*>(ap);
  EXPECT_EQ(a->vtbl->release(a), 0u);
  EXPECT_EQ(plugin::getComponent(h), nullptr);

  // The handle is gone: every core entry answers its fallback without a fault.
  EXPECT_EQ(plugin::coreComponentSetActive(h, true), kResultFalse);
  // With no instance behind the handle, the null data is never a matter of processing. The
  // conversion below falls back to its input, 0.25, while the plain getter falls back to 0.
  EXPECT_EQ(plugin::coreAudioProcess(h, nullptr), kResultFalse);
  EXPECT_EQ(plugin::coreComponentGetBusCount(h, 0, 0), 0);
  EXPECT_EQ(plugin::coreEditControllerGetParamNormalized(h, 10), 0.0);
  EXPECT_EQ(plugin::coreEditControllerNormalizedParamToPlain(h, 10, 0.25), 0.25);
  plugin::coreReleaseComponent(h);  // a second release finds nothing
}

TEST_F(Bridge, TerminateOnFinalReleaseRunsOnlyIfNotDoneYet) {
  IComponent* c = create("org.tevlinproject.vexa-test.recorder");
  ASSERT_NE(c, nullptr);
  auto* impl = static_cast<plugin::componentImpl*>(plugin::getComponent(handleOf(c)));
  auto& rec = dynamic_cast<testplugins::RecorderProcessor&>(impl->processor());
  // Makes one terminate call fail. The first call reaches the processor and fails, the second
  // reaches it and succeeds, and the third is answered without reaching it, so the processor
  // counts 2 calls out of 3.
  rec.failTerminate = 1;
  EXPECT_EQ(c->vtbl->terminate(c), kResultFalse);
  EXPECT_EQ(c->vtbl->terminate(c), kResultOk) << "a failed terminate is retried";
  EXPECT_EQ(c->vtbl->terminate(c), kResultOk);
  EXPECT_EQ(rec.terminateCalls, 2);
  c->vtbl->release(c);
}

TEST_F(Bridge, HandlesAreNeverReused) {
  plugin::InstanceHandle before = plugin::peekNextID();
  char unknown[16] = {9};
  void* obj = nullptr;
  EXPECT_EQ(factory_->vtbl->createInstance(factory_, unknown, IID_IComponent.data(), &obj),
            kNoInterface);
  EXPECT_EQ(plugin::peekNextID(), before) << "an unknown class consumes no handle";

  plugin::ClassID cid = plugin::generateDeterministicUID("org.tevlinproject.vexa-test.gain");
  // IPlugView is not a face of the instance object, so the class is found and an instance is made,
  // but the query on it is refused. The instance must then be torn down, which is why its handle
  // resolves to nothing below.
  EXPECT_EQ(factory_->vtbl->createInstance(factory_, reinterpret_cast<const char*>(cid.data()),
                                           IID_IPlugView.data(), &obj),
            kNoInterface);
  EXPECT_EQ(plugin::peekNextID(), before + 1) << "the refused instance used up its handle";
  EXPECT_EQ(plugin::getComponent(before), nullptr);

  IComponent* c = create("org.tevlinproject.vexa-test.gain");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(handleOf(c), before + 1) << "the next handle after the refused one";
  c->vtbl->release(c);
}

TEST_F(Bridge, HandlerOutlivesTheHostsOwnReference) {
  using Kind = host::ComponentHandler::Kind;
  IComponent* c = create("org.tevlinproject.vexa-test.recorder");
  ASSERT_NE(c, nullptr);
  plugin::componentWrapper* w = plugin::getWrapper(handleOf(c));
  auto* impl = static_cast<plugin::componentImpl*>(w->component());
  auto& rec = dynamic_cast<testplugins::RecorderProcessor&>(impl->processor());
  void* obj = nullptr;
  ASSERT_EQ(c->vtbl->queryInterface(c, IID_IEditController.data(), &obj), kResultOk);
  auto* ec = static_cast<IEditController*>(obj);

  EXPECT_FALSE(w->markEditorDirty()) << "no handler: the dirty request fails";
  w->notifyParamBeginEdit(10);  // no handler: nothing happens

  host::ComponentHandler* handler = nullptr;
  {
    auto h = host::ComponentHandler::Create({.handler2 = false});
    handler = h.get();
    ASSERT_EQ(ec->vtbl->setComponentHandler(ec, h->ihandler()), kResultOk);
    h->AddRef();  // the test's own look at it, released below
  }  // the host drops its reference; the instance keeps one
  // One reference is the test's AddRef and the other is the instance's. The creating scope's
  // reference is already gone.
  EXPECT_EQ(handler->RefCount(), 2u);
  w->notifyParamBeginEdit(10);
  w->notifyParamPerformEdit(10, 0.5);
  w->notifyParamEndEdit(10);
  // A latency change reaches the host as a restart request, the fourth recorded call, whose flags
  // are checked below.
  rec.notifyLatency();
  // The failed dirty request must also leave no entry in the recorded calls, since exactly four
  // are expected.
  EXPECT_FALSE(w->markEditorDirty()) << "a handler without IComponentHandler2";
  std::vector<Kind> kinds;
  for (const auto& call : handler->calls()) kinds.push_back(call.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::BeginEdit, Kind::PerformEdit, Kind::EndEdit,
                                      Kind::RestartComponent}));
  EXPECT_EQ(handler->calls()[3].flags, kLatencyChanged);
  EXPECT_EQ(handler->RefCount(), 2u) << "every notification gives its extra reference back";

  // A replacement releases the previous handler; one with IComponentHandler2
  // takes the dirty request.
  auto second = host::ComponentHandler::Create();
  ASSERT_EQ(ec->vtbl->setComponentHandler(ec, second->ihandler()), kResultOk);
  // Only the test's own reference is left, so the Release below is the last use of handler.
  EXPECT_EQ(handler->RefCount(), 1u);
  handler->Release();
  EXPECT_TRUE(w->markEditorDirty());
  EXPECT_EQ(second->calls().back().kind, Kind::SetDirty);

  ec->vtbl->release(ec);
  // The controller face shares the object's count and c still holds a reference, so the instance
  // lives on and keeps its handler. The count of 2 is the test's reference plus the instance's.
  EXPECT_EQ(second->RefCount(), 2u);
  c->vtbl->release(c);
  EXPECT_EQ(second->RefCount(), 1u) << "the final release gives the handler back";
}

TEST_F(Bridge, ControllerStateCallsEqualComponentState) {
  IComponent* a = create("org.tevlinproject.vexa-test.gain");
  IComponent* b = create("org.tevlinproject.vexa-test.gain");
  ASSERT_TRUE(a && b);
  void* obj = nullptr;
  ASSERT_EQ(a->vtbl->queryInterface(a, IID_IEditController.data(), &obj), kResultOk);
  auto* ea = static_cast<IEditController*>(obj);
  ASSERT_EQ(b->vtbl->queryInterface(b, IID_IEditController.data(), &obj), kResultOk);
  auto* eb = static_cast<IEditController*>(obj);

  // Both values are set to known numbers before saving, so that the restored ones can be compared
  // exactly: gain 0.25 and mode 0.5.
  ASSERT_EQ(ea->vtbl->setParamNormalized(ea, testplugins::GainProcessor::kGain, 0.25), kResultOk);
  ASSERT_EQ(ea->vtbl->setParamNormalized(ea, testplugins::GainProcessor::kMode, 0.5), kResultOk);
  auto fromComponent = host::MemoryStream::Create();
  auto fromController = host::MemoryStream::Create();
  ASSERT_EQ(a->vtbl->getState(a, fromComponent->ibstream()), kResultOk);
  ASSERT_EQ(ea->vtbl->getState(ea, fromController->ibstream()), kResultOk);
  EXPECT_EQ(fromComponent->bytes(), fromController->bytes());

  // setComponentState and setState restore the same values as setState on the component.
  for (auto call : {&IEditControllerVtbl::setComponentState, &IEditControllerVtbl::setState}) {
    // Moves the gain away from the saved 0.25 before each pass, so a call that returned success
    // but restored nothing would be caught.
    ASSERT_EQ(eb->vtbl->setParamNormalized(eb, testplugins::GainProcessor::kGain, 1), kResultOk);
    auto in = host::MemoryStream::Create(fromComponent->bytes());
    ASSERT_EQ((eb->vtbl->*call)(eb, in->ibstream()), kResultOk);
    EXPECT_EQ(eb->vtbl->getParamNormalized(eb, testplugins::GainProcessor::kGain), 0.25);
    EXPECT_EQ(eb->vtbl->getParamNormalized(eb, testplugins::GainProcessor::kMode), 0.5);
  }

  // A rejected state changes nothing; a null stream is refused.
  auto cut = host::MemoryStream::Create(
      std::vector<uint8_t>(fromComponent->bytes().begin(), fromComponent->bytes().end() - 5));
  // The cut stream lacks the last 5 bytes of the saved state. The gain starts at 1, so finding
  // 0.25 afterwards would mean that part of a rejected state had been applied.
  ASSERT_EQ(eb->vtbl->setParamNormalized(eb, testplugins::GainProcessor::kGain, 1), kResultOk);
  EXPECT_EQ(b->vtbl->setState(b, cut->ibstream()), kResultFalse);
  EXPECT_EQ(eb->vtbl->getParamNormalized(eb, testplugins::GainProcessor::kGain), 1);
  EXPECT_EQ(b->vtbl->setState(b, nullptr), kResultFalse);
  EXPECT_EQ(b->vtbl->getState(b, nullptr), kResultFalse);
  auto full = host::MemoryStream::Create();
  // The limit is too small for the saved state, so getState has to pass the stream's failure on to
  // its caller.
  full->SetCapacity(8);
  EXPECT_EQ(a->vtbl->getState(a, full->ibstream()), kResultFalse) << "a short write fails";

  // Each instance holds two references here, one from create and one from the controller query,
  // and both must be returned before it is torn down.
  ea->vtbl->release(ea);
  eb->vtbl->release(eb);
  a->vtbl->release(a);
  b->vtbl->release(b);
}

}  // namespace
}  // namespace vexa::bridge
