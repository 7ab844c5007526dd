/*
 * Implements the test processors and wraps each in a small plug-in object that creates a fresh
 * processor on request. Constructors fill the parameter registry and throw if a parameter cannot
 * be built or added, so a wrong definition shows at creation. During processing most of these
 * processors copy or scale audio, while some append what they saw to public members that a test
 * reads afterwards. Those records have no locking here, so a test should read them when no
 * processing is running.
 */
#include "framework/testplugins/plugins.h"

#include <stdexcept>

#include "framework/base/format.h"
#include "framework/testplugins/editor.h"
#include "framework/testplugins/latency.h"

namespace vexa::testplugins {

namespace {

// Turns a refused registration into an exception, because a constructor has no status to return.
void mustAdd(param::Registry& registry, const std::shared_ptr<param::Parameter>& p) {
  if (auto ok = registry.Add(p); !ok) throw std::runtime_error(ok.error().Text());
}

// Reports a failed build with the builder's own message. Needed for definitions with ranges, steps
// or lists, where TryBuild hands back an error instead of a parameter.
template <typename B>
std::shared_ptr<param::Parameter> mustBuild(B&& b) {
  param::BuildResult r = b.TryBuild();
  if (r.err) throw std::runtime_error(r.err->Text());
  return r.param;
}

bus::Configuration noteBuses() {
  return bus::NewBuilder()
      .WithAudioInput("Stereo In", 2)
      .WithAudioOutput("Stereo Out", 2)
      .WithEventInput("Notes In")
      .WithEventOutput("Notes Out")
      .MustBuild();
}

// Serves any processor type that can be built without arguments. PassThroughProcessor and
// RecorderProcessor qualify through their default arguments: 16 parameters and no explicit bus
// configuration.
template <typename P>
class simplePlugin final : public plugin::Plugin {
 public:
  simplePlugin(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}
  plugin::Info GetInfo() const override { return {id_, name_, "1.0.0", "Tevlin Project", "Fx"}; }
  // A new processor per call, so two instances of one plug-in share no parameters or records.
  std::unique_ptr<plugin::Processor> CreateProcessor() const override {
    return std::make_unique<P>();
  }

 private:
  std::string id_, name_;
};

template <typename P>
std::shared_ptr<const plugin::Plugin> makePlugin(const char* suffix, const char* name) {
  return std::make_shared<simplePlugin<P>>(std::string("org.tevlinproject.vexa-test.") + suffix,
                                           name);
}

}  // namespace

// ---- Gain ----

GainProcessor::GainProcessor() {
  mustAdd(*params, mustBuild(param::New(kGain, "Gain").Default(1)));
  // The 100000 given to Logarithmic equals the ratio of the range ends, 1000 / 0.01. With a null
  // formatter only the parser is supplied.
  mustAdd(*params, mustBuild(param::New(kFrequency, "Frequency")
                                 .ShortName("Freq")
                                 .Unit("Hz")
                                 .Range(0.01, 1000)
                                 .Logarithmic(100000)
                                 .Default(440)
                                 .Formatter(nullptr, param::FrequencyParser)));
  // Four steps over 0..4 put the values at 0, 1, 2, 3 and 4.
  mustAdd(*params, mustBuild(param::New(kMode, "Mode").Range(0, 4).Steps(4)));
  mustAdd(*params, mustBuild(param::Choice(kPolarity, "Polarity",
                                           {{0, "Normal", {}}, {1, "Inverted", {"inv"}}})));
}

void GainProcessor::ProcessAudio(process::Context& ctx) {
  // Read once per call, so gain and polarity are constant over the chunk. With Gain at 0.5 and
  // Polarity inverted, the factor is -0.5.
  float gain = static_cast<float>(ctx.ParameterValue(kGain));
  if (ctx.ParameterValue(kPolarity) >= 0.5) gain = -gain;
  const size_t n = static_cast<size_t>(ctx.NumSamples());
  for (size_t c = 0; c < ctx.Output.size(); ++c) {
    process::Channel out = ctx.Output[c];
    const process::Channel* in = c < ctx.Input.size() ? &ctx.Input[c] : nullptr;
    for (size_t i = 0; i < n && i < out.size(); ++i) {
      // An output channel or sample with no input behind it becomes silence. Each sample is read
      // before the same position is written, so input and output may share memory.
      out[i] = in && i < in->size() ? (*in)[i] * gain : 0.0f;
    }
  }
}

// ---- PassThrough ----

PassThroughProcessor::PassThroughProcessor(int count) {
  for (int i = 0; i < count; ++i) {
    // IDs and names follow the loop index: a count of 3 gives P0, P1 and P2, and a count of 0
    // registers nothing.
    mustAdd(*params, param::New(static_cast<uint32_t>(i), Sprintf("P%d", i)).Build());
  }
}

void PassThroughProcessor::ProcessAudio(process::Context& ctx) {
  ctx.PassThrough();
}

// ---- NoteEcho ----

NoteEchoProcessor::NoteEchoProcessor() : BaseProcessor(noteBuses()) {
  extraOutput.reserve(16);
  // Room for 256 recorded events; recording more makes the vector allocate during processing.
  seen.reserve(256);
}

void NoteEchoProcessor::ProcessAudio(process::Context& ctx) {
  ctx.PassThrough();
  for (const midi::Event& e : ctx.InputEvents()) {
    // Uses the counter before it is raised, so events of the first chunk are stored with index 0.
    if (record) seen.emplace_back(chunks, e);
    ctx.AddOutputEvent(e);
  }
  // Added after the echoes whatever their offsets, so the order of addition need not be the order
  // in time.
  for (const midi::Event& e : extraOutput) ctx.AddOutputEvent(e);
  ++chunks;
}

// ---- Throwing ----

ThrowingProcessor::ThrowingProcessor() {
  mustAdd(*params, mustBuild(param::New(kFault, "Fault").Steps(1)));
}

void ThrowingProcessor::ProcessAudio(process::Context& ctx) {
  // Counted before the throw, so calls includes the failing ones. A failing call leaves the output
  // buffers untouched, because PassThrough is not reached.
  ++calls;
  if (ctx.ParameterValue(kFault) >= 0.5) throw std::runtime_error("test fault in ProcessAudio");
  ctx.PassThrough();
}

// ---- Recorder ----

RecorderProcessor::RecorderProcessor(std::optional<bus::Configuration> buses)
    : BaseProcessor(std::move(buses)) {
  mustAdd(*params, param::New(kA, "A").Build());
  mustAdd(*params, param::New(kB, "B").Build());
}

// Stores channel addresses and lengths, not samples, and writes no output. The pointers serve for
// comparing addresses; the memory behind them may be gone once the call has returned.
void RecorderProcessor::ProcessAudio(process::Context& ctx) {
  Chunk c;
  c.numSamples = ctx.NumSamples();
  for (auto ch : ctx.Input) c.inputs.push_back(ch.data());
  for (auto ch : ctx.Output) {
    c.outputs.push_back(ch.data());
    c.outputLengths.push_back(ch.size());
  }
  // Without per-bus views both totals stay 0. With them the channels are summed over the buses:
  // two stereo inputs give 4.
  if (ctx.Buses) {
    for (auto& b : ctx.Buses->InputBuses) c.inputBusChannels += b.Channels.size();
    for (auto& b : ctx.Buses->OutputBuses) c.outputBusChannels += b.Channels.size();
  }
  c.a = ctx.ParameterValue(kA);
  c.b = ctx.ParameterValue(kB);
  c.sampleRate = ctx.SampleRate;
  c.transport = ctx.Transport;
  chunks.push_back(std::move(c));
}

Status RecorderProcessor::Terminate() {
  ++terminateCalls;
  // Failures are used up one by one: with failTerminate at 2, two calls fail and the third
  // succeeds, leaving terminateCalls at 3.
  if (failTerminate > 0) {
    --failTerminate;
    return Fail(Error("terminate refused"));
  }
  return {};
}

Status RecorderProcessor::SetProcessing(bool processing) {
  // A refused change returns before the push, so processingStates lists only accepted ones.
  if (refuseProcessing) return Fail(Error("processing refused"));
  processingStates.push_back(processing);
  return {};
}

void RecorderProcessor::AutomationParameterChanged(uint32_t id, double value) {
  automation.emplace_back(id, value);
}

void RecorderProcessor::ObserveHostCall(const plugin::HostCall& call) {
  // The method name is copied into a string of its own, so the record does not depend on the call
  // object.
  calls.push_back({std::string(call.Method), call.Int[0], call.Int[1], call.Int[2], call.Float});
}

void RecorderProcessor::ControllerParameterChanged(uint32_t id, double value) {
  controller.emplace_back(id, value);
}

void RecorderProcessor::SetLatencyChangeNotifier(plugin::LatencyChangeNotifier notify) {
  notifyLatency = std::move(notify);
}

std::vector<RecorderProcessor::Call> RecorderProcessor::CallsOf(std::string_view method) const {
  std::vector<Call> out;
  for (const Call& c : calls) {
    if (c.method == method) out.push_back(c);
  }
  return out;
}

// ---- Programs ----

ProgramsProcessor::ProgramsProcessor()
    : BaseProcessor(bus::NewBuilder()
                        .WithAudioInput("Stereo In", 2)
                        .WithAudioOutput("Stereo Out", 2)
                        .WithEventInput("MIDI In")
                        .MustBuild()) {
  mustAdd(*params, param::New(kCutoff, "Cutoff").Default(0.5).Build());
  mustAdd(*params, param::New(kResonance, "Resonance").Build());
  // The program names share their order with kCutoffs in ApplyFactoryProgram; a new program needs
  // an entry in both and a higher bound there.
  list = {7, "Factory", kProgram, {"Init", "Bright", "Dark"}, 0};
}

void ProgramsProcessor::ProcessAudio(process::Context& ctx) {
  cutoffSeen.push_back(ctx.ParameterValue(kCutoff));
  ctx.PassThrough();
}

void ProgramsProcessor::ApplyFactoryProgram(int32_t index) {
  // Recorded before the range check, so an invalid index is visible to a test although it changes
  // nothing.
  applied.push_back(index);
  static constexpr double kCutoffs[] = {0.5, 0.9, 0.1};
  // Program 1, "Bright", sets Cutoff to 0.9. Resonance is left as it was by all three programs.
  if (index >= 0 && index < 3) params->Get(kCutoff)->SetNormalized(kCutoffs[index]);
}

// Bus and channel are ignored. The cases cover two controllers sharing one parameter, an explicit
// "no parameter" value, an ID that the registry does not hold, and no answer at all.
std::optional<uint32_t> ProgramsProcessor::MIDIControllerAssignment(int32_t, int16_t,
                                                                    int16_t controller) {
  switch (controller) {
    case 74:
    // 129 lies above the 0..127 of MIDI control changes, so the mapping is also exercised outside
    // that range.
    case 129:
      return kCutoff;
    case 71:
      return kResonance;
    case 1:
      // The same value as vst3::kNoParamId, and distinct from the nullopt of the default case.
      return 0xFFFFFFFFu;  // explicitly unmapped
    case 2:
      return 999;  // not a registered parameter
    default:
      return std::nullopt;
  }
}

// ---- Registration ----

std::shared_ptr<const plugin::Plugin> GainPlugin() {
  return makePlugin<GainProcessor>("gain", "Vexa Test Gain");
}
std::shared_ptr<const plugin::Plugin> PassThroughPlugin() {
  return makePlugin<PassThroughProcessor>("pass-through", "Vexa Test Pass-Through");
}
std::shared_ptr<const plugin::Plugin> NoteEchoPlugin() {
  return makePlugin<NoteEchoProcessor>("note-echo", "Vexa Test Note Echo");
}
std::shared_ptr<const plugin::Plugin> ThrowingPlugin() {
  return makePlugin<ThrowingProcessor>("throwing", "Vexa Test Throwing");
}
std::shared_ptr<const plugin::Plugin> RecorderPlugin() {
  return makePlugin<RecorderProcessor>("recorder", "Vexa Test Recorder");
}
std::shared_ptr<const plugin::Plugin> ProgramsPlugin() {
  return makePlugin<ProgramsProcessor>("programs", "Vexa Test Programs");
}

std::vector<std::shared_ptr<const plugin::Plugin>> AllPlugins() {
  return {GainPlugin(),     PassThroughPlugin(), NoteEchoPlugin(), ThrowingPlugin(),
          RecorderPlugin(), ProgramsPlugin(),    EditorPlugin(),   LatencyPlugin()};
}

}  // namespace vexa::testplugins
