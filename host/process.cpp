// vexa-host process: renders an audio file through one class of a plug-in
// (VST 3, CLAP or LV2), offline, in host-sized blocks, with parameters set by
// their display texts, automation at given frames, and state read and written
// through the format's own state calls. Nothing is written under OUT (or the
// state file) unless the whole run succeeds: output goes to a hidden temporary
// file beside it that is renamed at the end.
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
#include "host/cli.h"
#include "host/cli_support.h"
#include "host/plugin.h"

namespace vexa::host::cli {

namespace {

// One --automate NAME@FRAME=VALUE.
struct Automation {
  std::string name, text;
  int64_t frame = 0;
};

struct Options {
  std::string bundle, input, output;
  std::string className;
  std::vector<plugin::Setting> sets;
  std::vector<Automation> automation;  // in frame order, stable
  std::string stateIn, stateOut;
  int32_t block = 512;
};

constexpr int32_t kMaxBlock = 1 << 20;

// Set by SIGINT and SIGTERM: the block loop stops and the temporary files go.
volatile std::sig_atomic_t interrupted = 0;
// Only sets the flag, as little else is allowed in a signal handler. The block loop sees it before
// its next block and returns an ordinary error, so the destructors in run still do their work.
void onSignal(int) {
  interrupted = 1;
}

// Splits at the first '@' and then at the first '=' after it: "Gain@48000=-6 dB" gives the name
// "Gain", frame 48000 and the text "-6 dB". A name therefore cannot contain '@', while the value
// may contain either sign or be empty.
std::expected<Automation, Error> parseAutomation(const std::string& value) {
  const size_t at = value.find('@');
  const size_t eq = at == std::string::npos ? at : value.find('=', at);
  Automation a;
  // A missing '@' leaves eq at npos too, so the second test stops the expression before any
  // pointer is formed from it. The number must end exactly at the '=', which refuses "12x" and
  // "1.5" as frames.
  if (at == 0 || eq == std::string::npos ||
      std::from_chars(value.data() + at + 1, value.data() + eq, a.frame) !=
          std::from_chars_result{value.data() + eq, std::errc()} ||
      eq == at + 1 || a.frame < 0)
    return Fail(
        Errorf("--automate takes NAME@FRAME=VALUE (FRAME a whole number from 0), not %q", value));
  a.name = value.substr(0, at);
  a.text = value.substr(eq + 1);
  return a;
}

// Options are taken in the order ParseArgs lists them: --set and --automate accumulate, while a
// later --class, --block or state path replaces an earlier one.
std::expected<Options, Error> parseArgs(const std::vector<std::string>& args) {
  auto parsed =
      ParseArgs(args, {"--class", "--set", "--automate", "--state-in", "--state-out", "--block"});
  if (!parsed) return Fail(parsed.error());
  Options o;
  for (const auto& [name, value] : parsed->options) {
    if (name == "--class") {
      o.className = value;
    } else if (name == "--set") {
      auto setting = ParseSetting(value);
      if (!setting) return Fail(setting.error());
      o.sets.push_back({setting->name, setting->text});
    } else if (name == "--automate") {
      auto a = parseAutomation(value);
      if (!a) return Fail(a.error());
      o.automation.push_back(std::move(*a));
    } else if (name == "--state-in") {
      o.stateIn = value;
    } else if (name == "--state-out") {
      o.stateOut = value;
    } else {
      // Of the names passed to ParseArgs, only --block is left here. The whole value must be a
      // number, so "512x" is refused because the conversion stops before its end.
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
  // run walks this list once with a single index and so needs it in frame order. The stable sort
  // keeps changes for the same frame in the order they were listed.
  std::stable_sort(o.automation.begin(), o.automation.end(),
                   [](const Automation& a, const Automation& b) { return a.frame < b.frame; });
  return o;
}

// A progress bar on standard error, drawn only when it is a terminal.
class Progress {
 public:
  explicit Progress(std::string label)
      : label_(std::move(label)), on_(::isatty(STDERR_FILENO) == 1) {}
  // Covers the early returns in run: the bar's line is ended before Process reports the error.
  ~Progress() { Stop(); }
  // Draws only when the whole percentage changes, so calling it for every small block is cheap. At
  // 250 of 1000 frames pct is 25 and fill is 25 * 30 / 100 = 7, giving 7 marks and 23 dots.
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

// Closes the handle on whichever path leaves run. Code that closes it itself must set f to null
// first, or it would be closed twice.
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

std::string channels(int n) {
  return Sprintf("%d channel%s", n, n == 1 ? "" : "s");
}

// Opens the input, prepares the plug-in and resolves the automation before it creates any output
// file, so a bad argument is reported before anything is rendered. After that come the block loop,
// the optional state and finally the commits.
Status run(const Options& o) {
  SF_INFO inInfo{};
  SndFile in;
  struct stat st {};
  // Asked before sf_open so that a missing or unreachable file is reported with the system's own
  // reason.
  if (::stat(o.input.c_str(), &st) != 0)
    return Fail(Errorf("cannot read %s: %s", o.input, std::strerror(errno)));
  in.f = sf_open(o.input.c_str(), SFM_READ, &inInfo);
  if (in.f == nullptr) return Fail(Errorf("cannot read %s: %s", o.input, sf_strerror(nullptr)));

  auto library = plugin::Library::Load(o.bundle);
  if (!library) return Fail(library.error());
  auto cls = (*library)->FindClass(o.className);
  if (!cls) return Fail(cls.error());
  if (!cls->effect) return Fail(Error(cls->notEffect));
  auto made = (*library)->Create(*cls);
  if (!made) return Fail(made.error());
  plugin::Instance& inst = **made;
  if (!inst.processes()) return Fail(Errorf("class %q has no audio processor", cls->name));

  const int inChannels = inst.InputChannels(), outChannels = inst.OutputChannels();
  if (inChannels < 1) return Fail(Errorf("class %q takes no audio input", cls->name));
  if (outChannels < 1) return Fail(Errorf("class %q has no audio output", cls->name));
  // A mono file feeds every input channel; otherwise the counts must match.
  if (inInfo.channels != inChannels && inInfo.channels != 1)
    return Fail(Errorf("class %q takes %s, %s has %d", cls->name, channels(inChannels), o.input,
                       inInfo.channels));

  if (!o.stateIn.empty()) {
    auto bytes = readFile(o.stateIn);
    if (!bytes) return Fail(bytes.error());
    if (auto s = inst.LoadState(*bytes); !s)
      return Fail(Errorf("%s: the plug-in refused the state (%w)", o.stateIn, s.error()));
  }
  // Follows LoadState so that --set values are applied on top of the restored state; the other way
  // round, the state could overwrite them.
  if (auto s = plugin::ApplySettings(inst, o.sets); !s) return s;

  // Automation in the format's own values, by input frame.
  std::vector<std::pair<int64_t, plugin::Change>> automation;
  for (const Automation& a : o.automation) {
    auto p = inst.FindParam(a.name);
    if (!p) return Fail(p.error());
    auto v = inst.Parse(p->id, a.text);
    if (!v) return Fail(Errorf("parameter %q does not accept %q", p->name, a.text));
    // Valid frames run from 0 to frames - 1: a file of 48000 frames accepts 47999 and refuses
    // 48000. An empty file accepts no automation at all.
    if (a.frame >= inInfo.frames)
      return Fail(Errorf("--automate %s@%d lies beyond the end of %s (%d frames)", a.name, a.frame,
                         o.input, inInfo.frames));
    // The 0 is a placeholder for the offset, which is known only once the block loop reaches the
    // frame.
    automation.push_back({a.frame, {0, p->id, *v}});
  }

  // The output takes its sample rate and sample format from the input, whatever the extension of
  // OUT. Only the channel count changes, and not every format can hold every count, hence the
  // check.
  SF_INFO outInfo = inInfo;
  outInfo.channels = outChannels;
  outInfo.frames = 0;
  if (!sf_format_check(&outInfo))
    return Fail(Errorf("cannot write %s in the format of %s with %s", o.output, o.input,
                       channels(outInfo.channels)));

  auto outFile = PendingFile::Create(o.output);
  if (!outFile) return Fail(outFile.error());
  SndFile out;
  // SF_TRUE makes libsndfile own the descriptor and close it in sf_close. As out is declared after
  // outFile, an early return closes the sound file before the pending file is destroyed.
  out.f = sf_open_fd(outFile->ReleaseFd(), SFM_WRITE, &outInfo, SF_TRUE);
  if (out.f == nullptr) return Fail(Errorf("cannot write %s: %s", o.output, sf_strerror(nullptr)));
  // Samples beyond full scale are clamped when they are converted to an integer format; without
  // this they could wrap around.
  sf_command(out.f, SFC_SET_CLIPPING, nullptr, SF_TRUE);

  double rate = inInfo.samplerate;
  if (auto s = inst.Start(rate, o.block, true); !s) return s;

  // Output starts after the plug-in's latency, so the file lines up with its input.
  const int64_t total = inInfo.frames;
  const int64_t latency = inst.Latency();
  const int inCh = inInfo.channels, outCh = outChannels;
  std::vector<float> inFrames(static_cast<size_t>(o.block) * static_cast<size_t>(inCh));
  std::vector<float> outFrames(static_cast<size_t>(o.block) * static_cast<size_t>(outCh));
  Progress progress("processing");
  std::vector<plugin::Change> changes;
  // Even if every change falls into one block, push_back in the loop does not have to reallocate.
  changes.reserve(automation.size());
  size_t nextChange = 0;
  // fed counts the frames given to the plug-in, including silence after the input ends; written
  // counts the frames stored; skip is the latency still to be discarded. With 1000 input frames, a
  // latency of 100 and blocks of 512, the loop feeds 512, 512 and 76 frames and stores 412, 512
  // and 76, which makes 1000 again.
  int64_t fed = 0, written = 0, skip = latency;
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  // An empty input never enters the loop and gives an output without frames.
  while (written < total) {
    if (interrupted) return Fail(Errorf("interrupted at frame %d of %d", written, total));
    // The last block is cut short so that exactly total + latency frames are fed. n never exceeds
    // o.block, the size the buffers were made for and Start was told.
    int32_t n = static_cast<int32_t>(std::min<int64_t>(o.block, total + latency - fed));
    sf_count_t got = fed < total ? sf_readf_float(in.f, inFrames.data(), n) : 0;
    // A block that crosses the end of the input may come back short, but fewer frames than the
    // header promised is a read error and must not be passed off as silence.
    if (fed < total && got < std::min<int64_t>(n, total - fed))
      return Fail(Errorf("cannot read %s: %s", o.input, sf_strerror(in.f)));
    // Turns the interleaved file frames into one buffer per channel. Frames from got onwards
    // become zeros, which push the delayed tail out of the plug-in.
    for (int32_t c = 0; c < inChannels; ++c) {
      float* dst = inst.Input(c).data();
      int src = inCh == 1 ? 0 : c;
      for (int32_t i = 0; i < n; ++i)
        dst[i] = i < got ? inFrames[static_cast<size_t>(i) * inCh + src] : 0.0f;
    }
    changes.clear();
    // Takes the changes that fall before the end of this block and makes their frames relative to
    // its start: frame 700 with fed at 512 gets offset 188. nextChange carries over between
    // blocks, so each change is sent once.
    for (; nextChange < automation.size() && automation[nextChange].first < fed + n; ++nextChange) {
      plugin::Change c = automation[nextChange].second;
      c.offset = static_cast<int32_t>(automation[nextChange].first - fed);
      changes.push_back(c);
    }
    if (auto s = inst.Process(n, changes); !s) return s;
    fed += n;
    // While latency remains, the head of the block is dropped. A latency longer than the block
    // uses it up entirely, which leaves keep at 0 and writes nothing.
    int32_t from = static_cast<int32_t>(std::min<int64_t>(skip, n));
    skip -= from;
    int32_t keep = static_cast<int32_t>(std::min<int64_t>(n - from, total - written));
    for (int32_t c = 0; c < outCh; ++c) {
      const float* src = inst.Output(c).data();
      for (int32_t i = 0; i < keep; ++i)
        outFrames[static_cast<size_t>(i) * outCh + c] = src[from + i];
    }
    if (keep > 0 && sf_writef_float(out.f, outFrames.data(), keep) != keep)
      return Fail(Errorf("cannot write %s: %s", o.output, sf_strerror(out.f)));
    written += keep;
    progress.Update(written, total);
  }
  progress.Stop();

  if (auto s = inst.Stop(); !s) return s;

  std::optional<PendingFile> stateFile;
  // The state is read after the whole render and after Stop. It is written to its pending file
  // before the audio is committed, so a failure to save or write it leaves OUT untouched.
  if (!o.stateOut.empty()) {
    auto bytes = inst.SaveState();
    if (!bytes) return Fail(bytes.error());
    auto f = PendingFile::Create(o.stateOut);
    if (!f) return Fail(f.error());
    if (auto s = f->Write(*bytes); !s) return s;
    stateFile.emplace(std::move(*f));
  }

  // Closing completes the file and can fail, so it is done here, where the result can be checked,
  // and before Commit. The exchange leaves null behind for the destructor of out.
  if (int e = sf_close(std::exchange(out.f, nullptr)); e != 0)
    return Fail(Errorf("cannot write %s: %s", o.output, sf_error_number(e)));
  if (auto s = outFile->Commit(); !s) return s;
  if (stateFile) {
    if (auto s = stateFile->Commit(); !s) return s;
  }
  return {};
}

}  // namespace

// A bad command line ends with kExitUsage; a failure during the run uses Report's default exit
// code.
int Process(const std::vector<std::string>& args) {
  auto o = parseArgs(args);
  if (!o) return Report(o.error().Text(), kExitUsage);
  if (auto s = run(*o); !s) return Report(s.error().Text());
  return 0;
}

}  // namespace vexa::host::cli
