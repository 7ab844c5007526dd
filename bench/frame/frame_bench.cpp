// Framework overhead of one process call: a stereo pass-through plug-in, blocks of
// 64 and 512 samples, with 0, 8 or 128 parameter changes per block spread over
// the block (so 8 changes cut it into 9 chunks). Targets: under 0.5 us per call
// without changes, under 2 us with 8.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "framework/plugin/component_impl.h"
#include "framework/testplugins/fakehost.h"
#include "framework/testplugins/harness.h"
#include "framework/testplugins/plugins.h"

namespace {

using namespace vexa;

void BM_ProcessCall(benchmark::State& state) {
  const auto frames = static_cast<int32_t>(state.range(0));
  const auto changes = static_cast<int32_t>(state.range(1));
  constexpr int32_t kParams = 16;
  auto in = harness::Start(std::make_unique<testplugins::PassThroughProcessor>(kParams), frames);
  fakehost::Block block(2, frames);
  // Changes go round the parameters, at offsets spread evenly over the block.
  std::vector<bool> cuts(static_cast<size_t>(frames) + 1, false);
  for (int32_t i = 0; i < changes; ++i) {
    const auto offset = static_cast<int32_t>(int64_t{i} * frames / changes) + 1;
    block.changes.Add(static_cast<uint32_t>(i % kParams), offset, (i % 100) / 100.0);
    cuts[static_cast<size_t>(offset)] = offset < frames;
  }
  for (auto _ : state) {
    if (!in->Process(&block.data)) state.SkipWithError("process failed");
    benchmark::DoNotOptimize(block.outputs[0].data[0][0]);
  }
  state.counters["chunks"] = static_cast<double>(1 + std::count(cuts.begin(), cuts.end(), true));
}

BENCHMARK(BM_ProcessCall)->ArgNames({"frames", "changes"})->ArgsProduct({{64, 512}, {0, 8, 128}});

}  // namespace
