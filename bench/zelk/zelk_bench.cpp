// The cost of one 512-frame stereo process call through the loaded
// ZelkFrequencyShifter module at its default settings, as a host pays it:
// the function table, the frame's buffer mapping, both shifters and the blend.
// Target: under 10 us per call on the development machine.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/block_runner.h"
#include "host/instance.h"
#include "host/module.h"

namespace {

using namespace vexa::host;

constexpr int kBlock = 512;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "zelk_bench: %s failed\n", what);
    std::exit(1);
  }
}

void BM_StereoProcess512(benchmark::State& state) {
  auto m = Module::Load(ZELK_BUNDLE);
  require(m.has_value(), "loading the module");
  auto cls = (*m)->FindClass("Zelk Frequency Shifter Stereo");
  require(cls.has_value(), "finding the stereo class");
  auto in = (*m)->CreateInstance(*cls);
  require(in.has_value(), "creating an instance");
  Instance& inst = **in;
  require(inst.Initialize() && inst.SetupProcessing(44100, kBlock) && inst.SetActive(true) &&
              inst.SetProcessing(true),
          "setting up processing");
  BlockRunner runner(inst, kBlock, 44100);
  for (int c = 0; c < 2; ++c) {
    auto x = runner.input(0, c);
    for (int i = 0; i < kBlock; ++i) x[i] = static_cast<float>(0.5 * std::sin(0.1425 * i + c));
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(runner.Process(kBlock));
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_frame"] = benchmark::Counter(
      kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StereoProcess512)->Unit(benchmark::kMicrosecond);

}  // namespace
