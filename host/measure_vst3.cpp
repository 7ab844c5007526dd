/*
 * Lets the measurement drive a hosted VST 3 effect through the Subject interface. Each call of the
 * maker builds a new instance, initialises it and settles which bus per direction carries the
 * audio. Set must come before Start: it queues normalized values that Start hands to the block
 * runner for the first frame of the first block. Process then copies samples into the runner, runs
 * one block and copies the result out. Failures come back as errors at each step, and the instance
 * is torn down with its subject.
 */
#include "host/measure_vst3.h"

#include <algorithm>
#include <cstring>

#include "framework/base/format.h"
#include "host/block_runner.h"
#include "host/cli_support.h"
#include "host/component_handler.h"
#include "host/instance.h"

namespace vexa::host::measure {

namespace {

// The first main bus of a direction, else the first bus; -1 for none.
int mainBus(const std::vector<BusDesc>& buses) {
  // Gives a position in the list: an auxiliary bus followed by a main one yields 1, two auxiliary
  // buses yield 0.
  for (size_t i = 0; i < buses.size(); ++i)
    if (buses[i].busType == vst3::kMain) return static_cast<int>(i);
  return buses.empty() ? -1 : 0;
}

// Parameters a user sets: not the program selector, nothing hidden, read-only
// or bypassing.
bool userParameter(const ParamDesc& p) {
  // One of these flags is enough to leave a parameter out.
  return (p.flags &
          (vst3::kIsProgramChange | vst3::kIsHidden | vst3::kIsReadOnly | vst3::kIsBypass)) == 0;
}

class vst3Subject final : public Subject {
 public:
  static std::expected<std::unique_ptr<Subject>, Error> Make(const std::shared_ptr<Module>& module,
                                                             const ClassInfo& cls) {
    // Checked before CreateInstance, so nothing is created for a class of another kind.
    if (cls.category != kAudioModuleClass)
      return Fail(Errorf("class %q is a %q, not an audio effect", cls.name, cls.category));
    auto made = module->CreateInstance(cls);
    if (!made) return Fail(made.error());
    // The constructor is private, so make_unique cannot reach it. From here the subject owns the
    // instance, and each early return below destroys both.
    std::unique_ptr<vst3Subject> s(new vst3Subject(std::move(*made)));
    Instance& inst = *s->inst_;
    if (auto st = inst.Initialize(); !st) return Fail(st.error());
    if (inst.processor() == nullptr)
      return Fail(Errorf("class %q has no audio processor", cls.name));
    if (inst.controller() != nullptr) {
      if (auto st = inst.SetComponentHandler(s->handler_->ihandler()); !st) return Fail(st.error());
    }
    for (int32_t dir : {vst3::kInput, vst3::kOutput}) {
      const auto buses = inst.Buses(vst3::kAudio, dir);
      const int main = mainBus(buses);
      // Switches each bus explicitly, the chosen one on and the others off. A refusal is ignored
      // and does not stop the measurement.
      for (const auto& b : buses)
        (void)inst.ActivateBus(vst3::kAudio, dir, b.index, b.index == main);
      // No bus, or a negative count from the plug-in, becomes 0 channels. The copy loops in
      // Process then never run, so a bus number of -1 never reaches the runner.
      const int channels =
          main < 0 ? 0 : std::max(0, buses[static_cast<size_t>(main)].channelCount);
      (dir == vst3::kInput ? s->inBus_ : s->outBus_) = main;
      (dir == vst3::kInput ? s->inChannels_ : s->outChannels_) = channels;
    }
    return std::unique_ptr<Subject>(std::move(s));
  }

  int InputChannels() const override { return inChannels_; }
  int OutputChannels() const override { return outChannels_; }

  std::vector<std::string> ParameterNames() const override {
    std::vector<std::string> names;
    for (const ParamDesc& p : inst_->Parameters())
      if (userParameter(p)) names.push_back(p.title);
    return names;
  }

  Status Set(std::string_view name, std::string_view text) override {
    auto set = cli::ApplySettings(*inst_, {{std::string(name), std::string(text)}});
    if (!set) return Fail(set.error());
    // Appending keeps the order of the calls: a parameter set twice is queued twice, with the
    // later value last.
    pending_.insert(pending_.end(), set->begin(), set->end());
    return {};
  }

  std::expected<double, Error> Plain(std::string_view name) const override {
    auto p = inst_->FindParameter(name);
    if (!p) return Fail(p.error());
    vst3::IEditController* c = inst_->controller();
    // VST 3 exchanges values from 0 to 1; the controller holds the mapping to units such as Hz.
    return c->vtbl->normalizedParamToPlain(c, p->id, inst_->Normalized(p->id));
  }

  // Adds the unit only where the text does not already end with it: "100" with unit Hz becomes
  // "100 Hz", while "100 Hz" stays as it is.
  std::expected<std::string, Error> Text(std::string_view name) const override {
    auto p = inst_->FindParameter(name);
    if (!p) return Fail(p.error());
    auto text = inst_->ValueText(p->id, inst_->Normalized(p->id));
    if (!text) return Fail(text.error());
    // Some plug-ins write their unit into the text, others leave it to the host.
    if (!p->units.empty() && !text->ends_with(p->units)) *text += " " + p->units;
    return *text;
  }

  Status Start(double rate, int32_t maxBlock) override {
    // VST 3 fixes this order: the setup is made while the component is inactive, then it is
    // activated, and only then may processing start.
    if (auto st = inst_->SetupProcessing(rate, maxBlock, vst3::kRealtime); !st) return st;
    if (auto st = inst_->SetActive(true); !st) return st;
    if (auto st = inst_->SetProcessing(true); !st) return st;
    runner_ = std::make_unique<BlockRunner>(*inst_, maxBlock, rate);
    // Silences the inputs of every bus, side chains included, because Process writes to the main
    // bus alone.
    for (int32_t b = 0; b < runner_->inputBuses(); ++b)
      for (int32_t c = 0; c < runner_->inputChannels(b); ++c)
        std::fill_n(runner_->input(b, c).data(), maxBlock, 0.0f);
    // Offset 0 makes the settings take effect from the first frame. Clearing the queue afterwards
    // keeps a later Start from sending them again.
    for (const auto& [id, v] : pending_) runner_->inputChanges().Add(id, 0, v);
    pending_.clear();
    return {};
  }

  Status Process(std::span<const float* const> in, std::span<float* const> out,
                 int32_t n) override {
    // No runner means Start has not succeeded; more frames than maxBlock would run past the
    // runner's buffers.
    if (!runner_ || n < 0 || n > runner_->maxBlock())
      return Fail(Errorf("cannot process %d frames", n));
    // Copies only channels that both sides have: a stereo bus given a single input span gets
    // channel 0 alone.
    for (int c = 0; c < inChannels_ && static_cast<size_t>(c) < in.size(); ++c)
      std::copy_n(in[static_cast<size_t>(c)], n, runner_->input(inBus_, c).data());
    const vst3::tresult r = runner_->Process(n);
    if (r != vst3::kResultOk)
      return Fail(Errorf("process returned %s at frame %d", ResultName(r), frames_));
    // Counted only after success, so an error names the first frame of the failing block: with
    // blocks of 512, a failure in the third reports frame 1024.
    frames_ += n;
    for (int c = 0; c < outChannels_ && static_cast<size_t>(c) < out.size(); ++c)
      std::copy_n(runner_->output(outBus_, c).data(), n, out[static_cast<size_t>(c)]);
    return {};
  }

  int64_t LatencyFrames() const override { return inst_->LatencySamples(); }

 private:
  explicit vst3Subject(std::unique_ptr<Instance> inst)
      : handler_(ComponentHandler::Create()), inst_(std::move(inst)) {}

  Ref<ComponentHandler> handler_;  // outlives the instance, which clears it at teardown
  std::unique_ptr<Instance> inst_;
  // Declared after inst_ and therefore destroyed before it, since it was built on a reference to
  // that instance.
  std::unique_ptr<BlockRunner> runner_;
  std::vector<std::pair<vst3::ParamID, double>> pending_;
  int inBus_ = -1, outBus_ = -1;
  int inChannels_ = 0, outChannels_ = 0;
  int64_t frames_ = 0;
};

}  // namespace

SubjectMaker VST3Subjects(std::shared_ptr<Module> module, ClassInfo cls) {
  // The maker owns its copies, so it can be called again and again, and the module stays loaded
  // for as long as the maker exists.
  return [module = std::move(module),
          cls = std::move(cls)]() -> std::expected<std::unique_ptr<Subject>, Error> {
    return vst3Subject::Make(module, cls);
  };
}

}  // namespace vexa::host::measure
