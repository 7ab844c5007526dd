// The cost of one 512-frame stereo process call through the loaded
// ZelkFrequencyShifter module at its default settings, as a host pays it:
// the function table, the frame's buffer mapping, both shifters and the blend.
// Target: under 10 us per call on the development machine.
#include <benchmark/benchmark.h>

#include "bench/zelk/vst3_stereo.h"
#include "host/block_runner.h"

namespace {

constexpr int kBlock = 512;

void BM_StereoProcess512(benchmark::State& state) {
  zelkbench::Vst3Stereo zelk =
      zelkbench::StartVst3Stereo("zelk_bench", "loading the module", kBlock);
  vexa::host::BlockRunner runner(*zelk.instance, kBlock, 44100);
  zelkbench::FillTone(runner, kBlock);
  for (auto _ : state) {
    benchmark::DoNotOptimize(runner.Process(kBlock));
    benchmark::ClobberMemory();
  }
  zelkbench::CountNsPerFrame(state, kBlock);
}
BENCHMARK(BM_StereoProcess512)->Unit(benchmark::kMicrosecond);

}  // namespace
