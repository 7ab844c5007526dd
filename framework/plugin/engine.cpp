// The engine's lifecycle, state and process path. The process path (Block and
// everything it calls) runs on the audio thread and allocates nothing in steady
// state: the change store, channel and chunk lists, bus views, note queues and
// the output note array are all sized by SetupProcessing; channels are views
// into the host's buffers. It waits for nothing: the lifecycle mutex is only
// try-locked.
#include "framework/plugin/engine.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

#include "framework/base/format.h"
#include "framework/plugin/info.h"
#include "framework/state/io.h"
#include "framework/state/manager.h"
#include "framework/vst3/errors.h"

namespace vexa::plugin {

namespace {

// Stands in until the host's real rate arrives through SetupProcessing, which initializes the
// processor a second time.
constexpr double kInitialSampleRate = 48000;
// A floor, not a limit: a processor that asks for 40 events still gets room for 128, one that asks
// for 500 gets 500.
constexpr size_t kMinOutputEvents = 128;

// The refusal of a lifecycle call made from inside a block on the audio thread:
// taking the mutex the block holds would never return.
Status insideProcessError(const char* call) {
  return Fail(Errorf("%s: called from inside a process call", call));
}

}  // namespace

// Locks in two stages. callers_ queues the lifecycle threads among themselves, so at most one of
// them competes with a block for held_.
void Engine::lifecycleLock::lock() {
  callers_.lock();
  // Only a block can hold `held` now; it lets go within one block.
  for (int i = 0; held_.exchange(true, std::memory_order_acquire); ++i) {
    // The wait grows coarser with time: 64 pauses for a block about to end, then 192 yields, then
    // sleeps of 100 microseconds so that a long block doesn't cost a spinning core.
    if (i < 64) {
      _mm_pause();
    } else if (i < 256) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
}

void Engine::lifecycleLock::unlock() {
  // Released in the reverse order of lock(), so the next lifecycle caller through callers_ doesn't
  // find held_ still taken by this one. The release store pairs with the acquire exchange and
  // makes the writes done under the lock visible to the next holder.
  held_.store(false, std::memory_order_release);
  callers_.unlock();
}

// Resolves the processor's optional interfaces once, so the process path tests a stored pointer
// instead of casting in each block. A null pointer means the processor lacks the interface. The
// pointers borrow from processor_ and are valid only as long as it lives.
Engine::Engine(std::unique_ptr<Processor> processor) : processor_(std::move(processor)) {
  params_ = processor_->GetParameters();
  hostCallObserver_ = dynamic_cast<HostCallObserver*>(processor_.get());
  automation_ = dynamic_cast<AutomationParameterProcessor*>(processor_.get());
  editorState_ = dynamic_cast<EditorStateProvider*>(processor_.get());
  if (params_) {
    for (const auto& p : params_->All()) lookup_.emplace_back(p->ID, p.get());
    // parameter() and SetupFactoryPrograms search this table by bisection, so it has to stay
    // sorted by id.
    std::sort(lookup_.begin(), lookup_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // Records the channel count of each audio output in bus order. MapOutput reads this list when
  // the block is busy and has no context to take the layout from.
  if (std::optional<bus::Configuration> buses = processor_->GetBuses()) {
    for (const bus::Info& b : buses->audioBuses) {
      if (b.Direction == bus::Direction::Output) outputLayout_.push_back(b.ChannelCount);
    }
  }
  blockEvents_.reserve(128);
  // Gives processCtx_ a context even before SetupProcessing, because Block::Prepare dereferences
  // it without a test.
  publishContext(process::NewContext(maxBlockSize_.load(), params_), maxBlockSize_.load());
}

Engine::~Engine() = default;

std::expected<std::unique_ptr<Engine>, Error> Engine::Create(std::unique_ptr<Processor> processor) {
  if (!processor) return std::unexpected(Error("engine: no processor"));
  auto engine = std::make_unique<Engine>(std::move(processor));
  if (auto ok = engine->SetupFactoryPrograms(); !ok) return std::unexpected(ok.error());
  return engine;
}

std::expected<std::unique_ptr<Engine>, Error> Engine::Create(const Plugin& plugin) {
  return Create(plugin.CreateProcessor());
}

// Does nothing for a processor without programs, and nothing on a second call. On failure
// programs_ stays null, which the rest of the engine reads as having no program parameter.
Status Engine::SetupFactoryPrograms() {
  auto* provider = dynamic_cast<FactoryProgramProvider*>(processor_.get());
  if (!provider || programs_) return {};
  auto programs = newFactoryPrograms(*provider, params_.get());
  if (!programs) return Fail(programs.error());
  programs_ = std::move(*programs);
  param::Parameter* p = &programs_->parameter();
  // Inserting at the lower bound keeps the table sorted without a new sort: with ids 1, 5 and 9, a
  // program parameter with id 7 lands before 9.
  lookup_.insert(std::lower_bound(lookup_.begin(), lookup_.end(), p->ID,
                                  [](const auto& e, uint32_t id) { return e.first < id; }),
                 {p->ID, p});
  // The initial context's parameter table predates the program-change parameter.
  std::lock_guard lock(mu_);
  publishContext(process::NewContext(maxBlockSize_.load(), params_), maxBlockSize_.load());
  return {};
}

// The processor gets a small forwarder, not the notifier itself. The forwarder looks at
// latencyNotifier_ when it is called, so an empty notifier simply silences it. It captures this,
// so the processor must not call it once the engine is gone. LoadState uses the same notifier.
void Engine::SetLatencyChangeNotifier(LatencyChangeNotifier notify) {
  latencyNotifier_ = std::move(notify);
  if (auto* latency = dynamic_cast<LatencyChangeProcessor*>(processor_.get())) {
    latency->SetLatencyChangeNotifier([this] {
      if (latencyNotifier_) latencyNotifier_();
    });
  }
}

// Bisects the sorted table without a lock or an allocation, so the audio thread can use it. An
// unknown id gives null, which callers have to test.
param::Parameter* Engine::parameter(uint32_t id) const {
  auto it = std::lower_bound(lookup_.begin(), lookup_.end(), id,
                             [](const auto& e, uint32_t key) { return e.first < key; });
  return it != lookup_.end() && it->first == id ? it->second : nullptr;
}

void Engine::report(std::string_view method, int64_t a, int64_t b, int64_t c, double f) {
  if (!hostCallObserver_) return;
  HostCall call;
  call.Method = method;
  call.Int[0] = a;
  call.Int[1] = b;
  call.Int[2] = c;
  call.Float = f;
  hostCallObserver_->ObserveHostCall(call);
}

// The caller holds mu_ or runs inside a block. Until Initialize or SetupProcessing has stored a
// configuration, the processor is asked afresh on each call and the answer is not kept.
std::optional<bus::Configuration> Engine::busesLocked() {
  if (busConfig_) return busConfig_;
  return processor_->GetBuses();
}

std::optional<bus::Configuration> Engine::Buses() {
  // Inside a block this thread already holds the lock.
  if (insideProcess()) return busesLocked();
  std::lock_guard lock(mu_);
  return busesLocked();
}

// The rate is stored as the bit pattern of a double in an integer atomic; SetupProcessing writes
// it with the opposite cast.
double Engine::sampleRate() const {
  return std::bit_cast<double>(sampleRateBits_.load());
}

// Called with mu_ held (or at creation). No block runs meanwhile, so the old
// context can go at once.
void Engine::publishContext(std::unique_ptr<process::Context> ctx, int32_t maxBlockSize) {
  // The new pointer goes in before the assignment to ownedCtx_ destroys the old context, so
  // processCtx_ doesn't point at freed memory in between.
  processCtx_.store(ctx.get());
  ownedCtx_ = std::move(ctx);
  // At least 1, because run() advances by this amount and a step of 0 would loop forever.
  chunkLimit_ = std::max(maxBlockSize, 1);
}

// ---- Lifecycle ----

Status Engine::Initialize() {
  if (insideProcess()) return insideProcessError("initialize");
  std::lock_guard lock(mu_);
  if (auto ok = processor_->Initialize(kInitialSampleRate, maxBlockSize_); !ok) return ok;
  // Stored only once the processor has accepted initialization. Until a configuration is stored,
  // ActivateBus answers ErrBusNotFound.
  busConfig_ = processor_->GetBuses();
  return {};
}

// Takes effect once: after a success, later calls return success without reaching the processor.
// terminated_ is set only after that success, so a refused termination can be tried again.
Status Engine::Terminate() {
  auto* terminating = dynamic_cast<TerminatingProcessor*>(processor_.get());
  if (!terminating) return {};
  if (insideProcess()) return insideProcessError("terminate");
  std::lock_guard lock(mu_);
  if (terminated_) return {};
  if (auto ok = terminating->Terminate(); !ok) return ok;
  terminated_ = true;
  return {};
}

Status Engine::ActivateBus(int32_t mediaType, int32_t direction, int32_t index, bool state) {
  // The activation flags are atomic; the lock only keeps the layout still, and
  // inside a block this thread already holds it.
  std::unique_lock lock(mu_, std::defer_lock);
  if (!insideProcess()) lock.lock();
  if (!busConfig_) return Fail(bus::ErrBusNotFound);
  return busConfig_->SetBusActive(mediaType, direction, index, state);
}

Status Engine::SetActive(bool state) {
  if (insideProcess()) return insideProcessError("set active");
  std::lock_guard lock(mu_);
  active_ = state;
  // Changes and events still in the context belong to the stopped run, so they are dropped before
  // the processor is told.
  if (!state) {
    if (process::Context* ctx = processCtx_.load()) {
      ctx->ResetParameterChanges();
      ctx->ClearAllEvents();
    }
  }
  return processor_->SetActive(state);
}

// Builds the new context and lists in locals and moves them into the engine at the end. A bad
// rate, an excessive block size or a refusal by the processor returns before any engine member has
// changed.
Status Engine::SetupProcessing(double sampleRate, int32_t maxBlockSize) {
  if (insideProcess()) return insideProcessError("setup processing");
  std::lock_guard lock(mu_);
  // Turns away NaN, infinities, zero and negative rates before the processor sees them.
  if (!std::isfinite(sampleRate) || !(sampleRate > 0)) {
    return Fail(Errorf("setup processing: sample rate %v is not a positive number", sampleRate));
  }
  if (maxBlockSize > kMaxBlockSizeLimit) {
    return Fail(Errorf("setup processing: maximum block size %d exceeds the limit of %d",
                       maxBlockSize, kMaxBlockSizeLimit));
  }
  // A size of zero or less means the host gave none, and the previous one stays: after 512, a call
  // with 0 sets up for 512 again.
  const int32_t blockSize = maxBlockSize > 0 ? maxBlockSize : maxBlockSize_.load();
  if (auto ok = processor_->Initialize(sampleRate, blockSize); !ok) {
    return Fail(Errorf("setup processing: initialize processor: %w", ok.error()));
  }
  sampleRateBits_.store(std::bit_cast<uint64_t>(sampleRate));
  maxBlockSize_ = blockSize;
  // An existing configuration is kept, not fetched anew, because ActivateBus records the host's
  // choices in it.
  if (!busConfig_) busConfig_ = processor_->GetBuses();

  std::unique_ptr<process::Context> ctx = process::NewContext(blockSize, params_);
  std::vector<process::Channel> chunkIn, chunkOut;
  std::vector<process::BusBuffers> chunkInBuses, chunkOutBuses;
  std::optional<bus::Info> noteOut;
  std::vector<midi::Event> outEvents;
  if (busConfig_) {
    auto multi = std::make_unique<process::MultiBusContext>();
    // A raw back pointer. It outlives the later moves of ctx, since moving a unique_ptr leaves the
    // Context object where it is.
    multi->context = ctx.get();
    multi->BusConfig = *busConfig_;
    for (const bus::Info& b : busConfig_->audioBuses) {
      const bool in = b.Direction == bus::Direction::Input;
      // Each bus gets two views at the same position, one in the context and one in the chunk
      // lists. processChunk pairs them by index and swaps them, so both lists need the same order
      // and the same reserved channels. The max with 0 keeps a negative count from turning into a
      // huge size_t.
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
    // The flat lists hold the channels of all buses in a row: two stereo inputs need room for 4.
    // The chunk lists get the same room because they trade places with these.
    ctx->Input.reserve(inTotal);
    ctx->Output.reserve(outTotal);
    chunkIn.reserve(inTotal);
    chunkOut.reserve(outTotal);
    ctx->Buses = std::move(multi);

    if (const bus::Info* ev = busConfig_->FirstEventOutput()) {
      noteOut = *ev;
      size_t capacity = kMinOutputEvents;
      if (auto* p = dynamic_cast<OutputEventCapacityProvider*>(processor_.get())) {
        // The max with 0 is taken while the answer is still signed; a negative one would become
        // enormous in the cast.
        capacity = std::max<size_t>(
            capacity, static_cast<size_t>(std::max(p->OutputEventCapacity(blockSize), 0)));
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
  publishContext(std::move(ctx), blockSize);
  return {};
}

// The order keeps the programs' mark set for as long as processing_ reads true: it is set before
// the flag goes up and cleared after the flag comes down. If the processor refuses, neither
// changes.
Status Engine::SetProcessing(bool state) {
  if (auto* p = dynamic_cast<ProcessingStateProcessor*>(processor_.get())) {
    if (auto ok = p->SetProcessing(state); !ok) return ok;
  }
  if (state && programs_) programs_->setProcessingMark();
  processing_.store(state);
  if (!state && programs_) programs_->clearProcessingMark();
  return {};
}

// ---- State ----

namespace {

// The load and save functions hold a bare pointer to the processor, so the manager must not
// outlive it. LoadState and SaveState each use theirs as a local and drop it on return.
std::expected<state::Manager, Error> stateManager(Processor* processor, param::Registry* registry) {
  if (!processor) return std::unexpected(Error("component has no processor"));
  if (!registry) return std::unexpected(Error("processor has no parameter registry"));
  state::Manager m(registry);
  if (auto* stateful = dynamic_cast<StatefulProcessor*>(processor)) {
    m.SetCustomLoadFunc(
        [stateful](state::ByteSource& src) { return stateful->LoadCustomState(src); });
    m.SetCustomSaveFunc(
        [stateful](state::ByteSink& sink) { return stateful->SaveCustomState(sink); });
  }
  return m;
}

}  // namespace

// Restoring parameters can change the latency, so it is read before and after. A move from 64 to
// 256 samples notifies once; an unchanged value stays silent. A failed load returns early, leaving
// a pending program in place and the notifier uncalled.
Status Engine::LoadState(std::span<const uint8_t> bytes) {
  const bool latencyAware = dynamic_cast<LatencyChangeProcessor*>(processor_.get()) != nullptr;
  const int32_t before = latencyAware ? processor_->GetLatencySamples() : 0;
  auto m = stateManager(processor_.get(), params_.get());
  if (!m) return Fail(Errorf("set component state: %w", m.error()));
  state::MemorySource src(bytes);
  if (auto ok = m->Load(src); !ok) return Fail(Errorf("set component state: %w", ok.error()));
  // A restored state wins over a program the controller left for the audio thread.
  if (programs_) programs_->clearPending();
  if (latencyAware && processor_->GetLatencySamples() != before && latencyNotifier_) {
    latencyNotifier_();
  }
  return {};
}

std::expected<std::vector<uint8_t>, Error> Engine::SaveState() {
  auto m = stateManager(processor_.get(), params_.get());
  if (!m) return std::unexpected(Errorf("get component state: %w", m.error()));
  state::MemorySink sink;
  if (auto ok = m->Save(sink); !ok) {
    return std::unexpected(Errorf("get component state: %w", ok.error()));
  }
  return sink.Take();
}

// Processors without an editor state answer ErrNotImplemented, which the caller can tell from a
// failed load.
Status Engine::LoadEditorState(std::span<const uint8_t> bytes) {
  if (!editorState_) return Fail(vst3::ErrNotImplemented);
  state::MemorySource src(bytes);
  return editorState_->LoadEditorState(src);
}

std::expected<std::vector<uint8_t>, Error> Engine::SaveEditorState() {
  if (!editorState_) return std::unexpected(vst3::ErrNotImplemented);
  state::MemorySink sink;
  if (auto ok = editorState_->SaveEditorState(sink); !ok) return std::unexpected(ok.error());
  return sink.Take();
}

// ---- Controller ----

Status Engine::ApplyControllerValue(uint32_t id, double normalized) {
  // The program parameter picks a program instead of storing a plain value, so it has to be caught
  // before the ordinary lookup.
  if (programs_ && id == programs_->parameterID()) {
    return programs_->selectFromController(normalized);
  }
  param::Parameter* p = parameter(id);
  if (!p) return Fail(vst3::ErrInvalidArgument);
  // A value that isn't finite is dropped but still counts as success. The test has to precede the
  // clamp, which would let NaN through.
  if (!std::isfinite(normalized)) return {};
  const double value = std::clamp(normalized, 0.0, 1.0);
  p->SetNormalized(value);
  // The observer hears the clamped value, the same one the parameter received: a host value of 1.3
  // reaches both as 1.0.
  if (auto* observer = dynamic_cast<ControllerParameterProcessor*>(processor_.get())) {
    observer->ControllerParameterChanged(id, value);
  }
  return {};
}

// ---- Process (audio thread) ----

void Engine::Block::Prepare(int64_t numSamples) {
  // The mapping functions use this as a buffer length and cast it to size_t, where a negative
  // number would become huge.
  numSamples_ = std::max<int64_t>(numSamples, 0);
  // Only a running block takes a context. MapInput does nothing without one, and MapOutput then
  // only writes silence for a busy block.
  if (state_ != state::run) return;
  ctx_ = engine_.processCtx_.load();
  engine_.prepare(*ctx_, numSamples);
}

// Wipes what the previous block left in the context. The channel views go first of all because
// they point into host buffers of that earlier call. Clearing a vector keeps its capacity, so
// refilling it up to the reserved size allocates nothing.
void Engine::prepare(process::Context& ctx, int64_t numSamples) {
  ctx.SampleRate = std::bit_cast<double>(sampleRateBits_.load());
  ctx.ResetParameterChanges();
  ctx.ClearAllEvents();
  ctx.Input.clear();
  ctx.Output.clear();
  if (ctx.Buses) {
    for (auto& view : ctx.Buses->InputBuses) view.Channels.clear();
    for (auto& view : ctx.Buses->OutputBuses) view.Channels.clear();
  }
  ctx.SetNumSamples(numSamples);
  // Back to defaults, so a block for which the host gives no transport doesn't inherit the last
  // one's position.
  ctx.Transport = process::TransportInfo{};
  blockEvents_.clear();
}

void Engine::Block::MapInput(int32_t bus, float* const* channels, int32_t numChannels) {
  if (!ctx_ || !ctx_->Buses || bus < 0) return;
  const auto b = static_cast<size_t>(bus);
  // Buses have to arrive in ascending order, each at most once, so the flat list stays in bus
  // order and holds no channel twice. After buses 0 and 2, a late bus 1 is ignored.
  if (b < nextInput_) return;
  nextInput_ = b + 1;
  engine_.mapBus(ctx_->Buses->InputBuses, ctx_->Input, channels, numChannels, b,
                 static_cast<size_t>(numSamples_));
}

void Engine::Block::MapOutput(int32_t bus, float* const* channels, int32_t numChannels) {
  if (bus < 0 || (!ctx_ && state_ != state::busy)) return;
  const auto b = static_cast<size_t>(bus);
  if (b < nextOutput_) return;
  nextOutput_ = b + 1;
  if (state_ == state::busy) {
    // The host still gets silence, on exactly the buffers a running block
    // would have mapped.
    const std::vector<int32_t>& layout = engine_.outputLayout_;
    if (b >= layout.size() || numChannels != layout[b] || !channels) return;
    for (int32_t c = 0; c < numChannels; ++c) {
      if (channels[c]) std::fill_n(channels[c], numSamples_, 0.0f);
    }
    return;
  }
  if (!ctx_->Buses) return;
  engine_.mapBus(ctx_->Buses->OutputBuses, ctx_->Output, channels, numChannels, b,
                 static_cast<size_t>(numSamples_));
}

// Maps host bus `bus` onto the configured bus of that index.
void Engine::mapBus(std::vector<process::BusBuffers>& views, std::vector<process::Channel>& flat,
                    float* const* channels, int32_t numChannels, size_t bus, size_t numSamples) {
  // A bus is mapped whole or not at all. It needs to be active, with the configured channel count
  // and no null channel; otherwise its view stays empty and the processor sees a bus without
  // channels.
  if (bus >= views.size()) return;
  process::BusBuffers& view = views[bus];
  const int32_t count = view.BusInfo.ChannelCount;
  if (!view.BusInfo.Active() || numChannels != count || !channels) return;
  for (int32_t c = 0; c < count; ++c) {
    if (float* p = channels[c]) view.Channels.emplace_back(p, numSamples);
  }
  // Catches a null among the channels: a stereo bus with one null pointer yields 1 view instead of
  // 2 and is emptied. The flat list is filled only after this test, so it can't hold half a bus.
  if (view.Channels.size() != static_cast<size_t>(count)) {
    view.Channels.clear();
    return;
  }
  for (const process::Channel& ch : view.Channels) flat.push_back(ch);
}

void Engine::Block::AddPlainParameterChange(uint32_t id, double plain, int64_t offset) {
  // Dropped here because Normalize would have no meaningful answer for it.
  if (!std::isfinite(plain)) return;
  const param::Parameter* p = engine_.parameter(id);
  if (!p) return;
  AddParameterChange(id, p->Normalize(plain), offset);
}

void Engine::storeValue(uint32_t id, double normalized) {
  // Program changes call into the processor, which a lifecycle call is using.
  if (programs_ && id == programs_->parameterID()) return;
  if (param::Parameter* p = parameter(id)) p->SetNormalized(normalized);
}

// Makes parameter changes sample accurate by cutting the block at each change. With 512 frames, a
// chunk limit of 256 and changes at 100 and 400, the processor gets 0 to 100, 100 to 356, 356 to
// 400 and 400 to 512, with each change applied at its cut.
void Engine::run(process::Context& ctx, NoteOutput* out) {
  // A program the controller chose goes in before any audio of this block and before the block's
  // own changes are applied.
  if (programs_) programs_->applyPending(ctx.ParameterChanges());
  const int64_t n = ctx.NumSamples();
  // The common case needs no cutting. A block of 0 frames without changes also takes this path, so
  // the processor is still called for it.
  if (ctx.ChangeCount() == 0 && n <= chunkLimit_) {
    publishInputEvents(ctx, 0, n);
    processor_->ProcessAudio(ctx);
    sendOutputNotes(ctx, out, 0);
    return;
  }
  // The loop below finds changes of equal offset by comparing neighbours, which works only on a
  // sorted list.
  ctx.SortParameterChanges();
  std::span<const process::ParameterChange> changes = ctx.ParameterChanges();
  int64_t lastOffset = 0;
  // No chunk is longer than the setup's maximum block size: the processor never
  // sees more frames at once than it was prepared for.
  auto processUpTo = [&](int64_t o) {
    for (; o - lastOffset > chunkLimit_; lastOffset += chunkLimit_) {
      processChunk(ctx, out, lastOffset, lastOffset + chunkLimit_);
    }
    // An empty chunk is skipped: a change at offset 0 is applied with no processor call before it.
    if (lastOffset < o) {
      processChunk(ctx, out, lastOffset, o);
      lastOffset = o;
    }
  };
  size_t i = 0;
  while (i < changes.size()) {
    size_t j = i + 1;
    while (j < changes.size() && changes[j].SampleOffset == changes[i].SampleOffset) ++j;
    // An offset beyond the block is limited to its end. In a block of 512, a change at 700 is
    // applied after the last frame and is heard from the next block on.
    processUpTo(std::min(changes[i].SampleOffset, n));
    for (size_t k = i; k < j; ++k) {
      report("IAudioProcessor.process.parameter", changes[k].ParamID, changes[k].SampleOffset, 0,
             changes[k].Value);
    }
    applyChangeGroup(ctx, changes.subspan(i, j - i));
    i = j;
  }
  processUpTo(n);
}

void Engine::applyChangeGroup(process::Context& ctx,
                              std::span<const process::ParameterChange> group) {
  const bool hasPrograms = programs_ != nullptr;
  // Programs go first within a group. A program can set many parameters, and an explicit change at
  // the same offset should win over the program's value.
  if (hasPrograms) {
    for (const process::ParameterChange& c : group) {
      if (c.ParamID != programs_->parameterID()) continue;
      if (auto idx = programs_->index(c.Value)) programs_->applyIndex(*idx);
    }
  }
  for (const process::ParameterChange& c : group) {
    if (hasPrograms && c.ParamID == programs_->parameterID()) continue;
    param::Parameter* p = ctx.ApplyParameterChange(c);
    // The finite test guards the clamp, which would pass NaN on to the processor.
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
    // A view into the same memory, not a copy. For a channel of 512 frames, start 100 and end 356
    // give 256 frames beginning at frame 100.
    const process::Channel cut(ch.data() + start, static_cast<size_t>(std::min(len, end) - start));
    out.push_back(cut);
    if (flat) flat->push_back(cut);
  }
}

}  // namespace

// Presents frames start to end as if they were a whole block. The context's lists are swapped for
// shortened views, the length, events and transport are adjusted to match, and the processor
// writes straight into the host's buffers. Restore then puts the full block back for the next
// chunk.
void Engine::processChunk(process::Context& ctx, NoteOutput* out, int64_t start, int64_t end) {
  // Undoes the chunk's changes to the context on every way out, a fault included.
  struct Restore {
    Engine& self;
    process::Context& ctx;
    const int64_t fullLength;
    bool lists = false;
    bool buses = false;
    bool transport = false;
    process::TransportInfo savedTransport{};
    // Each flag is raised only after its step is done, so this reverses just what took place.
    // Swapping a second time also returns the chunk lists, with their reserved room, to the
    // engine.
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
  // The host's transport describes the first frame of the block, so later chunks have to be moved
  // on. A stopped transport stands still.
  if (start > 0 && t.IsPlaying) {
    // Saved because each chunk adds its own start to the block's position. Without the restore,
    // chunks at 100 and 400 would add up to 500.
    restore.savedTransport = t;
    restore.transport = true;
    t.ProjectTimeSamples += start;
    if (t.HasContinuousTime) t.ContinuousTimeSamples += start;
    const double samplesPerBeat = t.GetSamplesPerBeat(ctx.SampleRate);
    // Guards the division. At 24000 samples per beat, a chunk that starts at 12000 moves the
    // musical position on by 0.5.
    if (t.HasMusicalTime && samplesPerBeat > 0) {
      t.ProjectTimeMusic += static_cast<double>(start) / samplesPerBeat;
    }
  }

  processor_->ProcessAudio(ctx);
  sendOutputNotes(ctx, out, start);
}

// Hands the processor the notes of one chunk with offsets counted from the chunk's start. The
// range excludes its end, so a note right on a cut is delivered once, in the later chunk: offset
// 400 becomes 0 in the chunk from 400 to 512. blockEvents_ keeps the block offsets for the chunks
// to come.
void Engine::publishInputEvents(process::Context& ctx, int64_t start, int64_t end) {
  ctx.ClearInputEvents();
  for (const midi::Event& e : blockEvents_) {
    if (e.Offset < start || e.Offset >= end) continue;
    midi::Event local = e;
    local.Offset = static_cast<int32_t>(e.Offset - start);
    ctx.AddInputEvent(local);
  }
}

// Runs before processChunk restores the context, because the length it checks offsets against has
// to be the chunk's.
void Engine::sendOutputNotes(process::Context& ctx, NoteOutput* out, int64_t start) {
  if (!out || !noteOutputBus_ || !noteOutputBus_->Active()) return;
  outputEvents_.clear();
  ctx.AppendOutputEvents(outputEvents_);
  const int64_t length = ctx.NumSamples();
  for (const midi::Event& e : outputEvents_) {
    // What a processor emits is filtered before the host sees it: notes outside the chunk, values
    // beyond the MIDI ranges and events other than note on and note off are dropped.
    if (e.Offset < 0 || e.Offset >= length) continue;
    if (e.Note() > 127 || e.Velocity() > 127 || e.Channel > 15) continue;
    if (e.Type != midi::EventType::NoteOn && e.Type != midi::EventType::NoteOff) continue;
    // Turns the offset back into a block position: a note at 10 in a chunk that starts at 356 goes
    // out at 366.
    out->SendNote(e, static_cast<int32_t>(start + e.Offset));
  }
  outputEvents_.clear();
  // Emptied so that the next chunk doesn't send these notes again.
  ctx.ClearOutputEvents();
}

// Implementing the interface isn't enough: the provider can still answer that it has no editor.
bool HasEditor(Processor& processor) {
  auto* provider = dynamic_cast<EditorProvider*>(&processor);
  return provider && provider->HasEditor();
}

}  // namespace vexa::plugin
