// componentImpl: one plug-in instance behind the host's component, processor and
// controller faces. It owns the processor, the processing context and the
// factory-program state, and turns host calls into processor calls.
//
// Threads: Process runs on the host's audio thread. In steady state it allocates
// nothing and never waits: the context, the processing flag and the sample rate
// are atomics, every store and scratch array is sized by SetupProcessing, and
// parameter values are atomic cells reached through the context's lookup table
// (no registry lock). The one lock on the path is a note queue's own, taken only
// while notes are queued and held by nothing else during a process call. The
// processor's ProcessAudio must keep to the same rules. SetActive, Terminate and
// SetupProcessing are serialised by `mu_`; the other operations run on the UI
// thread one at a time, as the host calls them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "framework/plugin/component.h"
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
  Status setupFactoryPrograms();
  // The back reference; also hands a LatencyChangeProcessor its notifier, which
  // asks the host for a latency restart through the wrapper.
  void setWrapper(componentWrapper* wrapper);

  Processor& processor() const { return *processor_; }
  componentWrapper* wrapper() const { return wrapper_.load(); }
  factoryPrograms* programs() const { return programs_.get(); }
  process::Context* processContext() const { return processCtx_.load(); }
  bool processing() const { return processing_.load(); }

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
  Status applyControllerValue(uint32_t id, double normalized);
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
  void report(std::string_view method, int64_t a = 0, int64_t b = 0, int64_t c = 0, double f = 0);

 private:
  // The state bytes of this instance, loaded or saved through a fresh state manager.
  Status loadState(std::span<const uint8_t> bytes);
  std::expected<std::vector<uint8_t>, Error> saveState();
  // busConfig_, or the processor's layout before initialize.
  std::optional<bus::Configuration> buses();
  void publishContext(std::unique_ptr<process::Context> ctx);

  // Process steps (audio thread).
  void mapBuffers(process::Context& ctx, const vst3::ProcessData& data);
  void collectEvents(vst3::IEventList* list);
  void collectParameterChanges(process::Context& ctx, vst3::IParameterChanges* changes);
  void processSampleAccurate(process::Context& ctx, vst3::ProcessData& data);
  void processChunk(process::Context& ctx, vst3::ProcessData& data, int64_t start, int64_t end);
  void applyChangeGroup(process::Context& ctx, std::span<const process::ParameterChange> group);
  void publishInputEvents(process::Context& ctx, int64_t start, int64_t end);
  void sendOutputNotes(process::Context& ctx, vst3::IEventList* out, int64_t start);

  std::unique_ptr<Processor> processor_;
  std::shared_ptr<param::Registry> params_;
  HostCallObserver* hostCallObserver_ = nullptr;
  AutomationParameterProcessor* automation_ = nullptr;
  std::unique_ptr<factoryPrograms> programs_;

  std::atomic<process::Context*> processCtx_{nullptr};
  std::unique_ptr<process::Context> ownedCtx_;
  std::unique_ptr<process::Context> retiredCtx_;  // the one before, kept one more setup
  std::optional<bus::Configuration> busConfig_;
  std::atomic<uint64_t> sampleRateBits_{0};
  std::atomic<bool> processing_{false};
  int32_t maxBlockSize_ = 8192;  // until a setup names one
  bool active_ = false;
  bool terminated_ = false;
  std::mutex mu_;
  std::atomic<componentWrapper*> wrapper_{nullptr};

  // Scratch of the process call, sized by SetupProcessing.
  std::vector<process::Channel> chunkInput_, chunkOutput_;
  std::vector<process::BusBuffers> chunkInputBuses_, chunkOutputBuses_;
  std::vector<midi::Event> blockEvents_;
  std::vector<midi::Event> outputEvents_;
  std::optional<bus::Info> noteOutputBus_;
  int32_t scratchOffset_ = 0;
  double scratchValue_ = 0;
  vst3::Event scratchEvent_{};
};

std::unique_ptr<componentImpl> newComponent(std::unique_ptr<Processor> processor);

}  // namespace vexa::plugin
