// The gui, timer-support and posix-fd-support extensions, and the editor's
// parameter access under CLAP. Main thread only; see gui.h.
#include "framework/clap/gui.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "framework/base/format.h"
#include "framework/clap/instance.h"
#include "framework/plugin/panic.h"
#include "framework/plugin/processor.h"
#include "framework/vst3/errors.h"

namespace vexa::clap {

namespace {

using plugin::EditorSize;
using plugin::EditorTimerStop;

// An editor's parameter access: values from the instance, edits applied as the
// host's own values are and queued for the host as output events.
class clapEditorParameters final : public plugin::EditorParameterBackend {
 public:
  explicit clapEditorParameters(clapInstance& instance) : instance_(instance) {}

  // The second field of the result tells a known id from an unknown one: an unknown id gives an
  // empty Value, which a parameter that really sits at 0 does not.
  plugin::EditorParameters::Value Normalized(uint32_t id) const override {
    const clapParam* x = instance_.findParam(id);
    if (!x) return {};
    return {x->p->GetNormalized(), true};
  }

  // Leaves the engine alone: begin and end only bracket the values for the host, so the 0 passed
  // along carries no meaning.
  Status BeginEdit(uint32_t id) override {
    return queue(id, plugin::ParameterEdit::Kind::Begin, 0);
  }

  // The id and the number are checked before anything changes. The finite check has to come before
  // the clamp, because std::clamp hands a NaN straight back. Finite values out of range are pulled
  // in, not refused: 1.2 is applied and queued as 1.0.
  Status PerformEdit(uint32_t id, double normalized) override {
    if (!instance_.findParam(id) || !std::isfinite(normalized)) {
      return Fail(vst3::ErrInvalidArgument);
    }
    const double value = std::clamp(normalized, 0.0, 1.0);
    // The engine comes first: when it refuses the value, the edit is not queued, so the host is
    // not told of a value the engine did not take.
    if (auto ok = instance_.engine().ApplyControllerValue(id, value); !ok) return ok;
    return queue(id, plugin::ParameterEdit::Kind::Value, value);
  }

  Status EndEdit(uint32_t id) override { return queue(id, plugin::ParameterEdit::Kind::End, 0); }

 private:
  // Checks the id itself because BeginEdit and EndEdit come here without having looked it up.
  Status queue(uint32_t id, plugin::ParameterEdit::Kind kind, double value) {
    if (!instance_.findParam(id)) return Fail(vst3::ErrInvalidArgument);
    instance_.queueEdit({kind, id, value});
    return {};
  }

  // Held by reference: the instance must outlive each EditorParameters copy the editor keeps.
  clapInstance& instance_;
};

// Sizes are signed here and unsigned in CLAP. Requiring at least 1 in both directions keeps the
// later casts to uint32_t from turning a negative size into a huge one.
bool validSize(EditorSize s) {
  return s.Width >= 1 && s.Height >= 1;
}

// Rounds up so that the host is not asked for a shorter period than the editor wanted: 1500000 ns
// gives 1 + 1 = 2 ms, 2000000 ns gives exactly 2, and 1 ns gives 1. Intervals too long for
// uint32_t are capped at its maximum.
uint32_t millisecondsRoundedUp(int64_t ns) {
  const int64_t ms = ns / 1000000 + (ns % 1000000 != 0 ? 1 : 0);
  return static_cast<uint32_t>(std::clamp<int64_t>(ms, 1, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

// A host table that lacks a function used here is treated as if the host did not offer the
// extension at all. The other methods therefore test only the pointer, not each function in it.
clapGui::clapGui(clapInstance& instance) : instance_(instance) {
  hostGui_ = instance.hostExtension<clap_host_gui_t>(CLAP_EXT_GUI);
  if (hostGui_ && !hostGui_->request_resize) hostGui_ = nullptr;
  hostTimers_ = instance.hostExtension<clap_host_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
  // Both halves are needed: a timer that could be registered but not taken back would go on
  // ticking after its editor is gone.
  if (hostTimers_ && (!hostTimers_->register_timer || !hostTimers_->unregister_timer)) {
    hostTimers_ = nullptr;
  }
  hostFds_ = instance.hostExtension<clap_host_posix_fd_support_t>(CLAP_EXT_POSIX_FD_SUPPORT);
  if (hostFds_ && (!hostFds_->register_fd || !hostFds_->unregister_fd)) hostFds_ = nullptr;
}

// By now weak pointers to this object no longer lock, so timer stops the editor calls while being
// removed do nothing; stopAll inside destroy unregisters those entries instead. The instance and
// its host pointer must still be usable here.
clapGui::~clapGui() {
  destroy();
}

bool clapGui::isApiSupported(const char* api, bool floating) const {
  return api && !floating && std::string_view(api) == CLAP_WINDOW_API_X11;
}

// Writes both outputs or neither.
bool clapGui::preferredApi(const char** api, bool* floating) const {
  if (!api || !floating) return false;
  *api = CLAP_WINDOW_API_X11;
  *floating = false;
  return true;
}

// Holds one editor at a time: a second create fails until destroy has run. The members are set
// only after the editor exists and has reported a usable size, so a failed create leaves the gui
// as it was. The gui must be owned by a shared_ptr, or the callbacks below would have nothing to
// lock.
bool clapGui::create(const char* api, bool floating) {
  instance_.expectMainThread("gui.create");
  if (view_ || !isApiSupported(api, floating)) return false;
  // A processor that does not implement EditorProvider has no editor, and create fails.
  auto* provider = dynamic_cast<plugin::EditorProvider*>(&instance_.engine().processor());
  if (!provider) return false;

  // The gui owns the view, and the view may keep these callbacks. A strong pointer in them would
  // close a cycle and keep both alive; with a weak one, a callback that outlives the gui gets an
  // error.
  std::weak_ptr<clapGui> weak = weak_from_this();
  plugin::EditorContext ctx;
  ctx.Parameters = plugin::EditorParameters(std::make_shared<clapEditorParameters>(instance_));
  ctx.resize = [weak](EditorSize size) -> Status {
    auto g = weak.lock();
    if (!g) return Fail(vst3::ErrNotImplemented);
    return g->requestResize(size);
  };
  ctx.startTimer = [weak](int64_t ns,
                          std::function<void()> tick) -> std::expected<EditorTimerStop, Error> {
    auto g = weak.lock();
    if (!g) return std::unexpected(vst3::ErrNotImplemented);
    return g->startTimer(ns, std::move(tick));
  };
  ctx.watchFd = [weak](int fd,
                       std::function<void()> ready) -> std::expected<EditorTimerStop, Error> {
    auto g = weak.lock();
    if (!g) return std::unexpected(vst3::ErrNotImplemented);
    return g->watchFd(fd, std::move(ready));
  };
  // Captures the instance rather than the gui, so marking the state dirty does not depend on the
  // gui being alive. The instance must outlive each copy of this callback.
  clapInstance* instance = &instance_;
  ctx.markDirty = [instance]() -> Status {
    if (!instance->markDirty()) return Fail(vst3::ErrNotImplemented);
    return {};
  };

  // view_ is still empty during this call, so a resize, timer or descriptor watch requested from
  // inside CreateEditor is refused with ErrNotImplemented. An editor can ask for them once create
  // has stored it.
  std::shared_ptr<plugin::EditorView> view = provider->CreateEditor(ctx);
  if (!view) return false;
  const EditorSize size = view->InitialSize();
  if (!validSize(size)) return false;
  view_ = std::move(view);
  // Null when the editor lacks the interface. Both are plain pointers into the object view_ owns,
  // so they must be cleared whenever view_ is.
  scalable_ = dynamic_cast<plugin::ScalableEditor*>(view_.get());
  resizable_ = dynamic_cast<plugin::ResizableEditor*>(view_.get());
  parented_ = false;
  size_ = size;
  return true;
}

// Does nothing without an editor, so the destructor may call it after the host already has.
void clapGui::destroy() {
  if (!view_) return;
  instance_.expectMainThread("gui.destroy");
  // The members are emptied before the editor is removed: a nested destroy returns at once, and a
  // resize or new timer asked for during Remove is refused. The local pointer keeps the editor
  // alive until the end.
  std::shared_ptr<plugin::EditorView> view = std::move(view_);
  view_.reset();
  scalable_ = nullptr;
  resizable_ = nullptr;
  // The editor stops its own timers when removed; whatever it left goes after.
  if (std::exchange(parented_, false)) view->Remove();
  // Comes after Remove so that stops the editor calls there still find their entries. It also runs
  // for an editor that never had a parent.
  stopAll();
}

bool clapGui::setScale(double scale) {
  instance_.expectMainThread("gui.set_scale");
  if (!view_ || !scalable_ || !std::isfinite(scale) || !(scale > 0)) return false;
  // Keeps the editor alive through calls that may reenter the host. Comparing it with view_
  // afterwards shows whether this is still the current editor.
  std::shared_ptr<plugin::EditorView> view = view_;
  if (!scalable_->SetScaleFactor(static_cast<float>(scale))) return false;
  // Before the editor has a parent, the host reads the new size with get_size
  // and makes its window that size; a parented editor asks the host itself.
  if (!parented_ && view_ == view) {
    // Asked again because the scale may have changed the answer. size_ moves only if the editor
    // takes the new size; the result is true either way, since the scale itself was accepted.
    const EditorSize wanted = view->InitialSize();
    if (validSize(wanted) && wanted != size_ && view->Resize(wanted)) size_ = wanted;
  }
  return true;
}

// Reports the last size recorded here, without asking the editor.
bool clapGui::getSize(uint32_t* width, uint32_t* height) const {
  instance_.expectMainThread("gui.get_size");
  if (!view_ || !width || !height) return false;
  *width = static_cast<uint32_t>(size_.Width);
  *height = static_cast<uint32_t>(size_.Height);
  return true;
}

bool clapGui::canResize() const {
  return view_ && resizable_;
}

// Free in both directions with no fixed aspect ratio, so the two ratio numbers are unused. An
// editor's own limits reach the host through adjustSize.
bool clapGui::resizeHints(clap_gui_resize_hints_t* hints) const {
  if (!view_ || !resizable_ || !hints) return false;
  *hints = {true, true, false, 0, 0};
  return true;
}

// Only answers which size would fit; neither the editor nor size_ changes.
bool clapGui::adjustSize(uint32_t* width, uint32_t* height) const {
  if (!view_ || !resizable_ || !width || !height) return false;
  constexpr uint32_t most = std::numeric_limits<int32_t>::max();
  // Capped before the cast: 4294967295 becomes 2147483647, where a bare cast would give -1.
  const EditorSize asked{static_cast<int32_t>(std::min(*width, most)),
                         static_cast<int32_t>(std::min(*height, most))};
  const EditorSize fit = resizable_->ConstrainSize(asked);
  if (!validSize(fit)) return false;
  *width = static_cast<uint32_t>(fit.Width);
  *height = static_cast<uint32_t>(fit.Height);
  return true;
}

// Unlike adjustSize, refuses sizes beyond int32_t instead of capping them. It does not require a
// ResizableEditor: the view's own Resize decides.
bool clapGui::setSize(uint32_t width, uint32_t height) {
  instance_.expectMainThread("gui.set_size");
  constexpr uint32_t most = std::numeric_limits<int32_t>::max();
  if (!view_ || width < 1 || height < 1 || width > most || height > most) return false;
  const EditorSize size{static_cast<int32_t>(width), static_cast<int32_t>(height)};
  std::shared_ptr<plugin::EditorView> view = view_;
  if (!view->Resize(size)) return false;
  // Resize may lead the host to destroy or replace the editor; the size must not then be recorded
  // for a different one.
  if (view_ == view) size_ = size;
  return true;
}

// Works once per editor, since parented_ stays set until destroy. After a failed Attach the editor
// is kept, so the host may try again.
bool clapGui::setParent(const clap_window_t* window) {
  instance_.expectMainThread("gui.set_parent");
  if (!view_ || parented_ || !window || !window->api ||
      std::string_view(window->api) != CLAP_WINDOW_API_X11 || window->x11 == 0)
    return false;
  std::shared_ptr<plugin::EditorView> view = view_;
  if (!view->Attach(plugin::kPlatformX11EmbedWindowID, static_cast<uintptr_t>(window->x11))) {
    // Drops timers and watches the editor began before the attach failed. If the editor was
    // replaced meanwhile, the entries belong to its successor and stay.
    if (view_ == view) stopAll();
    return false;
  }
  if (view_ != view) {
    // The host destroyed the gui from inside a call the editor made while
    // attaching: that destroy found nothing to remove, so remove here.
    view->Remove();
    return false;
  }
  parented_ = true;
  return true;
}

// The editor's window is a child of the host's: it shows and hides with it.
bool clapGui::show() const {
  return view_ != nullptr;
}

bool clapGui::hide() const {
  return view_ != nullptr;
}

// ---- The editor's context ----

Status clapGui::requestResize(EditorSize size) {
  if (!view_) return Fail(vst3::ErrNotImplemented);
  if (!validSize(size)) return Fail(vst3::ErrInvalidArgument);
  if (!hostGui_) return Fail(vst3::ErrNotImplemented);
  std::shared_ptr<plugin::EditorView> view = view_;
  if (!hostGui_->request_resize(instance_.host(), static_cast<uint32_t>(size.Width),
                                static_cast<uint32_t>(size.Height)))
    return Fail(Errorf("host refused the editor size %dx%d", size.Width, size.Height));
  // The host need not call set_size for a size it accepted (it may have
  // already, from inside the request): the editor takes the size now.
  if (view_ != view) return Fail(vst3::ErrNotImplemented);
  // If the host called set_size from inside the request, the editor gets the same size a second
  // time here. On refusal size_ keeps its earlier value.
  if (auto ok = view->Resize(size); !ok) return ok;
  size_ = size;
  return {};
}

std::expected<EditorTimerStop, Error> clapGui::startTimer(int64_t intervalNs,
                                                          std::function<void()> tick) {
  if (!tick || intervalNs <= 0) return std::unexpected(vst3::ErrInvalidArgument);
  // A host without timer-support gives an editor no timers at all.
  if (!view_ || !hostTimers_) return std::unexpected(vst3::ErrNotImplemented);
  // Starts out invalid so that a host which reports success without writing an id is caught by the
  // check below.
  clap_id id = CLAP_INVALID_ID;
  timers_.reserve(timers_.size() + 1);  // a registered timer is always recorded
  if (!hostTimers_->register_timer(instance_.host(), millisecondsRoundedUp(intervalNs), &id) ||
      id == CLAP_INVALID_ID)
    return std::unexpected(vst3::ErrNotImplemented);
  // Hosts reuse timer ids: the stop names this registration, not the id.
  const uint64_t serial = ++serial_;
  timers_.push_back({id, serial, std::make_shared<std::function<void()>>(std::move(tick))});
  // Keeps only a weak pointer, so the handle may outlive the gui. Calling it twice is harmless. If
  // the host gives id 3 to serial 1, and after its stop to serial 2, the first handle still looks
  // for 1 and leaves the new timer running.
  return EditorTimerStop([weak = weak_from_this(), serial] {
    if (auto g = weak.lock()) g->stopTimer(serial);
  });
}

std::expected<EditorTimerStop, Error> clapGui::watchFd(int fd, std::function<void()> ready) {
  if (!ready || fd < 0) return std::unexpected(vst3::ErrInvalidArgument);
  if (!view_ || !hostFds_) return std::unexpected(vst3::ErrNotImplemented);
  // One watch per descriptor: onFd and the host's unregister_fd go by number alone and could not
  // tell two apart.
  if (std::any_of(watches_.begin(), watches_.end(), [fd](const watch& w) { return w.fd == fd; })) {
    return std::unexpected(vst3::ErrInvalidArgument);
  }
  // Grows the list before the host knows of the descriptor, so running out of memory here leaves
  // nothing registered.
  watches_.reserve(watches_.size() + 1);
  if (!hostFds_->register_fd(instance_.host(), fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR)) {
    return std::unexpected(vst3::ErrNotImplemented);
  }
  // Descriptor numbers are reused: the stop names this registration.
  const uint64_t serial = ++serial_;
  watches_.push_back({fd, serial, std::make_shared<std::function<void()>>(std::move(ready))});
  return EditorTimerStop([weak = weak_from_this(), serial] {
    if (auto g = weak.lock()) g->unwatchFd(serial);
  });
}

// The id is copied because erase invalidates the iterator. The entry goes before the host is
// called, so a tick delivered from inside unregister_timer finds nothing to run. hostTimers_ is
// not null here, since an entry exists only after a registration through it.
void clapGui::stopTimer(uint64_t serial) {
  auto it = std::find_if(timers_.begin(), timers_.end(),
                         [serial](const timer& t) { return t.serial == serial; });
  if (it == timers_.end()) return;
  const clap_id id = it->id;
  timers_.erase(it);
  hostTimers_->unregister_timer(instance_.host(), id);
}

void clapGui::unwatchFd(uint64_t serial) {
  auto it = std::find_if(watches_.begin(), watches_.end(),
                         [serial](const watch& w) { return w.serial == serial; });
  if (it == watches_.end()) return;
  const int fd = it->fd;
  watches_.erase(it);
  hostFds_->unregister_fd(instance_.host(), fd);
}

// Works on local copies, so a stop or a new registration made while the host is being called
// cannot disturb the loops. Where the host lacks an extension its list is empty, and the null
// pointer is not touched.
void clapGui::stopAll() {
  std::vector<timer> timers = std::move(timers_);
  timers_.clear();
  for (const timer& t : timers) hostTimers_->unregister_timer(instance_.host(), t.id);
  std::vector<watch> watches = std::move(watches_);
  watches_.clear();
  for (const watch& w : watches) hostFds_->unregister_fd(instance_.host(), w.fd);
}

void clapGui::onTimer(clap_id id) {
  instance_.expectMainThread("timer_support.on_timer");
  auto it =
      std::find_if(timers_.begin(), timers_.end(), [id](const timer& t) { return t.id == id; });
  if (it == timers_.end()) return;  // not ours, or already stopped
  // Both stay alive for the whole tick, even when it stops its own timer or
  // makes the host destroy the gui.
  std::shared_ptr<std::function<void()>> tick = it->tick;
  std::shared_ptr<plugin::EditorView> view = view_;
  (*tick)();
}

void clapGui::onFd(int fd, clap_posix_fd_flags_t flags) {
  (void)flags;  // readable or in error: the editor finds out which when it reads
  instance_.expectMainThread("posix_fd_support.on_fd");
  auto it =
      std::find_if(watches_.begin(), watches_.end(), [fd](const watch& w) { return w.fd == fd; });
  // An event may arrive for a descriptor that is no longer watched; it is dropped.
  if (it == watches_.end()) return;
  // Held so that a callback which ends its own watch does not destroy the function it is running
  // in.
  std::shared_ptr<std::function<void()>> ready = it->ready;
  std::shared_ptr<plugin::EditorView> view = view_;
  (*ready)();
}

// ---- Function tables ----

namespace {

// The path shared by the table functions that need the gui: it finds the instance, then its gui,
// and answers with the fallback when either is missing. It is noexcept because the caller is a C
// host, into which no exception may unwind.
template <typename R, typename F>
R withGui(const char* entry, const clap_plugin_t* plugin, R fallback, F&& body) noexcept {
  return plugin::guard(entry, fallback, [&]() -> R {
    clapInstance* inst = clapInstance::of(plugin);
    if (!inst || !inst->gui()) return fallback;
    // Held for the call: the gui stays whole even if the call destroys the plug-in's.
    std::shared_ptr<clapGui> gui = inst->gui()->shared_from_this();
    return body(*gui);
  });
}

bool guiIsApiSupported(const clap_plugin_t* p, const char* api, bool floating) {
  return withGui("clap.gui.is_api_supported", p, false,
                 [&](clapGui& g) { return g.isApiSupported(api, floating); });
}
bool guiPreferredApi(const clap_plugin_t* p, const char** api, bool* floating) {
  return withGui("clap.gui.get_preferred_api", p, false,
                 [&](clapGui& g) { return g.preferredApi(api, floating); });
}
bool guiCreate(const clap_plugin_t* p, const char* api, bool floating) {
  return withGui("clap.gui.create", p, false, [&](clapGui& g) { return g.create(api, floating); });
}
void guiDestroy(const clap_plugin_t* p) {
  // withGui takes its return type from the fallback, so functions without a result pass and return
  // a dummy 0.
  withGui("clap.gui.destroy", p, 0, [](clapGui& g) {
    g.destroy();
    return 0;
  });
}
bool guiSetScale(const clap_plugin_t* p, double scale) {
  return withGui("clap.gui.set_scale", p, false, [&](clapGui& g) { return g.setScale(scale); });
}
bool guiGetSize(const clap_plugin_t* p, uint32_t* w, uint32_t* h) {
  return withGui("clap.gui.get_size", p, false, [&](clapGui& g) { return g.getSize(w, h); });
}
bool guiCanResize(const clap_plugin_t* p) {
  return withGui("clap.gui.can_resize", p, false, [](clapGui& g) { return g.canResize(); });
}
bool guiResizeHints(const clap_plugin_t* p, clap_gui_resize_hints_t* hints) {
  return withGui("clap.gui.get_resize_hints", p, false,
                 [&](clapGui& g) { return g.resizeHints(hints); });
}
bool guiAdjustSize(const clap_plugin_t* p, uint32_t* w, uint32_t* h) {
  return withGui("clap.gui.adjust_size", p, false, [&](clapGui& g) { return g.adjustSize(w, h); });
}
bool guiSetSize(const clap_plugin_t* p, uint32_t w, uint32_t h) {
  return withGui("clap.gui.set_size", p, false, [&](clapGui& g) { return g.setSize(w, h); });
}
bool guiSetParent(const clap_plugin_t* p, const clap_window_t* window) {
  return withGui("clap.gui.set_parent", p, false, [&](clapGui& g) { return g.setParent(window); });
}
// Embedded only: there is no floating window to keep above another.
bool guiSetTransient(const clap_plugin_t*, const clap_window_t*) {
  return false;
}
// An embedded editor has no title bar of its own, so the suggestion is dropped.
void guiSuggestTitle(const clap_plugin_t*, const char*) {}
bool guiShow(const clap_plugin_t* p) {
  return withGui("clap.gui.show", p, false, [](clapGui& g) { return g.show(); });
}
bool guiHide(const clap_plugin_t* p) {
  return withGui("clap.gui.hide", p, false, [](clapGui& g) { return g.hide(); });
}

// Filled by position: the order must match the members of clap_plugin_gui_t. Several entries share
// a signature, so the compiler would not notice show and hide being swapped.
constexpr clap_plugin_gui_t kGui = {
    guiIsApiSupported, guiPreferredApi, guiCreate,       guiDestroy,    guiSetScale,
    guiGetSize,        guiCanResize,    guiResizeHints,  guiAdjustSize, guiSetSize,
    guiSetParent,      guiSetTransient, guiSuggestTitle, guiShow,       guiHide,
};

// Goes through the gui, so a tick for an instance without one is ignored.
void timerOnTimer(const clap_plugin_t* p, clap_id id) {
  withGui("clap.timer_support.on_timer", p, 0, [&](clapGui& g) {
    g.onTimer(id);
    return 0;
  });
}
constexpr clap_plugin_timer_support_t kTimers = {timerOnTimer};

void fdOnFd(const clap_plugin_t* p, int fd, clap_posix_fd_flags_t flags) {
  withGui("clap.posix_fd_support.on_fd", p, 0, [&](clapGui& g) {
    g.onFd(fd, flags);
    return 0;
  });
}
constexpr clap_plugin_posix_fd_support_t kFds = {fdOnFd};

}  // namespace

// One constant table serves all instances; the plug-in pointer passed to each function selects the
// instance.
const clap_plugin_gui_t& clapGuiExtension() {
  return kGui;
}
const clap_plugin_timer_support_t& clapTimerExtension() {
  return kTimers;
}
const clap_plugin_posix_fd_support_t& clapFdExtension() {
  return kFds;
}

}  // namespace vexa::clap
