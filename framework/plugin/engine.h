// Engine: one plug-in instance's core, the same under every plug-in format. It
// owns the processor, the processing context and all the scratch of the process
// call, the factory-program state and the activation and processing flags; it
// runs the sample-accurate process path over the host's own channel buffers and
// frames the instance's state as bytes. A format's front end (componentImpl for
// VST 3, the LV2 and CLAP descriptors) reads its host's records and calls in here.
//
// Threads: lifecycle calls (Initialize, Terminate, SetupProcessing, SetActive)
// are serialised by one mutex; they run on the host's UI thread, or on its audio
// thread where a format puts activation there (LV2), and never wait for long. The
// process path (BeginBlock and the Block it returns) runs on the audio thread: it
// allocates nothing in steady state and never waits. It only try-locks the
// lifecycle mutex for the length of one block: a block that meets a lifecycle
// call in progress (a host breaking the call rules) is output as silence, and its
// parameter values are still stored. A lifecycle call made from inside a block on
// the audio thread (from a host callback the processor triggered) is refused
// instead of deadlocking. State calls, parameter reads and controller values run
// on any one thread besides the audio thread: parameter values are atomic cells.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "framework/base/error.h"
#include "framework/bus/bus.h"
#include "framework/midi/event.h"
#include "framework/param/registry.h"
#include "framework/plugin/processor.h"
#include "framework/plugin/programs.h"
#include "framework/process/context.h"

namespace vexa::plugin {

class Plugin;

// The largest maximum block size SetupProcessing accepts: 4194304 samples
// (about 87 s at 48 kHz). Real hosts ask for at most 8192 samples live and for
// up to 65536 when rendering offline; a larger request is a host's error, and
// honouring it would allocate without bound.
inline constexpr int32_t kMaxBlockSizeLimit = 1 << 22;

// The block size an instance assumes until a setup names one.
inline constexpr int32_t kInitialMaxBlockSize = 8192;

// Receives the note events a processor queued for the host (audio thread).
class NoteOutput {
 public:
  virtual ~NoteOutput() = default;
  // A note-on or note-off with channel <= 15 and note and velocity <= 127, at
  // blockOffset within the whole block (0 <= blockOffset < the block's length).
  virtual void SendNote(const midi::Event& event, int32_t blockOffset) = 0;
};

class Engine {
 public:
  explicit Engine(std::unique_ptr<Processor> processor);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // A new engine for the plug-in's processor, with its factory programs set up:
  // what a front end calls to create an instance of a registered class.
  static std::expected<std::unique_ptr<Engine>, Error> Create(const Plugin& plugin);
  static std::expected<std::unique_ptr<Engine>, Error> Create(std::unique_ptr<Processor> processor);

  // ---- Creation (once, before any other call) ----

  // Builds the program list and registers its program-change parameter when
  // the processor offers factory programs; an invalid list fails and the
  // instance must not be used. Create calls it.
  Status SetupFactoryPrograms();
  // Where the processor's latency changes go (a host restart request); the
  // engine also calls it when a state load changes the latency. Any thread.
  void SetLatencyChangeNotifier(LatencyChangeNotifier notify);

  // ---- What the instance is ----

  Processor& processor() const { return *processor_; }
  // The parameters, the program-change parameter included once set up.
  const std::shared_ptr<param::Registry>& parameters() const { return params_; }
  // The parameter with this ID, or null: a lock-free lookup, fine on the audio thread.
  param::Parameter* parameter(uint32_t id) const;
  factoryPrograms* programs() const { return programs_.get(); }
  // The bus layout (taken at Initialize; the processor's before it), or none.
  std::optional<bus::Configuration> Buses();
  bool processing() const { return processing_.load(); }
  bool active() const { return active_.load(); }
  // The current setup: 0 and kInitialMaxBlockSize before the first SetupProcessing.
  double sampleRate() const;
  int32_t maxBlockSize() const { return maxBlockSize_.load(); }
  // The current processing context (diagnostics and tests; the audio thread's).
  process::Context* processContext() const { return processCtx_.load(); }

  // Tells the processor's host-call observer, if any, of a host call. The
  // method texts are the VST 3 interface and method names (see HostCall).
  void report(std::string_view method, int64_t a = 0, int64_t b = 0, int64_t c = 0, double f = 0);

  // ---- Lifecycle ----

  // Initialises the processor at 48 kHz and the current maximum block size and
  // takes its bus layout. Repeatable.
  Status Initialize();
  // Terminates a TerminatingProcessor once; a failure is retried next time.
  Status Terminate();
  Status ActivateBus(int32_t mediaType, int32_t direction, int32_t index, bool state);
  // Deactivation drops the block's collected changes and queued notes. The
  // processor decides what activation does to its signal state.
  Status SetActive(bool state);
  // A new context for sampleRate and maxBlockSize (a value <= 0 keeps the
  // current size). Refused before anything changes or is allocated when the
  // rate is not finite and positive or the size exceeds kMaxBlockSizeLimit;
  // the previous setup then stays in use.
  Status SetupProcessing(double sampleRate, int32_t maxBlockSize);
  // Blocks run only while processing is on.
  Status SetProcessing(bool state);

  // ---- State (the "VEXAST" format of state::Manager) ----

  Status LoadState(std::span<const uint8_t> bytes);
  std::expected<std::vector<uint8_t>, Error> SaveState();
  // The controller's own state: an EditorStateProvider's bytes, when the
  // processor is one (else the front end uses the instance state above).
  bool HasEditorState() const { return editorState_ != nullptr; }
  Status LoadEditorState(std::span<const uint8_t> bytes);
  std::expected<std::vector<uint8_t>, Error> SaveEditorState();

  // ---- Controller ----

  // A value set by the host's controller or by the editor: the program-change
  // parameter selects its program (at once, or in the next block while
  // processing); an unknown ID fails; a non-finite value changes nothing; any
  // other value is clamped to 0..1, stored, and told to a
  // ControllerParameterProcessor.
  Status ApplyControllerValue(uint32_t id, double normalized);

  // ---- Processing (audio thread) ----

  class Block;
  // Starts one process call. Use the block in this order: Prepare, then any of
  // SetTransport, MapInput/MapOutput (each bus at most once, in bus order),
  // AddNote, AddParameterChange (offsets relative to the block, any order),
  // then Run. The block ends when it is destroyed.
  Block BeginBlock();

 private:
  friend class Block;

  // Only the thread that stored its ID can find it there, so no ordering is needed.
  bool insideProcess() const {
    return audioThread_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  std::optional<bus::Configuration> busesLocked();
  void publishContext(std::unique_ptr<process::Context> ctx, int32_t maxBlockSize);

  // Process steps, with the lifecycle mutex held.
  void prepare(process::Context& ctx, int64_t numSamples);
  void mapBus(std::vector<process::BusBuffers>& views, std::vector<process::Channel>& flat,
              float* const* channels, int32_t numChannels, size_t bus, size_t numSamples);
  void run(process::Context& ctx, NoteOutput* out);
  void processChunk(process::Context& ctx, NoteOutput* out, int64_t start, int64_t end);
  void applyChangeGroup(process::Context& ctx, std::span<const process::ParameterChange> group);
  void publishInputEvents(process::Context& ctx, int64_t start, int64_t end);
  void sendOutputNotes(process::Context& ctx, NoteOutput* out, int64_t start);
  // A block that could not run: stores the value without the processor's hooks.
  void storeValue(uint32_t id, double normalized);

  std::unique_ptr<Processor> processor_;
  std::shared_ptr<param::Registry> params_;
  HostCallObserver* hostCallObserver_ = nullptr;
  AutomationParameterProcessor* automation_ = nullptr;
  EditorStateProvider* editorState_ = nullptr;
  std::unique_ptr<factoryPrograms> programs_;
  LatencyChangeNotifier latencyNotifier_;
  // Every parameter by ID, sorted; fixed once the factory programs are set up.
  std::vector<std::pair<uint32_t, param::Parameter*>> lookup_;
  // Channel count of each audio output bus, as the processor declares them at
  // creation: what a block that cannot run silences.
  std::vector<int32_t> outputLayout_;

  // Serialises the lifecycle calls; each block holds it while it runs. Callers
  // of lock() queue on a mutex and then wait, at most one block long, for
  // `held`; the audio thread only tries `held` with one compare-and-swap.
  class lifecycleLock {
   public:
    void lock();
    void unlock();
    bool tryBlock() noexcept {
      bool free = false;
      return held_.compare_exchange_strong(free, true, std::memory_order_acquire,
                                           std::memory_order_relaxed);
    }
    void endBlock() noexcept { held_.store(false, std::memory_order_release); }

   private:
    std::mutex callers_;
    std::atomic<bool> held_{false};
  };
  lifecycleLock mu_;
  // The thread inside a block, or none.
  std::atomic<std::thread::id> audioThread_{};

  // Under mu_ (the audio thread reads them inside a block).
  std::atomic<process::Context*> processCtx_{nullptr};
  std::unique_ptr<process::Context> ownedCtx_;
  std::optional<bus::Configuration> busConfig_;
  std::atomic<uint64_t> sampleRateBits_{0};
  std::atomic<bool> processing_{false};
  std::atomic<int32_t> maxBlockSize_{kInitialMaxBlockSize};
  int32_t chunkLimit_ = kInitialMaxBlockSize;  // the published context's block size
  std::atomic<bool> active_{false};
  bool terminated_ = false;

  // Scratch of the process call, sized by SetupProcessing.
  std::vector<process::Channel> chunkInput_, chunkOutput_;
  std::vector<process::BusBuffers> chunkInputBuses_, chunkOutputBuses_;
  std::vector<midi::Event> blockEvents_;
  std::vector<midi::Event> outputEvents_;
  std::optional<bus::Info> noteOutputBus_;
};

// One process call (audio thread). While it lives it holds the engine's
// lifecycle mutex, unless it could not take it.
class Engine::Block {
 public:
  ~Block() {
    if (state_ != state::run) return;
    engine_.audioThread_.store(std::thread::id(), std::memory_order_relaxed);
    engine_.mu_.endBlock();
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // Processing is off: the call must touch nothing (no buffer, no change, no
  // note) and succeed.
  bool off() const { return state_ == state::off; }
  // A lifecycle call is in progress: the block's outputs are silenced as they
  // are mapped, its parameter values are stored, and nothing else happens.
  bool busy() const { return state_ == state::busy; }

  // Starts the block of numSamples frames (negative counts as 0): the sample
  // rate, no changes, no notes, no channels yet. Nothing below does anything
  // before it.
  void Prepare(int64_t numSamples);
  void SetTransport(const process::TransportInfo& transport) {
    if (ctx_) ctx_->Transport = transport;
  }
  // The host's buffers of audio bus `bus` of a direction: numChannels channel
  // pointers, each good for the block's frames. Matched with the configured
  // bus of that index; mapped only when the bus is active, the counts agree
  // and every pointer is there. Inputs and outputs may be the same memory.
  void MapInput(int32_t bus, float* const* channels, int32_t numChannels);
  void MapOutput(int32_t bus, float* const* channels, int32_t numChannels);
  // A note for the processor, its Offset relative to the block.
  void AddNote(const midi::Event& event) {
    if (ctx_) engine_.blockEvents_.push_back(event);
  }
  // A parameter change at `offset` frames into the block. Unknown IDs still cut
  // the block; NaN and infinities are dropped where the value is applied.
  void AddParameterChange(uint32_t id, double normalized, int64_t offset) {
    if (ctx_) {
      ctx_->AddParameterChange(id, normalized, offset);
    } else if (state_ == state::busy) {
      engine_.storeValue(id, normalized);
    }
  }
  // The same with a plain value, normalized by the parameter's own law;
  // unknown IDs and non-finite values are dropped.
  void AddPlainParameterChange(uint32_t id, double plain, int64_t offset);
  // Applies a pending program choice, then processes the block: cut at every
  // distinct change offset and at every multiple of the setup's maximum block
  // size, the changes applied before the chunk they start. Notes the processor
  // queues go to `notes` (none: they stay queued until the next block).
  void Run(NoteOutput* notes) {
    if (ctx_) engine_.run(*ctx_, notes);
  }

 private:
  friend class Engine;
  enum class state : uint8_t { off, busy, run };
  Block(Engine& engine, state s) : engine_(engine), state_(s) {}

  Engine& engine_;
  state state_;
  process::Context* ctx_ = nullptr;  // set by Prepare in a running block
  int64_t numSamples_ = 0;
  size_t nextInput_ = 0, nextOutput_ = 0;
};

inline Engine::Block Engine::BeginBlock() {
  if (!processing_.load()) return Block(*this, Block::state::off);
  if (!mu_.tryBlock()) return Block(*this, Block::state::busy);
  audioThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return Block(*this, Block::state::run);
}

// Whether the processor offers an editor of its own (an EditorProvider whose
// HasEditor says so); no editor is created.
bool HasEditor(Processor& processor);

}  // namespace vexa::plugin
