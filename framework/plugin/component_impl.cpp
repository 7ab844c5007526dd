// componentImpl: lifecycle, buses and the process call. The process path (Process
// and everything below it) runs on the audio thread and allocates nothing in
// steady state: the change store, channel and chunk lists, bus views, note queues
// and the output note array are all sized by SetupProcessing; channels are views
// into the host's buffers. Errors it returns are preallocated sentinels.
#include "framework/plugin/component_impl.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "framework/base/format.h"
#include "framework/plugin/registry.h"
#include "framework/base/utf16.h"
#include "framework/vst3/errors.h"

namespace vexa::plugin {

const Error& ErrNilProcessData = Immortal<Error>("process: nil process data");
const Error& ErrProcessingNotSetUp = Immortal<Error>("process: processing not set up");
const Error& ErrUnsupportedSampleSize =
    Immortal<Error>("process: host requested an unsupported sample size");

namespace {

constexpr double kInitialSampleRate = 48000;
constexpr size_t kMinOutputEvents = 128;

}  // namespace

componentImpl::componentImpl(std::unique_ptr<Processor> processor)
    : processor_(std::move(processor)) {
  params_ = processor_->GetParameters();
  hostCallObserver_ = dynamic_cast<HostCallObserver*>(processor_.get());
  automation_ = dynamic_cast<AutomationParameterProcessor*>(processor_.get());
  blockEvents_.reserve(128);
  publishContext(process::NewContext(maxBlockSize_, params_));
}

componentImpl::~componentImpl() = default;

std::unique_ptr<componentImpl> newComponent(std::unique_ptr<Processor> processor) {
  if (!processor) return nullptr;
  return std::make_unique<componentImpl>(std::move(processor));
}

Status componentImpl::setupFactoryPrograms() {
  auto* provider = dynamic_cast<FactoryProgramProvider*>(processor_.get());
  if (!provider) return {};
  auto programs = newFactoryPrograms(*provider, params_.get());
  if (!programs) return Fail(programs.error());
  programs_ = std::move(*programs);
  // The initial context's parameter table predates the program-change parameter.
  std::lock_guard lock(mu_);
  publishContext(process::NewContext(maxBlockSize_, params_));
  return {};
}

void componentImpl::setWrapper(componentWrapper* wrapper) {
  wrapper_.store(wrapper);
  if (auto* latency = dynamic_cast<LatencyChangeProcessor*>(processor_.get())) {
    latency->SetLatencyChangeNotifier([this] {
      if (componentWrapper* w = wrapper_.load()) w->notifyLatencyChanged();
    });
  }
}

void componentImpl::report(std::string_view method, int64_t a, int64_t b, int64_t c, double f) {
  if (!hostCallObserver_) return;
  HostCall call;
  call.Method = method;
  call.Int[0] = a;
  call.Int[1] = b;
  call.Int[2] = c;
  call.Float = f;
  hostCallObserver_->ObserveHostCall(call);
}

std::optional<bus::Configuration> componentImpl::buses() {
  if (busConfig_) return busConfig_;
  return processor_->GetBuses();
}

// The context a process call may still hold is kept until the next setup: hosts
// do not overlap setupProcessing with process, and this keeps a late reader safe.
void componentImpl::publishContext(std::unique_ptr<process::Context> ctx) {
  retiredCtx_ = std::move(ownedCtx_);
  ownedCtx_ = std::move(ctx);
  processCtx_.store(ownedCtx_.get());
}

// ---- IComponent ----

Status componentImpl::Initialize(vst3::FUnknown* /*context*/) {
  report("IComponent.initialize");
  if (auto ok = processor_->Initialize(kInitialSampleRate, maxBlockSize_); !ok) return ok;
  busConfig_ = processor_->GetBuses();
  return {};
}

Status componentImpl::Terminate() {
  report("IComponent.terminate");
  auto* terminating = dynamic_cast<TerminatingProcessor*>(processor_.get());
  if (!terminating) return {};
  std::lock_guard lock(mu_);
  if (terminated_) return {};
  if (auto ok = terminating->Terminate(); !ok) return ok;
  terminated_ = true;
  return {};
}

Status componentImpl::SetIOMode(int32_t mode) {
  report("IComponent.setIoMode", mode);
  return {};
}

int32_t componentImpl::GetBusCount(int32_t mediaType, int32_t direction) {
  report("IComponent.getBusCount", mediaType, direction);
  auto config = buses();
  return config ? config->BusCount(mediaType, direction) : 0;
}

Status componentImpl::GetBusInfo(int32_t mediaType, int32_t direction, int32_t index,
                                 vst3::BusInfo* info) {
  report("IComponent.getBusInfo", mediaType, direction, index);
  auto config = buses();
  const bus::Info* b = config ? config->GetBus(mediaType, direction, index) : nullptr;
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
  if (!busConfig_) return Fail(bus::ErrBusNotFound);
  return busConfig_->SetBusActive(mediaType, direction, index, state);
}

Status componentImpl::SetActive(bool state) {
  report("IComponent.setActive", state ? 1 : 0);
  std::lock_guard lock(mu_);
  active_ = state;
  if (!state) {
    if (process::Context* ctx = processCtx_.load()) {
      ctx->ResetParameterChanges();
      ctx->ClearAllEvents();
    }
  }
  return processor_->SetActive(state);
}

Status componentImpl::GetControllerClassID(char*) {
  return Fail(vst3::ErrNotImplemented);
}

// ---- IAudioProcessor: configuration ----

Status componentImpl::SetBusArrangements(const vst3::SpeakerArrangement* inputs, int32_t numIns,
                                         const vst3::SpeakerArrangement* outputs, int32_t numOuts) {
  report("IAudioProcessor.setBusArrangements", numIns, numOuts);
  if (numIns < 0 || numOuts < 0 || (!inputs && numIns > 0) || (!outputs && numOuts > 0)) {
    return Fail(vst3::ErrInvalidArgument);
  }
  auto config = buses();
  if (!config) return Fail(vst3::ErrInvalidArgument);
  auto check = [&](bus::Direction dir, const vst3::SpeakerArrangement* given, int32_t n) -> Status {
    const int32_t d = static_cast<int32_t>(dir);
    if (n != config->BusCount(0, d)) return Fail(vst3::ErrInvalidArgument);
    for (int32_t i = 0; i < n; ++i) {
      if (given[i] != bus::SpeakerArrangement(config->GetBus(0, d, i)->ChannelCount)) {
        return Fail(vst3::ErrInvalidArgument);
      }
    }
    return {};
  };
  if (auto ok = check(bus::Direction::Input, inputs, numIns); !ok) return ok;
  return check(bus::Direction::Output, outputs, numOuts);
}

Status componentImpl::GetBusArrangement(int32_t direction, int32_t index,
                                        vst3::SpeakerArrangement* arrangement) {
  report("IAudioProcessor.getBusArrangement", direction, index);
  auto config = buses();
  const bus::Info* b = config ? config->GetBus(0, direction, index) : nullptr;
  if (!b) return Fail(bus::ErrBusNotFound);
  if (!arrangement) return Fail(vst3::ErrInvalidArgument);
  *arrangement = bus::SpeakerArrangement(b->ChannelCount);
  return {};
}

Status componentImpl::CanProcessSampleSize(int32_t symbolicSampleSize) {
  report("IAudioProcessor.canProcessSampleSize", symbolicSampleSize);
  if (symbolicSampleSize == vst3::kSample32) return {};
  return Fail(vst3::ErrNotImplemented);
}

int32_t componentImpl::GetLatencySamples() {
  report("IAudioProcessor.getLatencySamples");
  return processor_->GetLatencySamples();
}

int32_t componentImpl::GetTailSamples() {
  report("IAudioProcessor.getTailSamples");
  return processor_->GetTailSamples();
}

Status componentImpl::SetupProcessing(const vst3::ProcessSetup& setup) {
  std::lock_guard lock(mu_);
  report("IAudioProcessor.setupProcessing", setup.maxSamplesPerBlock, setup.processMode,
         setup.symbolicSampleSize, setup.sampleRate);
  sampleRateBits_.store(std::bit_cast<uint64_t>(setup.sampleRate));
  if (setup.maxSamplesPerBlock > 0) maxBlockSize_ = setup.maxSamplesPerBlock;
  if (auto ok = processor_->Initialize(setup.sampleRate, maxBlockSize_); !ok) {
    return Fail(Errorf("setup processing: initialize processor: %w", ok.error()));
  }
  if (!busConfig_) busConfig_ = processor_->GetBuses();

  std::unique_ptr<process::Context> ctx = process::NewContext(maxBlockSize_, params_);
  std::vector<process::Channel> chunkIn, chunkOut;
  std::vector<process::BusBuffers> chunkInBuses, chunkOutBuses;
  std::optional<bus::Info> noteOut;
  std::vector<midi::Event> outEvents;
  if (busConfig_) {
    auto multi = std::make_unique<process::MultiBusContext>();
    multi->context = ctx.get();
    multi->BusConfig = *busConfig_;
    for (const bus::Info& b : busConfig_->audioBuses) {
      const bool in = b.Direction == bus::Direction::Input;
      for (auto* list :
           {in ? &multi->InputBuses : &multi->OutputBuses, in ? &chunkInBuses : &chunkOutBuses}) {
        process::BusBuffers& view = list->emplace_back();
        view.BusInfo = b;
        view.Channels.reserve(static_cast<size_t>(std::max(b.ChannelCount, 0)));
      }
    }
    const auto inTotal = static_cast<size_t>(busConfig_->AudioChannelTotal(bus::Direction::Input));
    const auto outTotal =
        static_cast<size_t>(busConfig_->AudioChannelTotal(bus::Direction::Output));
    ctx->Input.reserve(inTotal);
    ctx->Output.reserve(outTotal);
    chunkIn.reserve(inTotal);
    chunkOut.reserve(outTotal);
    ctx->Buses = std::move(multi);

    if (const bus::Info* ev = busConfig_->FirstEventOutput()) {
      noteOut = *ev;
      size_t capacity = kMinOutputEvents;
      if (auto* p = dynamic_cast<OutputEventCapacityProvider*>(processor_.get())) {
        capacity = std::max<size_t>(
            capacity, static_cast<size_t>(std::max(p->OutputEventCapacity(maxBlockSize_), 0)));
      }
      ctx->ReserveOutputEvents(capacity);
      outEvents.reserve(capacity);
    }
  }
  chunkInput_ = std::move(chunkIn);
  chunkOutput_ = std::move(chunkOut);
  chunkInputBuses_ = std::move(chunkInBuses);
  chunkOutputBuses_ = std::move(chunkOutBuses);
  noteOutputBus_ = std::move(noteOut);
  outputEvents_ = std::move(outEvents);
  publishContext(std::move(ctx));
  return {};
}

Status componentImpl::SetProcessing(bool state) {
  report("IAudioProcessor.setProcessing", state ? 1 : 0);
  if (auto* p = dynamic_cast<ProcessingStateProcessor*>(processor_.get())) {
    if (auto ok = p->SetProcessing(state); !ok) return ok;
  }
  if (state && programs_) programs_->setProcessingMark();
  processing_.store(state);
  if (!state && programs_) programs_->clearProcessingMark();
  return {};
}

// ---- IAudioProcessor: process (audio thread) ----

Status componentImpl::Process(vst3::ProcessData* data) {
  if (!data) return Fail(ErrNilProcessData);
  if (!processing_.load()) return {};
  process::Context* ctx = processCtx_.load();
  if (!ctx) return Fail(ErrProcessingNotSetUp);
  report("IAudioProcessor.process", data->numSamples, data->numInputs, data->numOutputs);
  if (data->symbolicSampleSize != vst3::kSample32) return Fail(ErrUnsupportedSampleSize);

  ctx->SampleRate = std::bit_cast<double>(sampleRateBits_.load());
  ctx->ResetParameterChanges();
  ctx->ClearAllEvents();
  ctx->Input.clear();
  ctx->Output.clear();
  if (ctx->Buses) {
    for (auto& view : ctx->Buses->InputBuses) view.Channels.clear();
    for (auto& view : ctx->Buses->OutputBuses) view.Channels.clear();
  }
  ctx->SetNumSamples(data->numSamples);
  ctx->Transport = process::TransportFromHost(data->processContext);
  mapBuffers(*ctx, *data);
  collectEvents(data->inputEvents);
  collectParameterChanges(*ctx, data->inputParameterChanges);
  if (programs_) programs_->applyPending(ctx->ParameterChanges());

  if (ctx->ChangeCount() > 0) {
    ctx->SortParameterChanges();
    processSampleAccurate(*ctx, *data);
  } else {
    publishInputEvents(*ctx, 0, ctx->NumSamples());
    processor_->ProcessAudio(*ctx);
    sendOutputNotes(*ctx, data->outputEvents, 0);
  }
  return {};
}

namespace {

// Maps host bus i onto configured bus i for one direction.
void mapDirection(std::vector<process::BusBuffers>& views, std::vector<process::Channel>& flat,
                  const vst3::AudioBusBuffers* host, int32_t hostCount, size_t numSamples) {
  if (!host || hostCount <= 0) return;
  const size_t n = std::min(static_cast<size_t>(hostCount), views.size());
  for (size_t i = 0; i < n; ++i) {
    process::BusBuffers& view = views[i];
    const int32_t channels = view.BusInfo.ChannelCount;
    const vst3::AudioBusBuffers& hb = host[i];
    if (!view.BusInfo.Active() || hb.numChannels != channels || !hb.channelBuffers32) continue;
    for (int32_t c = 0; c < channels; ++c) {
      if (float* p = hb.channelBuffers32[c]) view.Channels.emplace_back(p, numSamples);
    }
    if (view.Channels.size() != static_cast<size_t>(channels)) {
      view.Channels.clear();
      continue;
    }
    for (const process::Channel& ch : view.Channels) flat.push_back(ch);
  }
}

}  // namespace

void componentImpl::mapBuffers(process::Context& ctx, const vst3::ProcessData& data) {
  if (!ctx.Buses) return;
  const auto n = static_cast<size_t>(ctx.NumSamples());
  mapDirection(ctx.Buses->InputBuses, ctx.Input, data.inputs, data.numInputs, n);
  mapDirection(ctx.Buses->OutputBuses, ctx.Output, data.outputs, data.numOutputs, n);
}

void componentImpl::collectEvents(vst3::IEventList* list) {
  blockEvents_.clear();
  if (!list || !list->vtbl || !list->vtbl->getEventCount) return;
  const int32_t n = list->vtbl->getEventCount(list);
  if (n <= 0 || !list->vtbl->getEvent) return;
  for (int32_t i = 0; i < n; ++i) {
    if (list->vtbl->getEvent(list, i, &scratchEvent_) != vst3::kResultOk) continue;
    if (auto e = midi::FromHostEvent(scratchEvent_)) blockEvents_.push_back(*e);
  }
}

void componentImpl::collectParameterChanges(process::Context& ctx,
                                            vst3::IParameterChanges* changes) {
  if (!changes || !changes->vtbl || !changes->vtbl->getParameterCount) return;
  const int32_t count = changes->vtbl->getParameterCount(changes);
  if (!changes->vtbl->getParameterData) return;
  for (int32_t i = 0; i < count; ++i) {
    vst3::IParamValueQueue* q = changes->vtbl->getParameterData(changes, i);
    if (!q || !q->vtbl) continue;
    const uint32_t id = q->vtbl->getParameterId ? q->vtbl->getParameterId(q) : 0;
    const int32_t points = q->vtbl->getPointCount ? q->vtbl->getPointCount(q) : 0;
    if (!q->vtbl->getPoint) continue;
    for (int32_t j = 0; j < points; ++j) {
      if (q->vtbl->getPoint(q, j, &scratchOffset_, &scratchValue_) != vst3::kResultOk) continue;
      ctx.AddParameterChange(id, scratchValue_, scratchOffset_);
    }
  }
}

void componentImpl::processSampleAccurate(process::Context& ctx, vst3::ProcessData& data) {
  const int64_t n = ctx.NumSamples();
  std::span<const process::ParameterChange> changes = ctx.ParameterChanges();
  int64_t lastOffset = 0;
  size_t i = 0;
  while (i < changes.size()) {
    size_t j = i + 1;
    while (j < changes.size() && changes[j].SampleOffset == changes[i].SampleOffset) ++j;
    const int64_t o = std::min(changes[i].SampleOffset, n);
    if (lastOffset < o) {
      processChunk(ctx, data, lastOffset, o);
      lastOffset = o;
    }
    for (size_t k = i; k < j; ++k) {
      report("IAudioProcessor.process.parameter", changes[k].ParamID, changes[k].SampleOffset, 0,
             changes[k].Value);
    }
    applyChangeGroup(ctx, changes.subspan(i, j - i));
    i = j;
  }
  if (lastOffset < n) processChunk(ctx, data, lastOffset, n);
}

void componentImpl::applyChangeGroup(process::Context& ctx,
                                     std::span<const process::ParameterChange> group) {
  const bool hasPrograms = programs_ != nullptr;
  if (hasPrograms) {
    for (const process::ParameterChange& c : group) {
      if (c.ParamID != programs_->parameterID()) continue;
      if (auto idx = programs_->index(c.Value)) programs_->applyIndex(*idx);
    }
  }
  for (const process::ParameterChange& c : group) {
    if (hasPrograms && c.ParamID == programs_->parameterID()) continue;
    param::Parameter* p = ctx.ApplyParameterChange(c);
    if (p && automation_ && std::isfinite(c.Value)) {
      automation_->AutomationParameterChanged(c.ParamID, std::clamp(c.Value, 0.0, 1.0));
    }
  }
}

namespace {

// Cuts channels to start..min(length, end) into out (and, when given, into
// flat too); channels not longer than start drop out.
void cutChannels(std::span<const process::Channel> full, std::vector<process::Channel>& out,
                 std::vector<process::Channel>* flat, int64_t start, int64_t end) {
  for (const process::Channel& ch : full) {
    const auto len = static_cast<int64_t>(ch.size());
    if (len <= start) continue;
    const process::Channel cut(ch.data() + start, static_cast<size_t>(std::min(len, end) - start));
    out.push_back(cut);
    if (flat) flat->push_back(cut);
  }
}

}  // namespace

void componentImpl::processChunk(process::Context& ctx, vst3::ProcessData& data, int64_t start,
                                 int64_t end) {
  // Undoes the chunk's changes to the context on every way out, a fault included.
  struct Restore {
    componentImpl& self;
    process::Context& ctx;
    const int64_t fullLength;
    bool lists = false;
    bool buses = false;
    bool transport = false;
    process::TransportInfo savedTransport{};
    ~Restore() {
      if (transport) ctx.Transport = savedTransport;
      if (buses) {
        std::swap(ctx.Buses->InputBuses, self.chunkInputBuses_);
        std::swap(ctx.Buses->OutputBuses, self.chunkOutputBuses_);
      }
      if (lists) {
        std::swap(ctx.Input, self.chunkInput_);
        std::swap(ctx.Output, self.chunkOutput_);
      }
      ctx.SetNumSamples(fullLength);
    }
  } restore{*this, ctx, ctx.NumSamples()};

  chunkInput_.clear();
  chunkOutput_.clear();
  if (ctx.Buses) {
    auto cutBuses = [&](const std::vector<process::BusBuffers>& full,
                        std::vector<process::BusBuffers>& chunk,
                        std::vector<process::Channel>& flat) {
      for (size_t b = 0; b < full.size(); ++b) {
        chunk[b].Channels.clear();
        cutChannels(full[b].Channels, chunk[b].Channels, &flat, start, end);
      }
    };
    cutBuses(ctx.Buses->InputBuses, chunkInputBuses_, chunkInput_);
    cutBuses(ctx.Buses->OutputBuses, chunkOutputBuses_, chunkOutput_);
    std::swap(ctx.Buses->InputBuses, chunkInputBuses_);
    std::swap(ctx.Buses->OutputBuses, chunkOutputBuses_);
    restore.buses = true;
  } else {
    cutChannels(ctx.Input, chunkInput_, nullptr, start, end);
    cutChannels(ctx.Output, chunkOutput_, nullptr, start, end);
  }
  std::swap(ctx.Input, chunkInput_);
  std::swap(ctx.Output, chunkOutput_);
  restore.lists = true;
  ctx.SetNumSamples(end - start);

  publishInputEvents(ctx, start, end);

  process::TransportInfo& t = ctx.Transport;
  if (start > 0 && t.IsPlaying) {
    restore.savedTransport = t;
    restore.transport = true;
    t.ProjectTimeSamples += start;
    if (t.HasContinuousTime) t.ContinuousTimeSamples += start;
    const double samplesPerBeat = t.GetSamplesPerBeat(ctx.SampleRate);
    if (t.HasMusicalTime && samplesPerBeat > 0) {
      t.ProjectTimeMusic += static_cast<double>(start) / samplesPerBeat;
    }
  }

  processor_->ProcessAudio(ctx);
  sendOutputNotes(ctx, data.outputEvents, start);
}

void componentImpl::publishInputEvents(process::Context& ctx, int64_t start, int64_t end) {
  ctx.ClearInputEvents();
  for (const midi::Event& e : blockEvents_) {
    if (e.Offset < start || e.Offset >= end) continue;
    midi::Event local = e;
    local.Offset = static_cast<int32_t>(e.Offset - start);
    ctx.AddInputEvent(local);
  }
}

void componentImpl::sendOutputNotes(process::Context& ctx, vst3::IEventList* out, int64_t start) {
  if (!out || !noteOutputBus_ || !noteOutputBus_->Active()) return;
  outputEvents_.clear();
  ctx.AppendOutputEvents(outputEvents_);
  const int64_t length = ctx.NumSamples();
  const bool canSend = out->vtbl && out->vtbl->addEvent;
  for (const midi::Event& e : outputEvents_) {
    if (e.Offset < 0 || e.Offset >= length) continue;
    if (e.Note() > 127 || e.Velocity() > 127 || e.Channel > 15) continue;
    if (e.Type != midi::EventType::NoteOn && e.Type != midi::EventType::NoteOff) continue;
    if (!canSend) continue;
    vst3::Event h = midi::ToHostEvent(e, static_cast<int32_t>(start + e.Offset));
    out->vtbl->addEvent(out, &h);
  }
  outputEvents_.clear();
  ctx.ClearOutputEvents();
}

}  // namespace vexa::plugin
