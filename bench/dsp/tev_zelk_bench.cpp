// Cost of the shifter per sample (mono) or per frame of two samples (stereo): the
// per-sample reference loop against the block paths, at orders 1, 12 and 32, on
// 512-sample blocks. The block target: at least 3x the reference at order 12 stereo.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/modulation/tev_zelk.h"
#include "dsp/modulation/tev_zelk_kernels.h"

namespace vexa::modulation {
namespace {

constexpr int kBlock = 512;

struct Fixture {
  TevZelk32 left{}, right{};
  std::vector<float> inL, inR, upL, downL, upR, downR;
  explicit Fixture(int order)
      : inL(kBlock), inR(kBlock), upL(kBlock), downL(kBlock), upR(kBlock), downR(kBlock) {
    (void)left.Configure(100, order, 0.1);
    (void)right.Configure(100, order, 0.1);
    for (int i = 0; i < kBlock; ++i) {
      inL[i] = static_cast<float>(std::sin(0.0712 * i));
      inR[i] = static_cast<float>(std::cos(0.0331 * i));
    }
  }
};

// Seconds per frame (shown with an SI prefix: 12.3n is 12.3 ns).
void Finish(benchmark::State& state) {
  state.counters["per_frame"] = benchmark::Counter(
      kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ReferenceLoop(TevZelk32& z, const float* in, float* up, float* down) {
  for (int i = 0; i < kBlock; ++i) {
    const auto [u, d] = z.ProcessSample(in[i]);
    up[i] = u;
    down[i] = d;
  }
}

void BM_ReferenceMono(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ReferenceLoop(f.left, f.inL.data(), f.upL.data(), f.downL.data());
    benchmark::ClobberMemory();
  }
  Finish(state);
}

void BM_ReferenceStereo(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ReferenceLoop(f.left, f.inL.data(), f.upL.data(), f.downL.data());
    ReferenceLoop(f.right, f.inR.data(), f.upR.data(), f.downR.data());
    benchmark::ClobberMemory();
  }
  Finish(state);
}

// Block paths; range(1) picks the kernel set (index into Supported()), -1 the public
// entry points.
void BM_BlockMono(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const auto sets = kernels::Supported();
  const auto& set = state.range(1) < 0 ? kernels::Active() : sets[state.range(1)];
  state.SetLabel(state.range(1) < 0 ? std::string("ProcessBlock (") + set.name + ")" : set.name);
  for (auto _ : state) {
    kernels::MonoBlock(set, f.left, f.inL.data(), f.upL.data(), f.downL.data(), kBlock);
    benchmark::ClobberMemory();
  }
  Finish(state);
}

void BM_BlockStereo(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const auto sets = kernels::Supported();
  const auto& set = state.range(1) < 0 ? kernels::Active() : sets[state.range(1)];
  state.SetLabel(state.range(1) < 0 ? std::string("ProcessBlockStereo (") + set.name + ")"
                                    : set.name);
  for (auto _ : state) {
    kernels::StereoBlock(set, f.left, f.right, f.inL.data(), f.inR.data(), f.upL.data(),
                         f.downL.data(), f.upR.data(), f.downR.data(), kBlock);
    benchmark::ClobberMemory();
  }
  Finish(state);
}

void Orders(benchmark::internal::Benchmark* b) {
  for (int order : {1, 12, 32}) b->Arg(order);
}

void OrdersAndSets(benchmark::internal::Benchmark* b) {
  const int sets = static_cast<int>(kernels::Supported().size());
  for (int order : {1, 12, 32}) {
    for (int set = -1; set < sets; ++set) b->Args({order, set});
  }
}

BENCHMARK(BM_ReferenceMono)->Apply(Orders);
BENCHMARK(BM_BlockMono)->Apply(OrdersAndSets);
BENCHMARK(BM_ReferenceStereo)->Apply(Orders);
BENCHMARK(BM_BlockStereo)->Apply(OrdersAndSets);

}  // namespace
}  // namespace vexa::modulation
