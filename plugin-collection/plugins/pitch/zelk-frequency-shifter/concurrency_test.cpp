// One thread processes audio while another edits parameters, saves and loads
// states and selects the factory program, as a host's audio and UI threads do.
// Run under ThreadSanitizer by the test script; in other builds it still checks
// that nothing breaks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "framework/testplugins/harness.h"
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

}  // namespace
}  // namespace zelk
