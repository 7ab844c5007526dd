// The cost of one 512-frame stereo process call carrying eight parameter
// changes, as a host pays it, through ZelkFrequencyShifter.clap (eight
// CLAP_EVENT_PARAM_VALUE events, plain values) and through the VST 3 module
// (eight points of one parameter queue, normalized values): the same settings
// at the same sample offsets, so both cut the block into the same chunks.
// Target: the CLAP call within 10 % of the VST 3 one.
#include <benchmark/benchmark.h>

#include <array>

#include "bench/zelk/vst3_stereo.h"
#include "host/block_runner.h"
#include "host/clap/host.h"
#include "host/instance.h"

namespace {

constexpr int kBlock = 512;
constexpr int kChanges = 8;
constexpr const char* kTexts[2] = {"100 Hz", "250 Hz"};

void require(bool ok, const char* what) {
  zelkbench::Require(ok, "zelk_clap_bench", what);
}

void BM_Vst3Process512With8Changes(benchmark::State& state) {
  zelkbench::Vst3Stereo zelk =
      zelkbench::StartVst3Stereo("zelk_clap_bench", "loading the VST 3 module", kBlock);
  vexa::host::Instance& inst = *zelk.instance;
  std::array<double, 2> values{};
  for (int v = 0; v < 2; ++v) {
    auto parsed = inst.ParseValue(0, kTexts[v]);
    require(parsed.has_value(), "parsing a frequency");
    values[static_cast<size_t>(v)] = *parsed;
  }
  vexa::host::BlockRunner runner(inst, kBlock, 44100);
  zelkbench::FillTone(runner, kBlock);
  for (auto _ : state) {
    for (int k = 0; k < kChanges; ++k) {
      runner.inputChanges().Add(0, k * (kBlock / kChanges), values[static_cast<size_t>(k % 2)]);
    }
    benchmark::DoNotOptimize(runner.Process(kBlock));
    benchmark::ClobberMemory();
  }
  zelkbench::CountNsPerFrame(state, kBlock);
}
BENCHMARK(BM_Vst3Process512With8Changes)->Unit(benchmark::kMicrosecond);

void BM_ClapProcess512With8Events(benchmark::State& state) {
  namespace clap = vexa::host::clap;
  auto m = clap::Module::Load(ZELK_CLAP);
  require(m.has_value(), "loading the CLAP file");
  auto p = (*m)->Create("org.tevlinproject.zelk-frequency-shifter.stereo");
  require(p.has_value(), "creating the stereo plug-in");
  clap::Plugin& plugin = **p;
  require(plugin.Activate(44100, 1, kBlock) && plugin.StartProcessing(), "starting processing");
  std::array<double, 2> values{};
  for (int v = 0; v < 2; ++v) {
    auto parsed = plugin.TextValue(0, kTexts[v]);
    require(parsed.has_value(), "parsing a frequency");
    values[static_cast<size_t>(v)] = *parsed;
  }
  clap::AudioBlock block(plugin, kBlock);
  for (uint32_t c = 0; c < 2; ++c) {
    auto x = block.input(0, c);
    for (int i = 0; i < kBlock; ++i)
      x[static_cast<size_t>(i)] = zelkbench::Tone(i, static_cast<int>(c));
  }
  for (auto _ : state) {
    for (int k = 0; k < kChanges; ++k) {
      block.inputEvents().ParamValue(static_cast<uint32_t>(k * (kBlock / kChanges)), 0,
                                     values[static_cast<size_t>(k % 2)]);
    }
    benchmark::DoNotOptimize(block.Process(kBlock));
    benchmark::ClobberMemory();
  }
  zelkbench::CountNsPerFrame(state, kBlock);
}
BENCHMARK(BM_ClapProcess512With8Events)->Unit(benchmark::kMicrosecond);

}  // namespace
