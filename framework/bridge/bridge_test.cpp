// The interface layer driven in-process, where the test can also look at the
// core: teardown happens exactly once, and a released handle is gone for good.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/bridge/bridge.h"
#include "framework/plugin/component_impl.h"
#include "framework/plugin/core.h"
#include "framework/plugin/info.h"
#include "framework/testplugins/plugins.h"

namespace vexa::bridge {
namespace {

using namespace vst3;

class Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!plugin::factoryClasses()) {
      ASSERT_TRUE((plugin::Product{"Test", {}, testplugins::AllPlugins()}.Register()));
    }
  }
  void SetUp() override {
    factory_ = vexaGetPluginFactory();
    ASSERT_NE(factory_, nullptr);
  }
  void TearDown() override { factory_->vtbl->release(factory_); }

  IComponent* create(const char* id) {
    plugin::ClassID cid = plugin::generateDeterministicUID(id);
    void* obj = nullptr;
    factory_->vtbl->createInstance(factory_, reinterpret_cast<const char*>(cid.data()),
                                   IID_IComponent.data(), &obj);
    return static_cast<IComponent*>(obj);
  }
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
  auto& rec = dynamic_cast<testplugins::RecorderProcessor&>(impl->processor());
  EXPECT_EQ(c->vtbl->terminate(c), kResultOk);
  EXPECT_EQ(rec.terminateCalls, 1);

  void* ap = nullptr;
  ASSERT_EQ(c->vtbl->queryInterface(c, IID_IAudioProcessor.data(), &ap), kResultOk);
  c->vtbl->release(c);
  EXPECT_NE(plugin::getComponent(h), nullptr) << "still referenced by the audio face";
  auto* a = static_cast<IAudioProcessor*>(ap);
  EXPECT_EQ(a->vtbl->release(a), 0u);
  EXPECT_EQ(plugin::getComponent(h), nullptr);

  // The handle is gone: every core entry answers its fallback without a fault.
  EXPECT_EQ(plugin::coreComponentSetActive(h, true), kResultFalse);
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

}  // namespace
}  // namespace vexa::bridge
