// componentImpl: the VST 3 front end of one plug-in instance, behind the host's
// component, processor and controller faces. It reads the host's records
// (ProcessData, parameter queues, event lists, streams, VST 3 records) into the
// format-neutral Engine, which owns the processor, and writes the results back.
//
// Threads: Process runs on the host's audio thread and keeps the engine's rules:
// no allocation in steady state, no wait (the engine's lifecycle mutex is only
// try-locked; a note queue's own lock is taken only while notes are queued and
// held by nothing else during a process call). The processor's ProcessAudio must keep to the same
// rules. Initialize, SetActive, Terminate and SetupProcessing are serialised by the engine; the
// other operations run on the UI thread one at a time, as the host calls them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/plugin/component.h"
#include "framework/plugin/engine.h"
#include "framework/plugin/processor.h"
#include "framework/plugin/programs.h"
#include "framework/process/context.h"

namespace vexa::plugin {

class componentWrapper;

extern const Error& ErrNilProcessData;      // "process: nil process data"
extern const Error& ErrProcessingNotSetUp;  // "process: processing not set up"
extern const Error&
    ErrUnsupportedSampleSize;  // "process: host requested an unsupported sample size"

class componentImpl final : public Component {
 public:
  explicit componentImpl(std::unique_ptr<Processor> processor);
  ~componentImpl() override;

  // ---- Creation (coreCreateInstance) ----

  // Builds the program list when the processor offers factory programs; an
  // invalid list fails and the instance must not be created.
  Status setupFactoryPrograms() { return engine_.SetupFactoryPrograms(); }
  // The back reference; also routes the processor's latency changes to the
  // host's restart request through the wrapper.
  void setWrapper(componentWrapper* wrapper);

  Engine& engine() { return engine_; }
  Processor& processor() const { return engine_.processor(); }
  componentWrapper* wrapper() const { return wrapper_.load(); }
  factoryPrograms* programs() const { return engine_.programs(); }
  process::Context* processContext() const { return engine_.processContext(); }
  bool processing() const { return engine_.processing(); }

  // ---- IComponent ----
  Status Initialize(vst3::FUnknown* context) override;
  Status Terminate() override;
  Status SetIOMode(int32_t mode) override;
  int32_t GetBusCount(int32_t mediaType, int32_t direction) override;
  Status GetBusInfo(int32_t mediaType, int32_t direction, int32_t index,
                    vst3::BusInfo* info) override;
  Status GetRoutingInfo(vst3::RoutingInfo* in, vst3::RoutingInfo* out) override;
  Status ActivateBus(int32_t mediaType, int32_t direction, int32_t index, bool state) override;
  Status SetActive(bool state) override;
  Status SetState(vst3::IBStream* stream) override;
  Status GetState(vst3::IBStream* stream) override;
  Status GetControllerClassID(char* classID) override;

  // ---- IAudioProcessor ----
  Status SetBusArrangements(const vst3::SpeakerArrangement* inputs, int32_t numIns,
                            const vst3::SpeakerArrangement* outputs, int32_t numOuts) override;
  Status GetBusArrangement(int32_t direction, int32_t index,
                           vst3::SpeakerArrangement* arrangement) override;
  Status CanProcessSampleSize(int32_t symbolicSampleSize) override;
  int32_t GetLatencySamples() override;
  int32_t GetTailSamples() override;
  Status SetupProcessing(const vst3::ProcessSetup& setup) override;
  Status SetProcessing(bool state) override;
  Status Process(vst3::ProcessData* data) override;

  // ---- IEditController ----
  Status SetComponentState(vst3::IBStream* stream) override;
  int32_t GetParameterCount() override;
  std::expected<ParameterInfo, Error> GetParameterInfo(int32_t index) override;
  std::expected<std::string, Error> GetParamStringByValue(uint32_t id, double normalized) override;
  std::expected<double, Error> GetParamValueByString(uint32_t id, std::string_view text) override;
  double NormalizedParamToPlain(uint32_t id, double normalized) override;
  double PlainParamToNormalized(uint32_t id, double plain) override;
  double GetParamNormalized(uint32_t id) override;
  Status SetParamNormalized(uint32_t id, double normalized) override;
  // setParamNormalized without reporting a host call (the editor's own edits):
  // the program-change rule, the store and ControllerParameterChanged.
  Status applyControllerValue(uint32_t id, double normalized) {
    return engine_.ApplyControllerValue(id, normalized);
  }
  Status SetComponentHandler(vst3::IComponentHandler* handler) override;
  Status SetControllerState(vst3::IBStream* stream) override;
  Status GetControllerState(vst3::IBStream* stream) override;

  // ---- IMidiMapping, IUnitInfo ----
  bool HasMIDIControllerMapping() override;
  std::expected<uint32_t, Error> GetMIDIControllerAssignment(int32_t busIndex, int16_t channel,
                                                             int16_t controller) override;
  int32_t FactoryProgramListCount() override;
  Status FactoryProgramListInfo(vst3::ProgramListInfo* info) override;
  Status FactoryProgramName(int32_t listId, int32_t programIndex, char16_t* name) override;

  // Tells the processor's host-call observer, if any, of a host call; the view
  // bridge reports its calls through it too.
  void report(std::string_view method, int64_t a = 0, int64_t b = 0, int64_t c = 0, double f = 0) {
    engine_.report(method, a, b, c, f);
  }

 private:
  Engine engine_;
  std::shared_ptr<param::Registry> params_;
  std::atomic<componentWrapper*> wrapper_{nullptr};

  // Scratch for host reads on the audio thread.
  int32_t scratchOffset_ = 0;
  double scratchValue_ = 0;
  vst3::Event scratchEvent_{};
};

std::unique_ptr<componentImpl> newComponent(std::unique_ptr<Processor> processor);

}  // namespace vexa::plugin
