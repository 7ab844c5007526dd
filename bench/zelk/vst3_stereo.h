// What the frequency shifter's process benchmarks share: the stereo edition of
// the VST 3 module set up for processing at 44.1 kHz, its input a tone, and the
// per-frame counter. Set-up failures end the program with a line on stderr.
// Threads: the benchmark's.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/block_runner.h"
#include "host/instance.h"
#include "host/module.h"

namespace zelkbench {

inline void Require(bool ok, const char* program, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s: %s failed\n", program, what);
    std::exit(1);
  }
}

inline float Tone(int i, int channel) {
  return static_cast<float>(0.5 * std::sin(0.1425 * i + channel));
}

// The instance is destroyed before its module.
struct Vst3Stereo {
  std::shared_ptr<vexa::host::Module> module;
  std::unique_ptr<vexa::host::Instance> instance;
};

// The stereo edition of ZELK_BUNDLE, initialized, active and processing
// blocks of up to `block` frames.
inline Vst3Stereo StartVst3Stereo(const char* program, const char* loading, int block) {
  using namespace vexa::host;
  auto m = Module::Load(ZELK_BUNDLE);
  Require(m.has_value(), program, loading);
  auto cls = (*m)->FindClass("Zelk Frequency Shifter Stereo");
  Require(cls.has_value(), program, "finding the stereo class");
  auto in = (*m)->CreateInstance(*cls);
  Require(in.has_value(), program, "creating an instance");
  Instance& inst = **in;
  Require(inst.Initialize() && inst.SetupProcessing(44100, block) && inst.SetActive(true) &&
              inst.SetProcessing(true),
          program, "setting up processing");
  return {std::move(*m), std::move(*in)};
}

// Both input channels of the runner's main bus: the tone.
inline void FillTone(vexa::host::BlockRunner& runner, int frames) {
  for (int c = 0; c < 2; ++c) {
    auto x = runner.input(0, c);
    for (int i = 0; i < frames; ++i) x[static_cast<size_t>(i)] = Tone(i, c);
  }
}

inline void CountNsPerFrame(benchmark::State& state, int frames) {
  state.counters["ns_per_frame"] = benchmark::Counter(
      frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace zelkbench
