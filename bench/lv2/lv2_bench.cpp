// The stereo edition at order 12 (Coefficients, the default) on 512-frame
// blocks, through the LV2 DSP binary as lilv hosts it (audio ports reconnected
// before every run) and through the VST 3 module as a VST 3 host calls
// process(), side by side in one run. Target: run() costs within 5 % of
// process() per frame.
//
// BM_Interleaved alternates one block of each inside every iteration, so that
// both see the same machine load; its counter lv2_over_vst3 is the ratio of
// the two costs, both measured in the thread's CPU time so that time spent
// descheduled on a busy machine counts for neither. The two plain benchmarks
// give each path's cost on its own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "host/block_runner.h"
#include "host/instance.h"
#include "host/lv2/instance.h"
#include "host/lv2/world.h"
#include "host/module.h"

namespace {

namespace lv2 = vexa::host::lv2;

constexpr int kBlock = 512;
constexpr double kRate = 44100;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "zelk_lv2_bench: %s failed\n", what);
    std::exit(1);
  }
}

float sample(int c, int i) {
  return static_cast<float>(0.5 * std::sin(0.1425 * i + c));
}

// The VST 3 stereo class, processing, its inputs filled.
struct VST3Side {
  std::shared_ptr<vexa::host::Module> module;
  std::unique_ptr<vexa::host::Instance> instance;
  std::unique_ptr<vexa::host::BlockRunner> runner;

  VST3Side() {
    auto m = vexa::host::Module::Load(ZELK_BUNDLE);
    require(m.has_value(), "loading the VST 3 module");
    module = std::move(*m);
    auto cls = module->FindClass("Zelk Frequency Shifter Stereo");
    require(cls.has_value(), "finding the VST 3 stereo class");
    auto in = module->CreateInstance(*cls);
    require(in.has_value(), "creating a VST 3 instance");
    instance = std::move(*in);
    require(instance->Initialize() && instance->SetupProcessing(kRate, kBlock) &&
                instance->SetActive(true) && instance->SetProcessing(true),
            "setting up VST 3 processing");
    runner = std::make_unique<vexa::host::BlockRunner>(*instance, kBlock, kRate);
    for (int c = 0; c < 2; ++c) {
      auto x = runner->input(0, c);
      for (int i = 0; i < kBlock; ++i) x[i] = sample(c, i);
    }
  }
  void Block() { benchmark::DoNotOptimize(runner->Process(kBlock)); }
};

// The LV2 stereo edition through lilv, active, its inputs filled.
struct LV2Side {
  std::unique_ptr<lv2::Instance> instance;
  std::vector<float> buffers[4];
  float* in[2];
  float* out[2];

  LV2Side() {
    auto w = lv2::World::Load(ZELK_LV2_BUNDLE);
    require(w.has_value(), "loading the LV2 bundle");
    auto inst = lv2::Instance::Make(*w, std::string(ZELK_LV2_URI_PREFIX) + "stereo",
                                    {.sampleRate = kRate, .blockLength = kBlock});
    require(inst.has_value(), "instantiating the LV2 stereo edition");
    instance = std::move(*inst);
    require(instance->Get("coefficients").value_or(0) == 12, "the order 12 default");
    for (auto& b : buffers) b.assign(kBlock, 0.0f);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < kBlock; ++i) buffers[c][i] = sample(c, i);
      in[c] = buffers[c].data();
      out[c] = buffers[2 + c].data();
    }
    instance->Activate();
  }
  void Block() { benchmark::DoNotOptimize(instance->Process(in, out, kBlock)); }
};

void perFrame(benchmark::State& state) {
  state.counters["ns_per_frame"] = benchmark::Counter(
      kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_VST3Process512(benchmark::State& state) {
  VST3Side vst3;
  for (auto _ : state) {
    vst3.Block();
    benchmark::ClobberMemory();
  }
  perFrame(state);
}
BENCHMARK(BM_VST3Process512)->Unit(benchmark::kMicrosecond);

void BM_LV2Run512(benchmark::State& state) {
  LV2Side lv2;
  for (auto _ : state) {
    lv2.Block();
    benchmark::ClobberMemory();
  }
  perFrame(state);
}
BENCHMARK(BM_LV2Run512)->Unit(benchmark::kMicrosecond);

// The thread's CPU time in nanoseconds.
int64_t cpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void BM_Interleaved(benchmark::State& state) {
  VST3Side vst3;
  LV2Side lv2;
  int64_t vst3Time = 0, lv2Time = 0;
  for (auto _ : state) {
    // Which side goes first alternates, so neither always finds the other's
    // data in the cache.
    const bool lv2First = state.iterations() % 2;
    const int64_t t0 = cpuNow();
    if (lv2First)
      lv2.Block();
    else
      vst3.Block();
    const int64_t t1 = cpuNow();
    if (lv2First)
      vst3.Block();
    else
      lv2.Block();
    const int64_t t2 = cpuNow();
    (lv2First ? lv2Time : vst3Time) += t1 - t0;
    (lv2First ? vst3Time : lv2Time) += t2 - t1;
    benchmark::ClobberMemory();
  }
  const double frames = double(state.iterations()) * kBlock;
  const double v = double(vst3Time) / frames, l = double(lv2Time) / frames;
  state.counters["vst3_ns_per_frame"] = v;
  state.counters["lv2_ns_per_frame"] = l;
  state.counters["lv2_over_vst3"] = v > 0 ? l / v : 0;
}
BENCHMARK(BM_Interleaved)->Unit(benchmark::kMicrosecond);

}  // namespace
