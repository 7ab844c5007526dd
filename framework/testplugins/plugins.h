// Plug-ins that exist to exercise the framework: each one covers a part of the
// processor contract, and the recording ones let a test see what the framework
// told them. The processors are declared here so that tests can reach their
// records; a module registers them through the factory functions at the end.
//
// Gain, PassThrough and NoteEcho process without allocating (they take part in
// the allocation test); Recorder and Programs record into growing arrays.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugin/info.h"
#include "framework/plugin/processor.h"

namespace vexa::testplugins {

// Stereo gain: Gain (0, linear 0..1, default 1), Frequency (1, logarithmic
// 0.01..1000 Hz), Mode (2, stepped 0..4), Polarity (3, list "Normal"/"Inverted").
class GainProcessor final : public plugin::BaseProcessor {
 public:
  static constexpr uint32_t kGain = 0, kFrequency = 1, kMode = 2, kPolarity = 3;
  GainProcessor();
  void ProcessAudio(process::Context& ctx) override;
};

// Copies inputs to outputs; `count` plain parameters with IDs 0..count-1.
class PassThroughProcessor final : public plugin::BaseProcessor {
 public:
  explicit PassThroughProcessor(int count = 16);
  void ProcessAudio(process::Context& ctx) override;
};

// Stereo audio pass-through with an event input and an event output bus; every
// note of a chunk is echoed at the same offset, plus whatever `extraOutput`
// holds (copied each chunk; set it before processing).
class NoteEchoProcessor final : public plugin::BaseProcessor,
                                public plugin::OutputEventCapacityProvider {
 public:
  NoteEchoProcessor();
  void ProcessAudio(process::Context& ctx) override;
  int32_t OutputEventCapacity(int32_t maxBlockSize) override { return maxBlockSize / 2; }

  std::vector<midi::Event> extraOutput;
  // Input events seen per chunk (chunk index, event), when `record` is set.
  bool record = false;
  std::vector<std::pair<int, midi::Event>> seen;
  int chunks = 0;
};

// Stereo pass-through whose ProcessAudio throws while Fault (ID 0) is on.
class ThrowingProcessor final : public plugin::BaseProcessor {
 public:
  static constexpr uint32_t kFault = 0;
  ThrowingProcessor();
  void ProcessAudio(process::Context& ctx) override;
  int calls = 0;
};

// Records what the framework tells it. Parameters A (10) and B (11), linear 0..1.
class RecorderProcessor final : public plugin::BaseProcessor,
                                public plugin::TerminatingProcessor,
                                public plugin::ProcessingStateProcessor,
                                public plugin::AutomationParameterProcessor,
                                public plugin::HostCallObserver,
                                public plugin::ControllerParameterProcessor,
                                public plugin::LatencyChangeProcessor {
 public:
  static constexpr uint32_t kA = 10, kB = 11;
  explicit RecorderProcessor(std::optional<bus::Configuration> buses = std::nullopt);

  struct Chunk {
    int64_t numSamples = 0;
    std::vector<float*> inputs, outputs;  // channel starts
    std::vector<size_t> outputLengths;
    size_t inputBusChannels = 0, outputBusChannels = 0;  // via the per-bus views
    double a = 0, b = 0;
    double sampleRate = 0;
    process::TransportInfo transport;
  };
  struct Call {
    std::string method;
    int64_t i0 = 0, i1 = 0, i2 = 0;
    double f = 0;
  };

  void ProcessAudio(process::Context& ctx) override;
  Status Terminate() override;
  Status SetProcessing(bool processing) override;
  void AutomationParameterChanged(uint32_t id, double value) override;
  void ObserveHostCall(const plugin::HostCall& call) override;
  void ControllerParameterChanged(uint32_t id, double value) override;
  void SetLatencyChangeNotifier(plugin::LatencyChangeNotifier notify) override;
  int32_t GetLatencySamples() override { return latency; }

  // Calls of one method, in order.
  std::vector<Call> CallsOf(std::string_view method) const;

  std::vector<Chunk> chunks;
  std::vector<Call> calls;
  std::vector<std::pair<uint32_t, double>> automation, controller;
  std::vector<bool> processingStates;
  int terminateCalls = 0;
  int failTerminate = 0;  // the next n Terminate calls fail
  bool refuseProcessing = false;
  int32_t latency = 0;
  plugin::LatencyChangeNotifier notifyLatency;
};

// Factory programs "Init", "Bright", "Dark" (list 7, parameter 100, default 0)
// over Cutoff (1) and Resonance (2); maps MIDI controllers of its event input.
class ProgramsProcessor final : public plugin::BaseProcessor,
                                public plugin::FactoryProgramProvider,
                                public plugin::MIDIControllerMapper {
 public:
  static constexpr uint32_t kCutoff = 1, kResonance = 2, kProgram = 100;
  ProgramsProcessor();
  void ProcessAudio(process::Context& ctx) override;
  plugin::FactoryProgramList FactoryPrograms() override { return list; }
  void ApplyFactoryProgram(int32_t index) override;
  std::optional<uint32_t> MIDIControllerAssignment(int32_t busIndex, int16_t channel,
                                                   int16_t controller) override;

  plugin::FactoryProgramList list;  // what FactoryPrograms answers
  std::vector<int32_t> applied;     // ApplyFactoryProgram calls
  std::vector<double> cutoffSeen;   // Cutoff at each ProcessAudio
};

std::shared_ptr<const plugin::Plugin> GainPlugin();
std::shared_ptr<const plugin::Plugin> PassThroughPlugin();
std::shared_ptr<const plugin::Plugin> NoteEchoPlugin();
std::shared_ptr<const plugin::Plugin> ThrowingPlugin();
std::shared_ptr<const plugin::Plugin> RecorderPlugin();
std::shared_ptr<const plugin::Plugin> ProgramsPlugin();

// Every test plug-in, for the test module's class table (EditorPlugin, in
// editor.h, and LatencyPlugin, in latency.h, included).
std::vector<std::shared_ptr<const plugin::Plugin>> AllPlugins();

}  // namespace vexa::testplugins
