// The CLAP host side: loading, the host object and its extensions, the
// lifecycle in the host's order, the main-thread loop, and audio blocks.
#include "host/clap/host.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "framework/base/format.h"

namespace vexa::host::clap {

namespace {

// Descriptor fields, port types and log messages can arrive as null pointers, which std::string
// must not be built from; null becomes "".
std::string text(const char* s) {
  return s ? std::string(s) : std::string();
}

// The lengths are compared first because std::equal walks b for as long as a lasts. The casts
// matter too: tolower is undefined for a negative char, which a non-ASCII byte can be.
bool equalFoldASCII(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// ---- Module ----

std::expected<std::shared_ptr<Module>, Error> Module::Load(const std::string& path) {
  // The constructor is private, so make_shared cannot reach it. On an early return below, m is
  // dropped and its destructor closes whatever library was opened.
  std::shared_ptr<Module> m(new Module());
  m->path_ = path;
  // RTLD_NOW makes an unresolved symbol fail here, with a message, rather than at some later call.
  // RTLD_LOCAL keeps the plug-in's symbols from being picked up by libraries loaded after it.
  m->library_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m->library_) return std::unexpected(Errorf("load %s: %s", path, ::dlerror()));
  m->entry_ = static_cast<const clap_plugin_entry_t*>(::dlsym(m->library_, "clap_entry"));
  if (!m->entry_) return std::unexpected(Errorf("%s exports no clap_entry", path));
  if (!clap_version_is_compatible(m->entry_->clap_version)) {
    return std::unexpected(Errorf("%s: CLAP version %d.%d.%d is not compatible", path,
                                  m->entry_->clap_version.major, m->entry_->clap_version.minor,
                                  m->entry_->clap_version.revision));
  }
  if (!m->entry_->init || !m->entry_->init(path.c_str())) {
    m->entry_ = nullptr;  // nothing else may be called now, deinit included
    return std::unexpected(Errorf("%s: clap_entry.init failed", path));
  }
  // The factory lives inside the library, so the pointer is good only while this Module exists;
  // that is why each Plugin holds a shared_ptr to it.
  m->factory_ =
      static_cast<const clap_plugin_factory_t*>(m->entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (!m->factory_) return std::unexpected(Errorf("%s offers no plug-in factory", path));
  const uint32_t n = m->factory_->get_plugin_count(m->factory_);
  // Descriptors are copied in the factory's order, and Find's numeric keys index this vector. A
  // null descriptor fails the whole load instead of being skipped, so the positions stay equal to
  // the factory's.
  for (uint32_t i = 0; i < n; ++i) {
    const clap_plugin_descriptor_t* d = m->factory_->get_plugin_descriptor(m->factory_, i);
    if (!d) return std::unexpected(Errorf("%s: no descriptor for plug-in %d", path, i));
    Descriptor desc{text(d->id),
                    text(d->name),
                    text(d->vendor),
                    text(d->url),
                    text(d->version),
                    text(d->description),
                    {}};
    // The features are a null-terminated array of strings; a null array counts as no features.
    for (const char* const* f = d->features; f && *f; ++f) desc.features.emplace_back(*f);
    m->descriptors_.push_back(std::move(desc));
  }
  return m;
}

// deinit has to come before dlclose, since entry_ points into the library. Plugins keep the Module
// alive, so neither happens while one of them still exists.
Module::~Module() {
  if (entry_ && entry_->deinit) entry_->deinit();
  // dlclose: a module that asked never to be unloaded stays mapped anyway.
  if (library_) ::dlclose(library_);
}

// Ids and names are tried before the index, so a plug-in that is named "1" wins over the one at
// position 1. When several match, the first in factory order is returned.
std::expected<Descriptor, Error> Module::Find(std::string_view key) const {
  for (const Descriptor& d : descriptors_) {
    if (d.id == key || d.name == key) return d;
  }
  size_t index = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
  // The whole key has to be a number within range: "1" picks the second descriptor, while "1x"
  // stops at the x and is refused, as are "", "-1" and a number too large for size_t.
  if (ec == std::errc() && end == key.data() + key.size() && index < descriptors_.size()) {
    return descriptors_[index];
  }
  return std::unexpected(Errorf("%s has no plug-in %q", path_, key));
}

std::expected<std::unique_ptr<Plugin>, Error> Module::Create(std::string_view id) {
  return Create(id, HostOptions{});
}

// The key may be anything Find accepts, but the factory is given the descriptor's id. With init
// false the caller has to call Init before Activate will agree to anything.
std::expected<std::unique_ptr<Plugin>, Error> Module::Create(std::string_view key,
                                                             const HostOptions& options,
                                                             bool init) {
  auto desc = Find(key);
  if (!desc) return std::unexpected(desc.error());
  // The Plugin is built first because create_plugin needs the address of its host_. It lives on
  // the heap and cannot be copied, so that address holds for the plug-in's lifetime. If creation
  // fails, Destroy finds plugin_ null and does nothing; if init fails, the plug-in is still
  // destroyed.
  std::unique_ptr<Plugin> p(new Plugin(shared_from_this(), *desc, options));
  p->plugin_ = factory_->create_plugin(factory_, &p->host_, desc->id.c_str());
  if (!p->plugin_) return std::unexpected(Errorf("%s: create_plugin %q failed", path_, desc->id));
  if (init && !p->Init()) return std::unexpected(Errorf("%s: init of %q failed", path_, desc->id));
  return p;
}

// ---- Events ----

InputEvents::InputEvents() : list_{this, sizeOf, get} {}

// Nothing sorts the list, and CLAP wants events in time order, so callers must add them with
// rising times.
void InputEvents::ParamValue(uint32_t time, clap_id id, double value) {
  clap_event_param_value_t e{};
  e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  e.param_id = id;
  // In CLAP -1 is the wildcard for note, port, channel and key, so the value applies to the
  // parameter as a whole and not to one voice.
  e.note_id = -1;
  e.port_index = e.channel = e.key = -1;
  e.value = value;
  Add(e.header);
}

// Reads event.size bytes from the header's address, so the header must be the first member of an
// event at least that large. A declared size below the header's still copies a full header, with
// the odd size left in it for the plug-in to see.
void InputEvents::Add(const clap_event_header_t& event) {
  const size_t bytes = std::max<size_t>(event.size, sizeof event);
  const size_t at = words_.size();
  // Rounds up to whole 8-byte words so that the next event starts aligned: 40 bytes take 5 words,
  // 41 take 6 with the last 7 bytes zero. Growth may move the storage, which is why offsets are
  // kept and not pointers.
  words_.resize(at + (bytes + 7) / 8, 0);
  std::memcpy(words_.data() + at, &event, event.size < sizeof event ? sizeof event : event.size);
  offsets_.push_back(at);
}

// clear() keeps the vectors' capacity, so a list reused block after block stops allocating once it
// has grown to its usual size.
void InputEvents::Clear() {
  words_.clear();
  offsets_.clear();
}

uint32_t InputEvents::sizeOf(const clap_input_events_t* list) {
  return static_cast<const InputEvents*>(list->ctx)->size();
}

// The pointer leads into words_ and holds only until the next Add or Clear. An index past the end
// gives null.
const clap_event_header_t* InputEvents::get(const clap_input_events_t* list, uint32_t index) {
  auto* self = static_cast<const InputEvents*>(list->ctx);
  if (index >= self->offsets_.size()) return nullptr;
  return reinterpret_cast<const clap_event_header_t*>(self->words_.data() + self->offsets_[index]);
}

OutputEvents::OutputEvents(size_t cap) : capacity(cap), list_{this, push} {
  // The default capacity is the largest size_t, which could not be reserved, hence the limit. Up
  // to 1024 events are recorded without allocating; beyond that push grows the vector.
  events.reserve(std::min<size_t>(cap, 1024));
}

// Copies out the few fields tests look at, so nothing refers to the plug-in's event once this
// returns. False tells the plug-in that the event was not taken.
bool OutputEvents::push(const clap_output_events_t* list, const clap_event_header_t* event) {
  auto* self = static_cast<OutputEvents*>(list->ctx);
  if (!event || self->events.size() >= self->capacity) return false;
  OutputEvent e;
  e.space = event->space_id;
  e.type = event->type;
  e.time = event->time;
  // Type numbers mean something only within their event space, so other spaces keep just space,
  // type and time. The size checks stop a short event from being read past its end; it is still
  // recorded, with an invalid param id.
  if (event->space_id == CLAP_CORE_EVENT_SPACE_ID) {
    if (event->type == CLAP_EVENT_PARAM_VALUE && event->size >= sizeof(clap_event_param_value_t)) {
      clap_event_param_value_t v;
      std::memcpy(&v, event, sizeof v);
      e.param = v.param_id;
      e.value = v.value;
    } else if ((event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ||
                event->type == CLAP_EVENT_PARAM_GESTURE_END) &&
               event->size >= sizeof(clap_event_param_gesture_t)) {
      // A gesture carries no value, so e.value stays 0.
      clap_event_param_gesture_t g;
      std::memcpy(&g, event, sizeof g);
      e.param = g.param_id;
    }
  }
  self->events.push_back(e);
  return true;
}

// ---- The host object ----

struct hostTables {
  // host_data is set to the Plugin in its constructor; this is how the C callbacks below find
  // their object.
  static Plugin& of(const clap_host_t* h) { return *static_cast<Plugin*>(h->host_data); }

  // An extension switched off in the options looks the same to the plug-in as one the host has
  // never heard of: null. The tables are static constants, so a plug-in may keep the pointers.
  static const void* extension(const clap_host_t* h, const char* id) {
    if (!id) return nullptr;
    const HostOptions& o = of(h).options_;
    // As a string_view the id is compared by content; comparing the char pointers would compare
    // addresses.
    const std::string_view name = id;
    if (name == CLAP_EXT_THREAD_CHECK && o.threadCheck) return &threadCheck;
    if (name == CLAP_EXT_LOG && o.log) return &log;
    if (name == CLAP_EXT_PARAMS && o.params) return &params;
    if (name == CLAP_EXT_STATE && o.state) return &state;
    if (name == CLAP_EXT_LATENCY && o.latency) return &latency;
    if (name == CLAP_EXT_TAIL && o.tail) return &tail;
    if (name == CLAP_EXT_AUDIO_PORTS && o.audioPorts) return &audioPorts;
    if (name == CLAP_EXT_GUI && o.gui) return &gui;
    if (name == CLAP_EXT_TIMER_SUPPORT && o.timerSupport) return &timers;
    if (name == CLAP_EXT_POSIX_FD_SUPPORT && o.posixFdSupport) return &fds;
    return nullptr;
  }
  // The three requests are only counted. Nothing restarts, processes or calls back by itself: the
  // caller reads requests() and acts. The counters are atomic because these may come from any
  // thread.
  static void requestRestart(const clap_host_t* h) { ++of(h).requests_.restart; }
  static void requestProcess(const clap_host_t* h) { ++of(h).requests_.process; }
  static void requestCallback(const clap_host_t* h) { ++of(h).requests_.callback; }

  static bool isMainThread(const clap_host_t* h) { return of(h).onMainThread(); }
  static bool isAudioThread(const clap_host_t* h) { return of(h).onAudioThread(); }
  static constexpr clap_host_thread_check_t threadCheck = {isMainThread, isAudioThread};

  static void logLine(const clap_host_t* h, clap_log_severity severity, const char* msg) {
    Plugin& p = of(h);
    // Lines may come from the audio thread while logs() copies the list, so both take the lock.
    // The text is copied because the plug-in's pointer need not outlive the call.
    std::lock_guard lock(p.logMu_);
    p.logs_.push_back({severity, text(msg)});
  }
  static constexpr clap_host_log_t log = {logLine};

  // There is no cached parameter list to refresh, since Params asks the plug-in each time, so
  // counting the request is enough.
  static void paramsRescan(const clap_host_t* h, uint32_t) { ++of(h).requests_.paramsRescan; }
  static void paramsClear(const clap_host_t* h, clap_id, uint32_t) {
    ++of(h).requests_.paramsClear;
  }
  // The flush is left to the caller, who can answer with Flush or by processing a block.
  static void paramsRequestFlush(const clap_host_t* h) { ++of(h).requests_.flush; }
  static constexpr clap_host_params_t params = {paramsRescan, paramsClear, paramsRequestFlush};

  static void markDirty(const clap_host_t* h) { ++of(h).requests_.markDirty; }
  static constexpr clap_host_state_t state = {markDirty};

  static void latencyChanged(const clap_host_t* h) { ++of(h).requests_.latencyChanged; }
  static constexpr clap_host_latency_t latency = {latencyChanged};
  static void tailChanged(const clap_host_t* h) { ++of(h).requests_.tailChanged; }
  static constexpr clap_host_tail_t tail = {tailChanged};

  static bool rescanFlagSupported(const clap_host_t*, uint32_t) { return true; }
  // Ports asks the plug-in afresh at each call, so there is nothing to update here. An AudioBlock
  // that already exists keeps the layout it read when it was built.
  static void portsRescan(const clap_host_t*, uint32_t) {}
  static constexpr clap_host_audio_ports_t audioPorts = {rescanFlagSupported, portsRescan};

  static void resizeHintsChanged(const clap_host_t* h) { ++of(h).requests_.resizeHintsChanged; }
  static bool requestResize(const clap_host_t* h, uint32_t width, uint32_t height) {
    Plugin& p = of(h);
    // Recorded before any answer is given, so refused sizes show up in the list too.
    p.requests_.resizes.emplace_back(width, height);
    if (p.options_.resizeWindow && !p.options_.resizeWindow(width, height)) return false;
    if (!p.options_.acceptResize) return false;
    // The plug-in's set_size runs before its request returns. guiCreated_ is still false while
    // create is running, so a request made from inside create is accepted without a set_size call.
    if (p.options_.callSetSize && p.gui_ && p.guiCreated_)
      p.gui_->set_size(p.plugin_, width, height);
    return true;
  }
  static bool requestShow(const clap_host_t*) { return false; }
  static bool requestHide(const clap_host_t*) { return false; }
  // The gui still counts as created afterwards, so DestroyGui remains to be called.
  static void closed(const clap_host_t* h, bool) { ++of(h).requests_.guiClosed; }
  static constexpr clap_host_gui_t gui = {resizeHintsChanged, requestResize, requestShow,
                                          requestHide, closed};

  // A period of 0 becomes 1 ms; otherwise the timer would be due at every moment and Step would
  // never wait. The first call falls due one period after registration. Ids count up and are not
  // handed out again after an unregister, so an id saved during a round cannot match a newer
  // timer.
  static bool registerTimer(const clap_host_t* h, uint32_t periodMs, clap_id* id) {
    Plugin& p = of(h);
    if (!id) return false;
    // As hosts do: no faster than 30 Hz asks for.
    const uint32_t period = std::max<uint32_t>(periodMs, 1);
    *id = p.nextTimer_++;
    p.timers_.push_back(
        {*id, period, std::chrono::steady_clock::now() + std::chrono::milliseconds(period)});
    return true;
  }
  static bool unregisterTimer(const clap_host_t* h, clap_id id) {
    Plugin& p = of(h);
    // Failed calls are counted as well, so a test can notice a timer unregistered twice. Erasing
    // from inside a timer callback works because FireTimers and Step go through copied ids, not
    // through timers_.
    ++p.unregisterTimerCalls_;
    auto it = std::find_if(p.timers_.begin(), p.timers_.end(),
                           [id](const Plugin::timerEntry& t) { return t.id == id; });
    if (it == p.timers_.end()) return false;
    p.timers_.erase(it);
    return true;
  }
  static constexpr clap_host_timer_support_t timers = {registerTimer, unregisterTimer};

  static bool registerFd(const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
    Plugin& p = of(h);
    if (fd < 0) return false;
    // One entry per descriptor is what lets modifyFd and unregisterFd stop at the first match.
    for (const auto& e : p.fds_) {
      if (e.fd == fd) return false;
    }
    p.fds_.push_back({fd, flags});
    return true;
  }
  static bool modifyFd(const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
    for (auto& e : of(h).fds_) {
      if (e.fd == fd) {
        e.flags = flags;
        return true;
      }
    }
    return false;
  }
  static bool unregisterFd(const clap_host_t* h, int fd) {
    Plugin& p = of(h);
    auto it = std::find_if(p.fds_.begin(), p.fds_.end(),
                           [fd](const Plugin::fdEntry& e) { return e.fd == fd; });
    if (it == p.fds_.end()) return false;
    p.fds_.erase(it);
    return true;
  }
  static constexpr clap_host_posix_fd_support_t fds = {registerFd, modifyFd, unregisterFd};
};

// Both thread ids start as the creating thread, so the thread checks answer yes to both there
// until SetAudioThread is called. plugin_ stays null until Module::Create fills it in.
Plugin::Plugin(std::shared_ptr<Module> module, Descriptor descriptor, const HostOptions& options)
    : module_(std::move(module)),
      descriptor_(std::move(descriptor)),
      options_(options),
      mainThread_(std::this_thread::get_id()),
      audioThread_(std::this_thread::get_id()) {
  host_.clap_version = CLAP_VERSION;
  host_.host_data = this;
  host_.name = "vexa-host";
  host_.vendor = "Tevlin Project";
  host_.url = "https://www.tevlinproject.org";
  host_.version = "1.0.0";
  host_.get_extension = hostTables::extension;
  host_.request_restart = hostTables::requestRestart;
  host_.request_process = hostTables::requestProcess;
  host_.request_callback = hostTables::requestCallback;
}

// Runs before the members go, so the library is still mapped while the plug-in's own destroy
// executes.
Plugin::~Plugin() {
  Destroy();
}

// May be called early and again by the destructor: a null plugin_ makes the second call do
// nothing. Afterwards no method that reaches the plug-in may be called.
void Plugin::Destroy() {
  if (!plugin_) return;
  DestroyGui();
  if (processing_) StopProcessing();
  if (active_) Deactivate();
  plugin_->destroy(plugin_);
  plugin_ = nullptr;
  // Cleared only after destroy, so a plug-in that unregisters its timers and descriptors while
  // being destroyed still finds them.
  timers_.clear();
  fds_.clear();
}

// Must follow a successful init, since CLAP does not allow extensions to be queried before it. A
// missing extension leaves its pointer null, which the methods below test for.
void Plugin::lookUpExtensions() {
  params_ = Extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  ports_ = Extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
  state_ = Extension<clap_plugin_state_t>(CLAP_EXT_STATE);
  gui_ = Extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
  timerSupport_ = Extension<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
  fdSupport_ = Extension<clap_plugin_posix_fd_support_t>(CLAP_EXT_POSIX_FD_SUPPORT);
}

// Repeating it after success does nothing and returns true. After a failure initialized_ stays
// false, so Activate keeps refusing.
bool Plugin::Init() {
  if (initialized_) return true;
  if (!plugin_->init(plugin_)) return false;
  initialized_ = true;
  lookUpExtensions();
  return true;
}

// State changes only once the plug-in has agreed. The sample rate is kept because AudioBlock turns
// frames into song time with it.
bool Plugin::Activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames) {
  if (active_ || !initialized_) return false;
  if (!plugin_->activate(plugin_, sampleRate, minFrames, maxFrames)) return false;
  active_ = true;
  sampleRate_ = sampleRate;
  maxFrames_ = maxFrames;
  return true;
}

void Plugin::Deactivate() {
  if (!active_) return;
  // CLAP forbids deactivating a plug-in that is still processing, so a caller who forgot to stop
  // is covered here.
  if (processing_) StopProcessing();
  plugin_->deactivate(plugin_);
  active_ = false;
}

bool Plugin::StartProcessing() {
  if (!active_ || processing_) return false;
  if (!plugin_->start_processing(plugin_)) return false;
  processing_ = true;
  return true;
}

void Plugin::StopProcessing() {
  // Doing nothing when already stopped lets Deactivate and Destroy call this without knowing the
  // order the caller used.
  if (!processing_) return;
  plugin_->stop_processing(plugin_);
  processing_ = false;
}

void Plugin::Reset() {
  // CLAP allows reset only on an active plug-in; otherwise the call is dropped without notice.
  if (active_) plugin_->reset(plugin_);
}

std::vector<PortInfo> Plugin::Ports(bool input) const {
  std::vector<PortInfo> out;
  if (!ports_) return out;
  const uint32_t n = ports_->count(plugin_, input);
  for (uint32_t i = 0; i < n; ++i) {
    clap_audio_port_info_t info{};
    // A port the plug-in will not describe is left out, so positions in the result can be lower
    // than the plug-in's own port indices.
    if (!ports_->get(plugin_, i, input, &info)) continue;
    // The name is a fixed array that may be filled to the last byte without a terminator; strnlen
    // keeps the copy inside it.
    out.push_back({info.id, std::string(info.name, strnlen(info.name, sizeof info.name)),
                   info.flags, info.channel_count, text(info.port_type), info.in_place_pair});
  }
  return out;
}

std::vector<ParamInfo> Plugin::Params() const {
  std::vector<ParamInfo> out;
  if (!params_) return out;
  const uint32_t n = params_->count(plugin_);
  for (uint32_t i = 0; i < n; ++i) {
    clap_param_info_t info{};
    if (!params_->get_info(plugin_, i, &info)) continue;
    out.push_back({info.id, info.flags,
                   std::string(info.name, strnlen(info.name, sizeof info.name)),
                   std::string(info.module, strnlen(info.module, sizeof info.module)),
                   info.min_value, info.max_value, info.default_value});
  }
  return out;
}

// Two passes, so an exact match wins wherever it stands: with "Gain" and "gain" in that order,
// "gain" finds the second, and "GAIN" falls through to the first.
std::expected<ParamInfo, Error> Plugin::FindParam(std::string_view name) const {
  std::vector<ParamInfo> all = Params();
  for (const ParamInfo& p : all) {
    if (p.name == name) return p;
  }
  for (const ParamInfo& p : all) {
    if (equalFoldASCII(p.name, name)) return p;
  }
  return std::unexpected(Errorf("%s has no parameter %q", descriptor_.name, name));
}

// An empty result means either that there is no params extension or that the plug-in refused the
// id.
std::optional<double> Plugin::Value(clap_id id) const {
  double v = 0;
  if (!params_ || !params_->get_value(plugin_, id, &v)) return std::nullopt;
  return v;
}

std::expected<std::string, Error> Plugin::ValueText(clap_id id, double value) const {
  char buffer[256] = {};
  if (!params_ || !params_->value_to_text(plugin_, id, value, buffer, sizeof buffer)) {
    return std::unexpected(Errorf("value_to_text(%d, %v) failed", id, value));
  }
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

std::expected<double, Error> Plugin::TextValue(clap_id id, std::string_view t) const {
  // A string_view need not end in a zero byte, which the C call relies on, so the text is copied.
  const std::string s(t);
  double v = 0;
  if (!params_ || !params_->text_to_value(plugin_, id, s.c_str(), &v)) {
    return std::unexpected(Errorf("text_to_value(%d, %q) failed", id, t));
  }
  return v;
}

// Events are appended to out, so clear it first to see only this call's. Without a params
// extension nothing happens.
void Plugin::Flush(const InputEvents& in, OutputEvents& out) {
  if (params_) params_->flush(plugin_, in.list(), out.list());
}

namespace {

struct readStream {
  std::span<const uint8_t> bytes;
  size_t piece, at = 0;
  static int64_t read(const clap_istream_t* s, void* buffer, uint64_t size) {
    auto* self = static_cast<readStream*>(s->ctx);
    // The smallest of what was asked for, the piece limit and what is left. Ten bytes in pieces of
    // 4, asked for 8 at a time, give 4, 4, 2 and then 0, which marks the end of the stream.
    const size_t n = std::min<size_t>({size, self->piece, self->bytes.size() - self->at});
    std::memcpy(buffer, self->bytes.data() + self->at, n);
    self->at += n;
    return static_cast<int64_t>(n);
  }
};

struct writeStream {
  std::vector<uint8_t> bytes;
  size_t piece;
  static int64_t write(const clap_ostream_t* s, const void* buffer, uint64_t size) {
    auto* self = static_cast<writeStream*>(s->ctx);
    // Takes at most one piece and reports how much, so the plug-in has to come back with the rest:
    // 10 bytes with a piece of 4 arrive as 4, 4 and 2.
    const size_t n = std::min<size_t>(size, self->piece);
    const auto* p = static_cast<const uint8_t*>(buffer);
    self->bytes.insert(self->bytes.end(), p, p + n);
    return static_cast<int64_t>(n);
  }
};

}  // namespace

std::expected<std::vector<uint8_t>, Error> Plugin::SaveState(size_t piece) const {
  if (!state_) return std::unexpected(Error("the plug-in offers no state extension"));
  // A piece of 0 would accept nothing on each write, and a plug-in looping until all is written
  // would never finish, so it is raised to 1.
  writeStream w{{}, std::max<size_t>(piece, 1)};
  clap_ostream_t s{&w, writeStream::write};
  if (!state_->save(plugin_, &s)) return std::unexpected(Error("state save failed"));
  return std::move(w.bytes);
}

bool Plugin::LoadState(std::span<const uint8_t> bytes, size_t piece) const {
  if (!state_) return false;
  // Raised to 1 here because a read of 0 bytes would look like the end of the state.
  readStream r{bytes, std::max<size_t>(piece, 1)};
  clap_istream_t s{&r, readStream::read};
  return state_->load(plugin_, &s);
}

// 0 can mean no latency or no latency extension. Both this and Tail look the extension up at each
// call.
uint32_t Plugin::Latency() const {
  auto* l = Extension<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
  return l ? l->get(plugin_) : 0;
}

uint32_t Plugin::Tail() const {
  auto* t = Extension<clap_plugin_tail_t>(CLAP_EXT_TAIL);
  return t ? t->get(plugin_) : 0;
}

// ---- Gui ----

std::expected<Plugin::GuiSize, Error> Plugin::CreateGui(double scale) {
  if (!gui_) return std::unexpected(Error("the plug-in offers no gui"));
  // The false here and in create asks for an embedded window, not a floating one.
  if (!gui_->is_api_supported(plugin_, CLAP_WINDOW_API_X11, false)) {
    return std::unexpected(Error("the plug-in's gui does not embed in X11"));
  }
  if (!gui_->create(plugin_, CLAP_WINDOW_API_X11, false)) {
    return std::unexpected(Error("gui create failed"));
  }
  // Set before the steps that can still fail, so that after a failed set_scale or get_size
  // DestroyGui still destroys the gui.
  guiCreated_ = true;
  if (scale > 0 && !gui_->set_scale(plugin_, scale)) {
    return std::unexpected(Errorf("gui set_scale(%v) failed", scale));
  }
  (void)gui_->can_resize(plugin_);
  GuiSize size;
  if (!gui_->get_size(plugin_, &size.width, &size.height)) {
    return std::unexpected(Error("gui get_size failed"));
  }
  return size;
}

// Needs a successful create first. The window stays the caller's, and a failure here leaves the
// gui created, still to be destroyed.
Status Plugin::ParentGui(unsigned long window) {
  if (!gui_ || !guiCreated_) return Fail(Error("no gui created"));
  clap_window_t w{};
  w.api = CLAP_WINDOW_API_X11;
  w.x11 = window;
  if (!gui_->set_parent(plugin_, &w)) return Fail(Error("gui set_parent failed"));
  if (!gui_->show(plugin_)) return Fail(Error("gui show failed"));
  return {};
}

void Plugin::DestroyGui() {
  if (!guiCreated_) return;
  // Cleared before the call, so a resize request made during destroy is not answered with set_size
  // on a gui that is going away.
  guiCreated_ = false;
  gui_->destroy(plugin_);
}

// ---- Main-thread loop ----

std::vector<Plugin::Timer> Plugin::timers() const {
  std::vector<Timer> out;
  for (const auto& t : timers_) out.push_back({t.id, t.periodMs});
  return out;
}

std::vector<int> Plugin::fds() const {
  std::vector<int> out;
  for (const auto& f : fds_) out.push_back(f.fd);
  return out;
}

// Ignores due times and leaves them as they are, so tests can fire timers without waiting. The ids
// are copied first because a callback may register or unregister timers; one added during the
// round waits for the next.
int Plugin::FireTimers() {
  int calls = 0;
  std::vector<clap_id> ids;
  for (const auto& t : timers_) ids.push_back(t.id);
  for (clap_id id : ids) {
    // A timer an earlier call of this round unregistered is skipped.
    if (std::none_of(timers_.begin(), timers_.end(), [id](const auto& t) { return t.id == id; })) {
      continue;
    }
    if (timerSupport_) timerSupport_->on_timer(plugin_, id);
    ++calls;
  }
  return calls;
}

namespace {

// Polls the descriptors for up to `wait` and reports the ready ones with their flags.
std::vector<std::pair<int, clap_posix_fd_flags_t>> pollFds(const std::vector<int>& fds,
                                                           std::chrono::milliseconds wait) {
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLIN, 0});
  std::vector<std::pair<int, clap_posix_fd_flags_t>> ready;
  if (p.empty()) {
    // With nothing to poll this is a plain sleep; returning at once would make Step and RunFor
    // spin until the next timer.
    if (wait.count() > 0) ::poll(nullptr, 0, static_cast<int>(wait.count()));
    return ready;
  }
  // A timeout and a failure, including an interrupting signal, both read as nothing ready; the
  // caller's next turn polls again.
  if (::poll(p.data(), p.size(), static_cast<int>(wait.count())) <= 0) return ready;
  for (const pollfd& e : p) {
    clap_posix_fd_flags_t f = 0;
    if (e.revents & POLLIN) f |= CLAP_POSIX_FD_READ;
    // poll reports these conditions without being asked for them. A descriptor that is readable
    // and hung up gets both flags in a single call.
    if (e.revents & (POLLERR | POLLHUP | POLLNVAL)) f |= CLAP_POSIX_FD_ERROR;
    if (f) ready.emplace_back(e.fd, f);
  }
  return ready;
}

}  // namespace

int Plugin::ServeFds() {
  int calls = 0;
  for (const auto& [fd, flags] : pollFds(fds(), std::chrono::milliseconds(0))) {
    // A descriptor an earlier handler unregistered is skipped.
    if (std::none_of(fds_.begin(), fds_.end(), [fd](const fdEntry& e) { return e.fd == fd; })) {
      continue;
    }
    if (fdSupport_) fdSupport_->on_fd(plugin_, fd, flags);
    ++calls;
  }
  return calls;
}

int Plugin::Step(std::chrono::milliseconds maxWait) {
  using Clock = std::chrono::steady_clock;
  auto now = Clock::now();
  auto wait = maxWait;
  for (const auto& t : timers_) {
    // An overdue timer gives 0, not a negative wait, which poll would take as no time limit. The
    // cast drops fractions: a timer due in 12.7 ms gives a wait of 12, so Step can return just
    // before it is due and leave it to the next turn.
    wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::max(t.due - now, Clock::duration::zero())));
  }
  int calls = 0;
  for (const auto& [fd, flags] : pollFds(fds(), wait)) {
    if (std::none_of(fds_.begin(), fds_.end(), [fd](const fdEntry& e) { return e.fd == fd; })) {
      continue;
    }
    if (fdSupport_) fdSupport_->on_fd(plugin_, fd, flags);
    ++calls;
  }
  // Read again, because the wait and the handlers have taken time and more timers may be due by
  // now.
  now = Clock::now();
  std::vector<clap_id> due;
  for (auto& t : timers_) {
    if (t.due <= now) {
      due.push_back(t.id);
      // Counted from now, not from the missed due time, so a late timer fires once instead of
      // catching up: period 10, due at 100 and served at 137, it is next due at 147. This is done
      // before any callback runs, since callbacks may change timers_.
      t.due = now + std::chrono::milliseconds(t.periodMs);
    }
  }
  for (clap_id id : due) {
    if (std::none_of(timers_.begin(), timers_.end(), [id](const auto& t) { return t.id == id; })) {
      continue;
    }
    if (timerSupport_) timerSupport_->on_timer(plugin_, id);
    ++calls;
  }
  return calls;
}

// Step returns as soon as something is ready, so it is repeated with the time that remains. In the
// last fraction of a millisecond the wait rounds to 0 and the loop polls without sleeping.
int Plugin::RunFor(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  int calls = 0;
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now()) {
    calls += Step(std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
  }
  return calls;
}

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// timeout, and it gets a last look after the final Step. The 10 ms slices bound each wait, so a
// change made by another thread is noticed soon.
bool Plugin::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    Step(std::min(std::chrono::milliseconds(10),
                  std::chrono::duration_cast<std::chrono::milliseconds>(end - now)));
  }
  return true;
}

std::vector<LogLine> Plugin::logs() const {
  std::lock_guard lock(logMu_);
  return logs_;
}

// ---- Audio ----

AudioBlock::AudioBlock(Plugin& plugin, uint32_t maxFrames, bool inPlace)
    : plugin_(plugin), maxFrames_(maxFrames) {
  // The layout is read once, so the plug-in must be initialized by now; before that Ports returns
  // nothing and the block would have no buffers.
  const std::vector<PortInfo> ins = plugin.Ports(true), outs = plugin.Ports(false);
  auto port = [&](const PortInfo& info, const clap_audio_buffer_t* shareWith) {
    std::vector<float*> ptrs;
    for (uint32_t c = 0; c < info.channels; ++c) {
      // A shared channel reuses the input's pointer and allocates nothing. The others get their
      // own zeroed buffer.
      if (shareWith && c < shareWith->channel_count) {
        ptrs.push_back(shareWith->data32[c]);
      } else {
        samples_.emplace_back(maxFrames, 0.0f);
        ptrs.push_back(samples_.back().data());
      }
    }
    pointers_.push_back(std::move(ptrs));
    clap_audio_buffer_t b{};
    b.data32 = pointers_.back().data();
    b.channel_count = info.channels;
    return b;
  };
  // Only a starting size: with more channels the outer vector moves its inner vectors, whose
  // sample storage stays where it is, so the pointers already taken remain good.
  samples_.reserve(64);
  pointers_.reserve(ins.size() + outs.size());
  // Inputs come first because outputs may share them; in_ has stopped growing by the time &in_[i]
  // is taken below.
  for (const PortInfo& p : ins) in_.push_back(port(p, nullptr));
  for (const PortInfo& p : outs) {
    const clap_audio_buffer_t* share = nullptr;
    if (inPlace) {
      for (size_t i = 0; i < ins.size(); ++i) {
        // The pair is a port id, not an index, so it is searched for. With differing channel
        // counts, say a mono input and a stereo output, the output gets its own buffers.
        if (ins[i].id == p.inPlacePair && ins[i].channels == p.channels) share = &in_[i];
      }
    }
    out_.push_back(port(p, share));
  }
  transport_.header = {sizeof transport_, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
  // The flags tell the plug-in which transport fields to believe: tempo, time signature and the
  // two positions that Process advances.
  transport_.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE |
                     CLAP_TRANSPORT_HAS_SECONDS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE |
                     CLAP_TRANSPORT_IS_PLAYING;
  transport_.tempo = 120;
  transport_.tsig_num = 4;
  transport_.tsig_denom = 4;
  record_.steady_time = 0;
  // From here on the record points at this object's own members, so the block must stay where it
  // was built.
  record_.transport = &transport_;
  record_.audio_inputs = in_.data();
  record_.audio_outputs = out_.data();
  record_.audio_inputs_count = static_cast<uint32_t>(in_.size());
  record_.audio_outputs_count = static_cast<uint32_t>(out_.size());
  record_.in_events = inEvents_.list();
  record_.out_events = outEvents_.list();
}

// The port and channel are not checked against the layout. For an in-place pair, input and output
// give the same memory.
std::span<float> AudioBlock::input(size_t port, uint32_t channel) {
  return {in_[port].data32[channel], maxFrames_};
}

std::span<float> AudioBlock::output(size_t port, uint32_t channel) {
  return {out_[port].data32[channel], maxFrames_};
}

// frames_count and steady_time are set anew at each call; other changes a test makes to the record
// stay. Output events pile up across calls until the caller clears them. The lists and times move
// on whatever status the plug-in returns.
clap_process_status AudioBlock::Process(uint32_t n) {
  record_.frames_count = n;
  record_.steady_time = steadyTime_;
  const clap_process_status status = plugin_.raw()->process(plugin_.raw(), &record_);
  inEvents_.Clear();
  steadyTime_ += n;
  // Song position moves only while playing, unlike the steady time, which counts every frame.
  if (transport_.flags & CLAP_TRANSPORT_IS_PLAYING) {
    // A plug-in that was never activated has rate 0, and dividing by that would spoil the
    // position, so 48000 stands in.
    const double rate = plugin_.sampleRate() > 0 ? plugin_.sampleRate() : 48000;
    const double seconds = n / rate;
    transport_.song_pos_seconds +=
        static_cast<clap_sectime>(seconds * static_cast<double>(CLAP_SECTIME_FACTOR));
    // Positions are fixed-point integers, hence the factors. 480 frames at 48000 Hz are 0.01 s,
    // which at 120 BPM is 0.02 beats. The cast drops the fraction, so each block may lose less
    // than one unit.
    transport_.song_pos_beats += static_cast<clap_beattime>(
        seconds * transport_.tempo / 60 * static_cast<double>(CLAP_BEATTIME_FACTOR));
  }
  return status;
}

}  // namespace vexa::host::clap
