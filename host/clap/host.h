// The host side of CLAP, for tests, benchmarks and vexa-host: a .clap file
// loaded with dlopen and entered through clap_entry, its factory and
// descriptors, and plug-ins driven through their function tables alone, with
// the project's own declarations of the ABI (framework/clap/abi.h). The host
// object a plug-in gets offers thread-check, log, params, state, latency,
// tail, audio-ports, gui, timer-support and posix-fd-support (each can be
// left out), records what the plug-in asks of it, and runs the plug-in's
// timers and file descriptors on a poll() loop that a test steps.
//
// Plugin's methods follow CLAP's call rules and keep track of the lifecycle,
// so that destroying a Plugin tears it down in the host's order (gui,
// processing, activation, the object); raw() gives the function tables for
// tests that break the rules on purpose.
//
// Threads: one main thread, the thread that created the Plugin. The audio
// thread is the main thread too unless SetAudioThread names another; Process,
// StartProcessing, StopProcessing and Reset belong to it. The log and the
// request counters may be reached from either.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/base/error.h"
#include "framework/clap/abi.h"

namespace vexa::host::clap {

using namespace ::vexa::clap;

struct Descriptor {
  std::string id, name, vendor, url, version, description;
  std::vector<std::string> features;
};

class Plugin;
struct HostOptions;

// A loaded .clap file: init on load, deinit when the last user lets go.
class Module : public std::enable_shared_from_this<Module> {
 public:
  static std::expected<std::shared_ptr<Module>, Error> Load(const std::string& path);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const std::string& path() const { return path_; }
  const clap_plugin_entry_t& entry() const { return *entry_; }
  const clap_plugin_factory_t* factory() const { return factory_; }
  const std::vector<Descriptor>& descriptors() const { return descriptors_; }
  // By id, by name, or by index ("0", "1", ...).
  std::expected<Descriptor, Error> Find(std::string_view key) const;

  // A new plug-in of that id, created and (unless init is false) initialized.
  std::expected<std::unique_ptr<Plugin>, Error> Create(std::string_view id,
                                                       const HostOptions& options,
                                                       bool init = true);
  std::expected<std::unique_ptr<Plugin>, Error> Create(std::string_view id);

 private:
  Module() = default;
  std::string path_;
  void* library_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_factory_t* factory_ = nullptr;
  std::vector<Descriptor> descriptors_;
};

// ---- Events ----

// A host's input event list: events copied in, in the order added.
class InputEvents {
 public:
  InputEvents();
  void ParamValue(uint32_t time, clap_id id, double value);
  // Any event, size bytes from its header (tests build odd ones).
  void Add(const clap_event_header_t& event);
  void Clear();
  uint32_t size() const { return static_cast<uint32_t>(offsets_.size()); }
  const clap_input_events_t* list() const { return &list_; }

 private:
  static uint32_t sizeOf(const clap_input_events_t* list);
  static const clap_event_header_t* get(const clap_input_events_t* list, uint32_t index);
  clap_input_events_t list_;
  std::vector<uint64_t> words_;  // events, each 8-byte aligned
  std::vector<size_t> offsets_;  // in words
};

// One event a plug-in pushed.
struct OutputEvent {
  uint16_t space = 0, type = 0;
  uint32_t time = 0;
  clap_id param = CLAP_INVALID_ID;  // param value and gesture events
  double value = 0;                 // param value events
};

// A host's output event list; refuses events beyond `capacity`.
class OutputEvents {
 public:
  explicit OutputEvents(size_t capacity = std::numeric_limits<size_t>::max());
  const clap_output_events_t* list() const { return &list_; }
  std::vector<OutputEvent> events;
  size_t capacity;
  void Clear() { events.clear(); }

 private:
  static bool push(const clap_output_events_t* list, const clap_event_header_t* event);
  clap_output_events_t list_;
};

// ---- The plug-in ----

struct ParamInfo {
  clap_id id = 0;
  uint32_t flags = 0;
  std::string name, module;
  double min = 0, max = 0, defaultValue = 0;
};

struct PortInfo {
  clap_id id = 0;
  std::string name;
  uint32_t flags = 0, channels = 0;
  std::string type;  // "" for none
  clap_id inPlacePair = CLAP_INVALID_ID;
};

struct HostOptions {
  // The host extensions offered.
  bool threadCheck = true, log = true, params = true, state = true, latency = true, tail = true,
       audioPorts = true, gui = true, timerSupport = true, posixFdSupport = true;
  // request_resize: the host's own window follows first (false refuses the
  // size), then the host answers acceptResize and, when it accepts and
  // callSetSize holds, calls the gui's set_size from inside the request.
  std::function<bool(uint32_t width, uint32_t height)> resizeWindow;
  bool acceptResize = true;
  bool callSetSize = true;
};

// What the plug-in asked of the host.
struct HostRequests {
  std::atomic<int> restart{0}, process{0}, callback{0}, flush{0}, markDirty{0};
  std::atomic<int> paramsRescan{0}, paramsClear{0}, latencyChanged{0}, tailChanged{0};
  std::atomic<int> guiClosed{0}, resizeHintsChanged{0};
  std::vector<std::pair<uint32_t, uint32_t>> resizes;  // main thread
};

struct LogLine {
  clap_log_severity severity;
  std::string message;
};

class Plugin {
 public:
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // The function tables, for calls the methods below do not make.
  const clap_plugin_t* raw() const { return plugin_; }
  const clap_host_t* host() const { return &host_; }
  const Descriptor& descriptor() const { return descriptor_; }
  template <typename T>
  const T* Extension(const char* id) const {
    return static_cast<const T*>(plugin_->get_extension(plugin_, id));
  }
  const clap_plugin_params_t* params() const { return params_; }
  const clap_plugin_audio_ports_t* audioPorts() const { return ports_; }
  const clap_plugin_state_t* state() const { return state_; }
  const clap_plugin_gui_t* gui() const { return gui_; }

  // ---- Lifecycle (tracked) ----
  bool Init();
  bool Activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames);
  void Deactivate();
  bool StartProcessing();
  void StopProcessing();
  void Reset();
  bool active() const { return active_; }
  bool processing() const { return processing_; }
  double sampleRate() const { return sampleRate_; }
  uint32_t maxFrames() const { return maxFrames_; }
  // Destroys the plug-in now, as the host would (in the host's order).
  void Destroy();

  void SetAudioThread(std::thread::id id) { audioThread_.store(id); }

  // ---- Ports ----
  std::vector<PortInfo> Ports(bool input) const;

  // ---- Params ----
  std::vector<ParamInfo> Params() const;
  // By name, exactly or ignoring ASCII case.
  std::expected<ParamInfo, Error> FindParam(std::string_view name) const;
  std::optional<double> Value(clap_id id) const;
  std::expected<std::string, Error> ValueText(clap_id id, double value) const;
  std::expected<double, Error> TextValue(clap_id id, std::string_view text) const;
  // params.flush with these lists (an empty output list when none is given).
  void Flush(const InputEvents& in, OutputEvents& out);

  // ---- State ----
  // Written by the plug-in in pieces of at most `piece` bytes.
  std::expected<std::vector<uint8_t>, Error> SaveState(size_t piece = SIZE_MAX) const;
  // Read by the plug-in in pieces of at most `piece` bytes; the plug-in's answer.
  bool LoadState(std::span<const uint8_t> bytes, size_t piece = SIZE_MAX) const;

  uint32_t Latency() const;
  uint32_t Tail() const;

  // ---- Gui (embedded X11) ----
  struct GuiSize {
    uint32_t width = 0, height = 0;
  };
  // The host's sequence before it has a window: is_api_supported, create,
  // set_scale (when scale > 0), can_resize, get_size.
  std::expected<GuiSize, Error> CreateGui(double scale = 0);
  // set_parent with an X11 window, then show.
  Status ParentGui(unsigned long window);
  void DestroyGui();
  bool guiCreated() const { return guiCreated_; }

  // ---- The host's main-thread loop ----
  struct Timer {
    clap_id id;
    uint32_t periodMs;
  };
  std::vector<Timer> timers() const;
  std::vector<int> fds() const;
  int unregisterTimerCalls() const { return unregisterTimerCalls_; }
  // Calls every registered timer once, in registration order. The number of calls.
  int FireTimers();
  // Calls the ready descriptors' handlers now, without waiting. The number of calls.
  int ServeFds();
  // One turn: waits up to maxWait for a descriptor or the next due timer, then
  // calls them. The number of calls.
  int Step(std::chrono::milliseconds maxWait);
  int RunFor(std::chrono::milliseconds duration);
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  HostRequests& requests() { return requests_; }
  std::vector<LogLine> logs() const;

 private:
  friend class Module;
  friend struct hostTables;
  Plugin(std::shared_ptr<Module> module, Descriptor descriptor, const HostOptions& options);

  bool onMainThread() const { return std::this_thread::get_id() == mainThread_; }
  bool onAudioThread() const { return std::this_thread::get_id() == audioThread_.load(); }
  void lookUpExtensions();

  std::shared_ptr<Module> module_;  // first: unloaded last
  Descriptor descriptor_;
  HostOptions options_;
  clap_host_t host_{};
  const clap_plugin_t* plugin_ = nullptr;
  const clap_plugin_params_t* params_ = nullptr;
  const clap_plugin_audio_ports_t* ports_ = nullptr;
  const clap_plugin_state_t* state_ = nullptr;
  const clap_plugin_gui_t* gui_ = nullptr;
  const clap_plugin_timer_support_t* timerSupport_ = nullptr;
  const clap_plugin_posix_fd_support_t* fdSupport_ = nullptr;

  std::thread::id mainThread_;
  std::atomic<std::thread::id> audioThread_;
  bool initialized_ = false, active_ = false, processing_ = false, guiCreated_ = false;
  double sampleRate_ = 0;
  uint32_t maxFrames_ = 0;

  struct timerEntry {
    clap_id id;
    uint32_t periodMs;
    std::chrono::steady_clock::time_point due;
  };
  struct fdEntry {
    int fd;
    clap_posix_fd_flags_t flags;
  };
  std::vector<timerEntry> timers_;
  std::vector<fdEntry> fds_;
  clap_id nextTimer_ = 1;
  int unregisterTimerCalls_ = 0;

  HostRequests requests_;
  mutable std::mutex logMu_;
  std::vector<LogLine> logs_;
};

// ---- Audio ----

// Buffers for every audio port of a plug-in (the channel counts its ports
// give), the process record that points at them, and the event lists.
// Everything is allocated at construction: Process allocates nothing.
class AudioBlock {
 public:
  // In place: each output port with an in-place pair shares that input's buffers.
  AudioBlock(Plugin& plugin, uint32_t maxFrames, bool inPlace = false);

  uint32_t maxFrames() const { return maxFrames_; }
  size_t inputPorts() const { return in_.size(); }
  size_t outputPorts() const { return out_.size(); }
  std::span<float> input(size_t port, uint32_t channel);
  std::span<float> output(size_t port, uint32_t channel);

  InputEvents& inputEvents() { return inEvents_; }
  OutputEvents& outputEvents() { return outEvents_; }
  // Playing at 120 BPM in 4/4 from the start unless the caller changes it.
  clap_event_transport_t& transport() { return transport_; }
  // The record of the next call, for tests that alter it.
  clap_process_t& record() { return record_; }

  // Processes n frames (n <= maxFrames): calls process with the block's lists,
  // then clears the input events and advances the steady time.
  clap_process_status Process(uint32_t n);

 private:
  Plugin& plugin_;
  uint32_t maxFrames_;
  std::vector<std::vector<float>> samples_;
  std::vector<std::vector<float*>> pointers_;  // per port, inputs first
  std::vector<clap_audio_buffer_t> in_, out_;
  InputEvents inEvents_;
  OutputEvents outEvents_;
  clap_event_transport_t transport_{};
  clap_process_t record_{};
  int64_t steadyTime_ = 0;
};

}  // namespace vexa::host::clap
