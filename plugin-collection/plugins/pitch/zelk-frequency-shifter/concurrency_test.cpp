// One thread processes audio while another edits parameters, saves and loads
// states and selects the factory program, as a host's audio and UI threads do;
// and, through the loaded module, while another deactivates, sets up and
// reactivates, as a host breaking the call rules does. Run under
// ThreadSanitizer by the test script; in other builds it still checks that
// nothing breaks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "framework/testplugins/harness.h"
#include "host/block_runner.h"
#include "host/instance.h"
#include "host/module.h"
#include "host/param_changes.h"
#include "host/stream.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/processor.h"

namespace zelk {
namespace {

using namespace vexa;

TEST(Concurrency, ProcessWhileTheControllerEditsLoadsAndSelects) {
  constexpr int32_t kBlock = 256;
  auto in = harness::Start(newProcessor(2), kBlock, 44100);

  // A saved state to load over and over.
  auto saved = host::MemoryStream::Create();
  ASSERT_TRUE(in->GetState(saved->ibstream()));
  std::vector<uint8_t> stateBytes = saved->bytes();

  std::atomic<bool> done{false};
  std::thread ui([&] {
    int i = 0;
    while (!done.load()) {
      double x = (i % 100) / 100.0;
      EXPECT_TRUE(in->SetParamNormalized(kFrequency, x));
      EXPECT_TRUE(in->SetParamNormalized(kCoefficients, 1.0 - x));
      EXPECT_TRUE(in->SetParamNormalized(kProgram, 0.0));
      (void)in->GetParamStringByValue(kFrequency, in->GetParamNormalized(kFrequency));
      auto s = host::MemoryStream::Create(stateBytes);
      EXPECT_TRUE(in->SetState(s->ibstream()));
      auto out = host::MemoryStream::Create();
      EXPECT_TRUE(in->GetState(out->ibstream()));
      ++i;
    }
  });

  std::vector<float> l(kBlock), r(kBlock), ol(kBlock), orr(kBlock);
  float* ins[2] = {l.data(), r.data()};
  float* outs[2] = {ol.data(), orr.data()};
  vst3::AudioBusBuffers inBus{}, outBus{};
  inBus.numChannels = 2;
  inBus.channelBuffers32 = ins;
  outBus.numChannels = 2;
  outBus.channelBuffers32 = outs;
  auto changes = host::ParameterChanges::Create();
  for (int block = 0; block < 2000; ++block) {
    for (int i = 0; i < kBlock; ++i) {
      l[static_cast<size_t>(i)] = std::sin(0.05f * static_cast<float>(block * kBlock + i));
      r[static_cast<size_t>(i)] = l[static_cast<size_t>(i)];
    }
    changes->Clear();
    changes->Add(kMix, block % kBlock, (block % 7) / 6.0);
    vst3::ProcessData data{};
    data.symbolicSampleSize = vst3::kSample32;
    data.numSamples = kBlock;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = changes->ichanges();
    ASSERT_TRUE(in->Process(&data));
    for (float v : ol) ASSERT_TRUE(std::isfinite(v));
  }
  done.store(true);
  ui.join();
}

// setActive (false), setupProcessing and setActive (true) in a loop on one
// thread while another is inside process: no crash, every call answers, and
// every output sample is finite (a block that meets a setup in progress is
// silence; the audio thread never waits for it).
TEST(Concurrency, LifecycleCallsDuringProcessAreSurvived) {
  auto m = host::Module::Load(ZELK_BUNDLE);
  ASSERT_TRUE(m) << m.error().Text();
  auto cls = (*m)->FindClass("Zelk Frequency Shifter Stereo");
  ASSERT_TRUE(cls);
  auto made = (*m)->CreateInstance(*cls);
  ASSERT_TRUE(made);
  host::Instance& in = **made;
  ASSERT_TRUE(in.Initialize() && in.SetupProcessing(48000, 512) && in.SetActive(true) &&
              in.SetProcessing(true));
  vst3::IComponent* component = in.component();
  vst3::IAudioProcessor* audio = in.processor();

  std::atomic<bool> done{false};
  std::atomic<int> cycles{0};
  std::thread rude([&] {
    for (int i = 0; !done.load(); ++i) {
      vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, i % 2 ? 256 : 512,
                               i % 3 ? 48000.0 : 44100.0};
      EXPECT_EQ(component->vtbl->setActive(component, 0), vst3::kResultOk);
      EXPECT_EQ(audio->vtbl->setupProcessing(audio, &setup), vst3::kResultOk);
      EXPECT_EQ(component->vtbl->setActive(component, 1), vst3::kResultOk);
      cycles.fetch_add(1);
    }
  });

  host::BlockRunner run(in, 256, 48000);
  for (int block = 0; block < 3000 || cycles.load() < 500; ++block) {
    for (int c = 0; c < 2; ++c) {
      auto x = run.input(0, c);
      for (int i = 0; i < 256; ++i) x[i] = std::sin(0.05f * static_cast<float>(block * 256 + i));
    }
    ASSERT_EQ(run.Process(256), vst3::kResultOk);
    for (int c = 0; c < 2; ++c) {
      for (float v : run.output(0, c)) ASSERT_TRUE(std::isfinite(v));
    }
  }
  done.store(true);
  rude.join();
}

}  // namespace
}  // namespace zelk
