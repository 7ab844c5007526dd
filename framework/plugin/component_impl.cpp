// componentImpl: lifecycle, buses and the process call, from VST 3 records to
// the engine. Process runs on the audio thread and allocates nothing: it reads
// the host's buffers, notes and parameter queues straight into the engine's
// block through reused scratch. Errors it returns are preallocated sentinels.
#include "framework/plugin/component_impl.h"

#include "framework/base/utf16.h"
#include "framework/bus/vst3_arrangement.h"
#include "framework/midi/vst3_event.h"
#include "framework/plugin/registry.h"
#include "framework/process/vst3_transport.h"
#include "framework/vst3/errors.h"

namespace vexa::plugin {

// Built once and bound by reference, so that returning one from the audio thread needs no new
// message text.
const Error& ErrNilProcessData = Immortal<Error>("process: nil process data");
const Error& ErrProcessingNotSetUp = Immortal<Error>("process: processing not set up");
const Error& ErrUnsupportedSampleSize =
    Immortal<Error>("process: host requested an unsupported sample size");

componentImpl::componentImpl(std::unique_ptr<Processor> processor) : engine_(std::move(processor)) {
  // Taken from the engine after it has received the processor, so engine_ must be constructed
  // first.
  params_ = engine_.parameters();
}

componentImpl::~componentImpl() = default;

std::unique_ptr<componentImpl> newComponent(std::unique_ptr<Processor> processor) {
  // A missing processor gives a null component here, so callers must check the result before using
  // it.
  if (!processor) return nullptr;
  return std::make_unique<componentImpl>(std::move(processor));
}

void componentImpl::setWrapper(componentWrapper* wrapper) {
  wrapper_.store(wrapper);
  // The callback looks the wrapper up again on each call instead of capturing the argument, so a
  // later setWrapper takes effect and a null wrapper makes the notification do nothing.
  engine_.SetLatencyChangeNotifier([this] {
    if (componentWrapper* w = wrapper_.load()) w->notifyLatencyChanged();
  });
}

// ---- IComponent ----

Status componentImpl::Initialize(vst3::FUnknown* /*context*/) {
  report("IComponent.initialize");
  return engine_.Initialize();
}

Status componentImpl::Terminate() {
  report("IComponent.terminate");
  return engine_.Terminate();
}

Status componentImpl::SetIOMode(int32_t mode) {
  report("IComponent.setIoMode", mode);
  // The mode is reported but changes nothing, and every value is accepted.
  return {};
}

int32_t componentImpl::GetBusCount(int32_t mediaType, int32_t direction) {
  report("IComponent.getBusCount", mediaType, direction);
  auto config = engine_.Buses();
  // Without a bus configuration the host is told there are no buses, not given an error.
  return config ? config->BusCount(mediaType, direction) : 0;
}

Status componentImpl::GetBusInfo(int32_t mediaType, int32_t direction, int32_t index,
                                 vst3::BusInfo* info) {
  report("IComponent.getBusInfo", mediaType, direction, index);
  auto config = engine_.Buses();
  const bus::Info* b = config ? config->GetBus(mediaType, direction, index) : nullptr;
  // The bus is looked up before the record is checked, so an unknown bus gives this error even
  // when info is null.
  if (!b) return Fail(vst3::ErrNotImplemented);
  if (!info) return Fail(vst3::ErrInvalidArgument);
  info->mediaType = static_cast<int32_t>(b->MediaType);
  info->direction = static_cast<int32_t>(b->Direction);
  info->channelCount = b->ChannelCount;
  putUTF16(info->name, b->Name);
  info->busType = static_cast<int32_t>(b->BusType);
  info->flags = b->DefaultActive() ? vst3::kDefaultActive : 0;
  return {};
}

Status componentImpl::GetRoutingInfo(vst3::RoutingInfo*, vst3::RoutingInfo*) {
  return Fail(vst3::ErrNotImplemented);
}

Status componentImpl::ActivateBus(int32_t mediaType, int32_t direction, int32_t index, bool state) {
  report("IComponent.activateBus", mediaType, direction, index, state ? 1.0 : 0.0);
  return engine_.ActivateBus(mediaType, direction, index, state);
}

Status componentImpl::SetActive(bool state) {
  report("IComponent.setActive", state ? 1 : 0);
  return engine_.SetActive(state);
}

Status componentImpl::GetControllerClassID(char*) {
  return Fail(vst3::ErrNotImplemented);
}

// ---- IAudioProcessor: configuration ----

Status componentImpl::SetBusArrangements(const vst3::SpeakerArrangement* inputs, int32_t numIns,
                                         const vst3::SpeakerArrangement* outputs, int32_t numOuts) {
  // Only accepts or refuses the host's proposal; the bus configuration itself is never altered
  // here.
  report("IAudioProcessor.setBusArrangements", numIns, numOuts);
  // A null array is fine as long as its count is zero, as for a plug-in without inputs.
  if (numIns < 0 || numOuts < 0 || (!inputs && numIns > 0) || (!outputs && numOuts > 0)) {
    return Fail(vst3::ErrInvalidArgument);
  }
  auto config = engine_.Buses();
  if (!config) return Fail(vst3::ErrInvalidArgument);
  auto check = [&](bus::Direction dir, const vst3::SpeakerArrangement* given, int32_t n) -> Status {
    const int32_t d = static_cast<int32_t>(dir);
    // Requiring equal counts first also guarantees that GetBus finds a bus for every index in the
    // loop below.
    if (n != config->BusCount(0, d)) return Fail(vst3::ErrInvalidArgument);
    for (int32_t i = 0; i < n; ++i) {
      // The expected arrangement is derived from the channel count alone, so a different layout
      // with the same number of channels is refused too.
      if (given[i] != bus::SpeakerArrangement(config->GetBus(0, d, i)->ChannelCount)) {
        return Fail(vst3::ErrInvalidArgument);
      }
    }
    return {};
  };
  // Inputs are checked first, and their error is returned without looking at the outputs.
  if (auto ok = check(bus::Direction::Input, inputs, numIns); !ok) return ok;
  return check(bus::Direction::Output, outputs, numOuts);
}

Status componentImpl::GetBusArrangement(int32_t direction, int32_t index,
                                        vst3::SpeakerArrangement* arrangement) {
  report("IAudioProcessor.getBusArrangement", direction, index);
  auto config = engine_.Buses();
  const bus::Info* b = config ? config->GetBus(0, direction, index) : nullptr;
  if (!b) return Fail(bus::ErrBusNotFound);
  if (!arrangement) return Fail(vst3::ErrInvalidArgument);
  *arrangement = bus::SpeakerArrangement(b->ChannelCount);
  return {};
}

Status componentImpl::CanProcessSampleSize(int32_t symbolicSampleSize) {
  report("IAudioProcessor.canProcessSampleSize", symbolicSampleSize);
  // Only 32-bit samples are offered. Process checks the size again on each block that is not off.
  if (symbolicSampleSize == vst3::kSample32) return {};
  return Fail(vst3::ErrNotImplemented);
}

int32_t componentImpl::GetLatencySamples() {
  report("IAudioProcessor.getLatencySamples");
  return processor().GetLatencySamples();
}

int32_t componentImpl::GetTailSamples() {
  report("IAudioProcessor.getTailSamples");
  return processor().GetTailSamples();
}

Status componentImpl::SetupProcessing(const vst3::ProcessSetup& setup) {
  report("IAudioProcessor.setupProcessing", setup.maxSamplesPerBlock, setup.processMode,
         setup.symbolicSampleSize, setup.sampleRate);
  // Only the sample rate and the maximum block size reach the engine; the process mode and sample
  // size are just reported.
  return engine_.SetupProcessing(setup.sampleRate, setup.maxSamplesPerBlock);
}

Status componentImpl::SetProcessing(bool state) {
  report("IAudioProcessor.setProcessing", state ? 1 : 0);
  return engine_.SetProcessing(state);
}

// ---- IAudioProcessor: process (audio thread) ----

namespace {

// The processor's output notes onto the host's output event list.
class hostNoteOutput final : public NoteOutput {
 public:
  explicit hostNoteOutput(vst3::IEventList* list) : list_(list) {}
  void SendNote(const midi::Event& e, int32_t blockOffset) override {
    // A host list without a usable addEvent drops the note silently, since SendNote has no way to
    // return an error.
    if (!list_->vtbl || !list_->vtbl->addEvent) return;
    vst3::Event h = midi::ToHostEvent(e, blockOffset);
    // The host's result is ignored, so a note the list refuses is lost without stopping the block.
    list_->vtbl->addEvent(list_, &h);
  }

 private:
  vst3::IEventList* list_;
};

}  // namespace

// Moves one block from host to engine in a fixed order: prepare, transport, buffers, notes,
// parameter changes, then Run. The scratch members are overwritten for every event and point, so
// two calls on one instance must not overlap.
Status componentImpl::Process(vst3::ProcessData* data) {
  if (!data) return Fail(ErrNilProcessData);
  Engine::Block block = engine_.BeginBlock();
  // A block that is off counts as success and returns before the sample size is checked or any
  // buffer is mapped.
  if (block.off()) return {};
  report("IAudioProcessor.process", data->numSamples, data->numInputs, data->numOutputs);
  // Checked before the buffers are mapped, because the code below reads the 32-bit channel
  // pointers.
  if (data->symbolicSampleSize != vst3::kSample32) return Fail(ErrUnsupportedSampleSize);

  block.Prepare(data->numSamples);
  block.SetTransport(process::TransportFromHost(data->processContext));
  // A null bus array is skipped whatever count comes with it, and a negative count simply gives no
  // iterations.
  if (data->inputs) {
    for (int32_t i = 0; i < data->numInputs; ++i) {
      block.MapInput(i, data->inputs[i].channelBuffers32, data->inputs[i].numChannels);
    }
  }
  if (data->outputs) {
    for (int32_t i = 0; i < data->numOutputs; ++i) {
      block.MapOutput(i, data->outputs[i].channelBuffers32, data->outputs[i].numChannels);
    }
  }

  // The host's function table is checked once here, so the loop can call through it without
  // testing each entry again.
  if (vst3::IEventList* list = data->inputEvents;
      list && list->vtbl && list->vtbl->getEventCount && list->vtbl->getEvent) {
    const int32_t n = list->vtbl->getEventCount(list);
    for (int32_t i = 0; i < n; ++i) {
      // An event that cannot be fetched is skipped and the rest are still read.
      if (list->vtbl->getEvent(list, i, &scratchEvent_) != vst3::kResultOk) continue;
      // Events with no counterpart in the engine convert to nothing and are left out.
      if (auto e = midi::FromHostEvent(scratchEvent_)) block.AddNote(*e);
    }
  }

  if (vst3::IParameterChanges* changes = data->inputParameterChanges;
      changes && changes->vtbl && changes->vtbl->getParameterCount &&
      changes->vtbl->getParameterData) {
    const int32_t count = changes->vtbl->getParameterCount(changes);
    for (int32_t i = 0; i < count; ++i) {
      vst3::IParamValueQueue* q = changes->vtbl->getParameterData(changes, i);
      // The host may return no queue for an index; the remaining queues are still read.
      if (!q || !q->vtbl) continue;
      const uint32_t id = q->vtbl->getParameterId ? q->vtbl->getParameterId(q) : 0;
      const int32_t points = q->vtbl->getPointCount ? q->vtbl->getPointCount(q) : 0;
      if (!q->vtbl->getPoint) continue;
      for (int32_t j = 0; j < points; ++j) {
        if (q->vtbl->getPoint(q, j, &scratchOffset_, &scratchValue_) != vst3::kResultOk) continue;
        // Every point is passed on with its own sample offset, so several changes to one parameter
        // within a block are all kept.
        block.AddParameterChange(id, scratchValue_, scratchOffset_);
      }
    }
  }

  if (data->outputEvents) {
    // Lives on the stack for the length of Run, which avoids a heap allocation, so the engine must
    // not keep the pointer afterwards.
    hostNoteOutput notes(data->outputEvents);
    block.Run(&notes);
  } else {
    // Without an output list the engine gets a null note output and still runs the block.
    block.Run(nullptr);
  }
  return {};
}

}  // namespace vexa::plugin
