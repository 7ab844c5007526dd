/*
 * Delays the first two channels through one ring buffer each, with a single position shared by
 * both. ProcessAudio carries rings and position from call to call, so block sizes do not affect
 * the delay. Initialize empties them for a new stream. Output channels beyond the second are
 * silenced.
 */
#include "framework/testplugins/latency.h"

#include <algorithm>

namespace vexa::testplugins {

namespace {

class latencyPlugin final : public plugin::Plugin {
 public:
  plugin::Info GetInfo() const override {
    return {"org.tevlinproject.vexa-test.latency", "Vexa Test Latency", "1.0.0", "Tevlin Project",
            "Fx"};
  }
  std::unique_ptr<plugin::Processor> CreateProcessor() const override {
    return std::make_unique<LatencyProcessor>();
  }
};

}  // namespace

Status LatencyProcessor::Initialize(double sampleRate, int32_t maxBlockSize) {
  for (auto& line : lines_) line.fill(0.0f);
  pos_ = 0;
  return BaseProcessor::Initialize(sampleRate, maxBlockSize);
}

void LatencyProcessor::ProcessAudio(process::Context& ctx) {
  const size_t n = static_cast<size_t>(ctx.NumSamples());
  const size_t channels = std::min(ctx.Output.size(), kChannels);
  size_t pos = pos_;
  for (size_t c = 0; c < channels; ++c) {
    process::Channel out = ctx.Output[c];
    const process::Channel* in = c < ctx.Input.size() ? &ctx.Input[c] : nullptr;
    auto& line = lines_[c];
    // Each channel starts again from the shared position, which keeps the rings in step.
    pos = pos_;
    // Input and output may be the same memory: read each input sample before
    // its output sample is written.
    for (size_t i = 0; i < n && i < out.size(); ++i) {
      const float x = in != nullptr && i < in->size() ? (*in)[i] : 0.0f;
      // The slot read here was filled 37 samples ago, one full turn of the ring; after slot 36 the
      // position returns to 0.
      out[i] = line[pos];
      line[pos] = x;
      if (++pos == line.size()) pos = 0;
    }
  }
  pos_ = pos;
  for (size_t c = channels; c < ctx.Output.size(); ++c) {
    std::fill(ctx.Output[c].begin(), ctx.Output[c].end(), 0.0f);
  }
}

std::shared_ptr<const plugin::Plugin> LatencyPlugin() {
  return std::make_shared<latencyPlugin>();
}

}  // namespace vexa::testplugins
