// The contract between the framework and a plug-in: the Processor every plug-in
// implements, the optional capabilities the framework detects by asking whether
// the processor also implements them, and BaseProcessor, the common base that
// plug-ins build on.
//
// Threads: ProcessAudio, and the optional calls the process call makes
// (AutomationParameterChanged, ApplyFactoryProgram while processing, the host-call
// observer for process reports), run on the host's audio thread and must neither
// allocate nor wait. Everything else runs on the host's UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"
#include "framework/bus/bus.h"
#include "framework/param/registry.h"
#include "framework/process/context.h"

namespace vexa::state {
class ByteSink;
class ByteSource;
}  // namespace vexa::state

namespace vexa::plugin {

class EditorView;
struct EditorContext;

class Processor {
 public:
  virtual ~Processor() = default;
  // The instance's bus layout, or none. Copies share each bus's live activation flag.
  virtual std::optional<bus::Configuration> GetBuses() = 0;
  virtual int32_t GetLatencySamples() = 0;
  // The instance's parameters, or null.
  virtual std::shared_ptr<param::Registry> GetParameters() = 0;
  virtual int32_t GetTailSamples() = 0;
  virtual Status Initialize(double sampleRate, int32_t maxBlockSize) = 0;
  // One block or chunk. Audio thread.
  virtual void ProcessAudio(process::Context& ctx) = 0;
  virtual Status SetActive(bool active) = 0;
};

// One host call as reported to a HostCallObserver. Method is the interface name,
// a point and the method name ("IAudioProcessor.process"); Int holds up to three
// integer arguments and Float one floating-point argument, 0 where unused.
struct HostCall {
  std::string_view Method;  // a static text
  int64_t Int[3] = {0, 0, 0};
  double Float = 0;
};

// Told of each host call before the framework acts on it. The process reports
// arrive on the audio thread.
class HostCallObserver {
 public:
  virtual ~HostCallObserver() = default;
  virtual void ObserveHostCall(const HostCall& call) = 0;
};

// Terminated at most once per instance, however often the host terminates.
class TerminatingProcessor {
 public:
  virtual ~TerminatingProcessor() = default;
  virtual Status Terminate() = 0;
};

class ProcessingStateProcessor {
 public:
  virtual ~ProcessingStateProcessor() = default;
  // An error refuses the change.
  virtual Status SetProcessing(bool processing) = 0;
};

// Told of each host automation change as it is applied (audio thread); the value
// is finite and in 0..1.
class AutomationParameterProcessor {
 public:
  virtual ~AutomationParameterProcessor() = default;
  virtual void AutomationParameterChanged(uint32_t id, double value) = 0;
};

// Asks the host to query the latency again; callable from any thread.
using LatencyChangeNotifier = std::function<void()>;

class LatencyChangeProcessor {
 public:
  virtual ~LatencyChangeProcessor() = default;
  // Called once when the instance is created.
  virtual void SetLatencyChangeNotifier(LatencyChangeNotifier notify) = 0;
};

// How many output notes one block may queue; below 128 has no effect.
class OutputEventCapacityProvider {
 public:
  virtual ~OutputEventCapacityProvider() = default;
  virtual int32_t OutputEventCapacity(int32_t maxBlockSize) = 0;
};

// Custom bytes stored after the parameter values in the instance's state.
class StatefulProcessor {
 public:
  virtual ~StatefulProcessor() = default;
  virtual Status SaveCustomState(state::ByteSink& sink) = 0;
  virtual Status LoadCustomState(state::ByteSource& source) = 0;
};

// Told of each value the host sets through the controller (clamped to 0..1).
class ControllerParameterProcessor {
 public:
  virtual ~ControllerParameterProcessor() = default;
  virtual void ControllerParameterChanged(uint32_t id, double value) = 0;
};

// Maps MIDI controllers (0..127, and 128 after-touch, 129 pitch bend) of an
// event input bus to parameters.
class MIDIControllerMapper {
 public:
  virtual ~MIDIControllerMapper() = default;
  // The parameter ID, or none when the controller is not mapped.
  virtual std::optional<uint32_t> MIDIControllerAssignment(int32_t busIndex, int16_t channel,
                                                           int16_t controller) = 0;
};

// A processor's factory programs, published as one program list.
struct FactoryProgramList {
  int32_t ID = 0;  // program list ID
  std::string Name;
  uint32_t ParameterID = 0;        // the program-change parameter the framework creates
  std::vector<std::string> Names;  // one per program, in program order
  int32_t DefaultIndex = 0;
};

class FactoryProgramProvider {
 public:
  virtual ~FactoryProgramProvider() = default;
  virtual FactoryProgramList FactoryPrograms() = 0;
  // Loads a program into the processor's parameters. Runs on the audio thread
  // while processing is on, else on the controller's thread; never on both.
  virtual void ApplyFactoryProgram(int32_t index) = 0;
};

class EditorProvider {
 public:
  virtual ~EditorProvider() = default;
  // Whether CreateEditor yields an editor for this instance, answered without
  // making one (no display needed): what a plug-in format declares up front.
  virtual bool HasEditor() const { return true; }
  // The editor, or null when the plug-in offers none.
  virtual std::unique_ptr<EditorView> CreateEditor(const EditorContext& ctx) = 0;
};

class EditorStateProvider {
 public:
  virtual ~EditorStateProvider() = default;
  virtual Status LoadEditorState(state::ByteSource& source) = 0;
  virtual Status SaveEditorState(state::ByteSink& sink) = 0;
};

// The common base of plug-in processors: an empty parameter registry, the bus
// layout (stereo in and out unless given), the sample rate, and optional hooks.
// A derived processor adds its parameters in its constructor and implements
// ProcessAudio; the base's constructor plays the part of NewBaseProcessor.
class BaseProcessor : public Processor {
 public:
  using InitializeHook = std::function<Status(double sampleRate, int32_t maxBlockSize)>;
  using SetActiveHook = std::function<Status(bool active)>;
  using ResetHook = std::function<void()>;

  explicit BaseProcessor(std::optional<bus::Configuration> buses = std::nullopt);

  std::optional<bus::Configuration> GetBuses() override { return buses; }
  int32_t GetLatencySamples() override { return 0; }
  std::shared_ptr<param::Registry> GetParameters() override { return params; }
  int32_t GetTailSamples() override { return 0; }
  // Stores the sample rate, then runs the initialize hook.
  Status Initialize(double sampleRate, int32_t maxBlockSize) override;
  // Deactivation runs the reset hook first; then the set-active hook decides.
  Status SetActive(bool active) override;

  const std::shared_ptr<param::Registry>& Parameters() const { return params; }
  double SampleRate() const { return sampleRate; }

  void OnInitialize(InitializeHook hook) { onInitialize = std::move(hook); }
  void OnSetActive(SetActiveHook hook) { onSetActive = std::move(hook); }
  void OnReset(ResetHook hook) { onReset = std::move(hook); }

 protected:
  std::shared_ptr<param::Registry> params;
  bus::Configuration buses;
  double sampleRate = 0;

 private:
  InitializeHook onInitialize;
  SetActiveHook onSetActive;
  ResetHook onReset;
};

}  // namespace vexa::plugin
