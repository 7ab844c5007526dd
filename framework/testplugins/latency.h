// A plug-in with a known latency: every channel comes out delayed by exactly
// kLatency samples, and GetLatencySamples says so. Hosts and measurements use it
// to check that they find (or compensate) a plug-in's delay.
//
// Threads: ProcessAudio on the audio thread; the delay lines are fixed arrays,
// so processing allocates nothing. Initialize (UI thread, never while
// processing) clears them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/plugin/info.h"
#include "framework/plugin/processor.h"

namespace vexa::testplugins {

// Stereo in and out; no parameters.
class LatencyProcessor final : public plugin::BaseProcessor {
 public:
  // Odd and not a block size, so that an off-by-one or a block-sized guess shows.
  static constexpr int32_t kLatency = 37;

  LatencyProcessor() = default;
  int32_t GetLatencySamples() override { return kLatency; }
  Status Initialize(double sampleRate, int32_t maxBlockSize) override;
  void ProcessAudio(process::Context& ctx) override;

 private:
  static constexpr size_t kChannels = 2;
  std::array<std::array<float, kLatency>, kChannels> lines_{};
  size_t pos_ = 0;  // the oldest sample of every line, written back in its place
};

std::shared_ptr<const plugin::Plugin> LatencyPlugin();

}  // namespace vexa::testplugins
