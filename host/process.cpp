// vexa-host process: renders an audio file through one class of a module,
// offline, in host-sized blocks, with parameters set by their display texts
// and state read and written through the plug-in's own state calls. Nothing is
// written under OUT (or the state file) unless the whole run succeeds: output
// goes to a hidden temporary file beside it that is renamed at the end.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/format.h"
#include "host/block_runner.h"
#include "host/cli.h"
#include "host/cli_support.h"
#include "host/component_handler.h"
#include "host/instance.h"
#include "host/module.h"

namespace vexa::host::cli {

namespace {

struct Options {
  std::string bundle, input, output;
  std::string className;
  std::vector<Setting> sets;
  std::string stateIn, stateOut;
  int32_t block = 512;
};

constexpr int32_t kMaxBlock = 1 << 20;

// Set by SIGINT and SIGTERM: the block loop stops and the temporary files go.
volatile std::sig_atomic_t interrupted = 0;
void onSignal(int) {
  interrupted = 1;
}

std::expected<Options, Error> parseArgs(const std::vector<std::string>& args) {
  auto parsed = ParseArgs(args, {"--class", "--set", "--state-in", "--state-out", "--block"});
  if (!parsed) return Fail(parsed.error());
  Options o;
  for (const auto& [name, value] : parsed->options) {
    if (name == "--class") {
      o.className = value;
    } else if (name == "--set") {
      auto setting = ParseSetting(value);
      if (!setting) return Fail(setting.error());
      o.sets.push_back(std::move(*setting));
    } else if (name == "--state-in") {
      o.stateIn = value;
    } else if (name == "--state-out") {
      o.stateOut = value;
    } else {
      int32_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > kMaxBlock)
        return Fail(Errorf("--block takes a block size from 1 to %d, not %q", kMaxBlock, value));
      o.block = n;
    }
  }
  const auto& positional = parsed->positional;
  if (positional.size() != 3)
    return Fail(Errorf("process takes BUNDLE, IN and OUT (got %d arguments)", positional.size()));
  if (o.className.empty()) return Fail(Errorf("process needs --class NAME|INDEX"));
  o.bundle = positional[0];
  o.input = positional[1];
  o.output = positional[2];
  return o;
}

// A progress bar on standard error, drawn only when it is a terminal.
class Progress {
 public:
  explicit Progress(std::string label)
      : label_(std::move(label)), on_(::isatty(STDERR_FILENO) == 1) {}
  ~Progress() { Stop(); }
  void Update(int64_t done, int64_t total) {
    if (!on_) return;
    int pct = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    if (pct == last_) return;
    last_ = pct;
    constexpr int kWidth = 30;
    int fill = pct * kWidth / 100;
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_.c_str(),
                 std::string(static_cast<size_t>(fill), '#').c_str(),
                 std::string(static_cast<size_t>(kWidth - fill), '.').c_str(), pct);
    std::fflush(stderr);
    drawn_ = true;
  }
  // Ends the bar's line so that later messages start on a line of their own.
  void Stop() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  std::string label_;
  bool on_;
  bool drawn_ = false;
  int last_ = -1;
};

struct SndFile {
  SNDFILE* f = nullptr;
  ~SndFile() {
    if (f) sf_close(f);
  }
};

std::expected<std::vector<uint8_t>, Error> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(Errorf("cannot read state %s: %s", path, std::strerror(errno)));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(Errorf("cannot read state %s", path));
  return bytes;
}

// The first main bus of a direction, else the first bus.
const BusDesc* mainBus(const std::vector<BusDesc>& buses) {
  for (const auto& b : buses)
    if (b.busType == vst3::kMain) return &b;
  return buses.empty() ? nullptr : &buses.front();
}

std::string channels(int n) {
  return Sprintf("%d channel%s", n, n == 1 ? "" : "s");
}

Status run(const Options& o) {
  SF_INFO inInfo{};
  SndFile in;
  struct stat st {};
  if (::stat(o.input.c_str(), &st) != 0)
    return Fail(Errorf("cannot read %s: %s", o.input, std::strerror(errno)));
  in.f = sf_open(o.input.c_str(), SFM_READ, &inInfo);
  if (in.f == nullptr) return Fail(Errorf("cannot read %s: %s", o.input, sf_strerror(nullptr)));

  auto module = Module::Load(o.bundle);
  if (!module) return Fail(module.error());
  auto cls = (*module)->FindClass(o.className);
  if (!cls) return Fail(cls.error());
  if (cls->category != kAudioModuleClass)
    return Fail(Errorf("class %q is a %q, not an audio effect", cls->name, cls->category));
  auto made = (*module)->CreateInstance(*cls);
  if (!made) return Fail(made.error());
  Instance& inst = **made;
  if (auto s = inst.Initialize(); !s) return s;
  if (inst.processor() == nullptr)
    return Fail(Errorf("class %q has no audio processor", cls->name));

  auto inputs = inst.Buses(vst3::kAudio, vst3::kInput);
  auto outputs = inst.Buses(vst3::kAudio, vst3::kOutput);
  const BusDesc* inBus = mainBus(inputs);
  const BusDesc* outBus = mainBus(outputs);
  if (inBus == nullptr || inBus->channelCount < 1)
    return Fail(Errorf("class %q takes no audio input", cls->name));
  if (outBus == nullptr || outBus->channelCount < 1)
    return Fail(Errorf("class %q has no audio output", cls->name));
  // A mono file feeds every input channel; otherwise the counts must match.
  if (inInfo.channels != inBus->channelCount && inInfo.channels != 1)
    return Fail(Errorf("class %q takes %s, %s has %d", cls->name, channels(inBus->channelCount),
                       o.input, inInfo.channels));

  auto handler = ComponentHandler::Create();
  if (inst.controller() != nullptr) {
    if (auto s = inst.SetComponentHandler(handler->ihandler()); !s) return s;
  }
  if (!o.stateIn.empty()) {
    auto bytes = readFile(o.stateIn);
    if (!bytes) return Fail(bytes.error());
    if (auto s = inst.SetState(*bytes); !s)
      return Fail(Errorf("%s: the plug-in refused the state (%w)", o.stateIn, s.error()));
  }
  auto sets = ApplySettings(inst, o.sets);
  if (!sets) return Fail(sets.error());

  SF_INFO outInfo = inInfo;
  outInfo.channels = outBus->channelCount;
  outInfo.frames = 0;
  if (!sf_format_check(&outInfo))
    return Fail(Errorf("cannot write %s in the format of %s with %s", o.output, o.input,
                       channels(outInfo.channels)));

  auto outFile = PendingFile::Create(o.output);
  if (!outFile) return Fail(outFile.error());
  SndFile out;
  out.f = sf_open_fd(outFile->ReleaseFd(), SFM_WRITE, &outInfo, SF_TRUE);
  if (out.f == nullptr) return Fail(Errorf("cannot write %s: %s", o.output, sf_strerror(nullptr)));
  sf_command(out.f, SFC_SET_CLIPPING, nullptr, SF_TRUE);

  for (const auto& b : inputs)
    (void)inst.ActivateBus(vst3::kAudio, vst3::kInput, b.index, &b == inBus);
  for (const auto& b : outputs)
    (void)inst.ActivateBus(vst3::kAudio, vst3::kOutput, b.index, &b == outBus);
  double rate = inInfo.samplerate;
  if (auto s = inst.SetupProcessing(rate, o.block, vst3::kOffline); !s) return s;
  if (auto s = inst.SetActive(true); !s) return s;
  if (auto s = inst.SetProcessing(true); !s) return s;

  BlockRunner runner(inst, o.block, rate);
  runner.data().processMode = vst3::kOffline;
  for (const auto& [id, v] : *sets) runner.inputChanges().Add(id, 0, v);
  for (int32_t b = 0; b < runner.inputBuses(); ++b)
    for (int32_t c = 0; c < runner.inputChannels(b); ++c)
      std::fill_n(runner.input(b, c).data(), o.block, 0.0f);

  // Output starts after the plug-in's latency, so the file lines up with its input.
  const int64_t total = inInfo.frames;
  const int64_t latency = inst.LatencySamples();
  const int inCh = inInfo.channels, outCh = outBus->channelCount;
  std::vector<float> inFrames(static_cast<size_t>(o.block) * static_cast<size_t>(inCh));
  std::vector<float> outFrames(static_cast<size_t>(o.block) * static_cast<size_t>(outCh));
  Progress progress("processing");
  int64_t fed = 0, written = 0, skip = latency;
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  while (written < total) {
    if (interrupted) return Fail(Errorf("interrupted at frame %d of %d", written, total));
    int32_t n = static_cast<int32_t>(std::min<int64_t>(o.block, total + latency - fed));
    sf_count_t got = fed < total ? sf_readf_float(in.f, inFrames.data(), n) : 0;
    if (fed < total && got < std::min<int64_t>(n, total - fed))
      return Fail(Errorf("cannot read %s: %s", o.input, sf_strerror(in.f)));
    for (int32_t c = 0; c < inBus->channelCount; ++c) {
      float* dst = runner.input(inBus->index, c).data();
      int src = inCh == 1 ? 0 : c;
      for (int32_t i = 0; i < n; ++i)
        dst[i] = i < got ? inFrames[static_cast<size_t>(i) * inCh + src] : 0.0f;
    }
    vst3::tresult r = runner.Process(n);
    if (r != vst3::kResultOk)
      return Fail(Errorf("process returned %s at frame %d", ResultName(r), fed));
    fed += n;
    int32_t from = static_cast<int32_t>(std::min<int64_t>(skip, n));
    skip -= from;
    int32_t keep = static_cast<int32_t>(std::min<int64_t>(n - from, total - written));
    for (int32_t c = 0; c < outCh; ++c) {
      const float* src = runner.output(outBus->index, c).data();
      for (int32_t i = 0; i < keep; ++i)
        outFrames[static_cast<size_t>(i) * outCh + c] = src[from + i];
    }
    if (keep > 0 && sf_writef_float(out.f, outFrames.data(), keep) != keep)
      return Fail(Errorf("cannot write %s: %s", o.output, sf_strerror(out.f)));
    written += keep;
    progress.Update(written, total);
  }
  progress.Stop();

  if (auto s = inst.SetProcessing(false); !s) return s;
  if (auto s = inst.SetActive(false); !s) return s;

  std::optional<PendingFile> stateFile;
  if (!o.stateOut.empty()) {
    auto bytes = inst.GetState();
    if (!bytes) return Fail(bytes.error());
    auto f = PendingFile::Create(o.stateOut);
    if (!f) return Fail(f.error());
    if (auto s = f->Write(*bytes); !s) return s;
    stateFile.emplace(std::move(*f));
  }

  if (int e = sf_close(std::exchange(out.f, nullptr)); e != 0)
    return Fail(Errorf("cannot write %s: %s", o.output, sf_error_number(e)));
  if (auto s = outFile->Commit(); !s) return s;
  if (stateFile) {
    if (auto s = stateFile->Commit(); !s) return s;
  }
  return {};
}

}  // namespace

int Process(const std::vector<std::string>& args) {
  auto o = parseArgs(args);
  if (!o) return Report(o.error().Text(), kExitUsage);
  if (auto s = run(*o); !s) return Report(s.error().Text());
  return 0;
}

}  // namespace vexa::host::cli
