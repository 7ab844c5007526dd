// editorViewBridge: one per created view. It owns the plug-in's editor, keeps
// the view's rectangle and attachment state, and runs the editor's timers on
// the host's run loop. All on the host's UI thread; no lock is taken.
//
// Lifetime: the handle table holds the bridge; every entry and every tick holds
// it too while the editor runs, so an editor whose call makes the host release
// the view is destroyed only after that call has returned. The bridge also holds
// the view's reference on the instance and drops it only after destroying the
// editor, so the instance never goes while its editor runs. The editor's
// bindings hold the bridge weakly and answer Error -1 once it is gone.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "framework/base/format.h"
#include "framework/editor/editor.h"
#include "framework/editor/view.h"
#include "framework/plugin/component_impl.h"
#include "framework/plugin/panic.h"
#include "framework/plugin/processor.h"
#include "framework/vst3/errors.h"

namespace vexa::plugin {

namespace {

using vst3::kInvalidArgument;
using vst3::kResultFalse;
using vst3::kResultOk;
using vst3::tresult;
using vst3::ViewRect;

enum class attachment : uint8_t { detached = 0, attaching = 1, attached = 2, removing = 3 };

class editorViewBridge;

// A running timer: its tick handle (unique, never reused) and the native timer.
struct editorTimer {
  TickHandle tick;
  void* timer;
};

// A tick callable in the handle table, with the bridge it belongs to.
struct tickEntry {
  std::function<void()> tick;
  std::weak_ptr<editorViewBridge> bridge;
};

// The size of a rectangle, when both differences fit in 32 bits.
std::optional<EditorSize> sizeOf(const ViewRect& r) {
  const int64_t w = int64_t{r.right} - r.left, h = int64_t{r.bottom} - r.top;
  constexpr int64_t lo = std::numeric_limits<int32_t>::min(),
                    hi = std::numeric_limits<int32_t>::max();
  if (w < lo || w > hi || h < lo || h > hi) return std::nullopt;
  return EditorSize{static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

// `r` with its left and top kept and the given size, when that size is at least
// 1 x 1 and the far edges fit in 32 bits.
std::optional<ViewRect> withSize(const ViewRect& r, EditorSize s) {
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  if (s.Width < 1 || s.Height < 1) return std::nullopt;
  const int64_t right = int64_t{r.left} + s.Width, bottom = int64_t{r.top} + s.Height;
  if (right > hi || bottom > hi) return std::nullopt;
  return ViewRect{r.left, r.top, static_cast<int32_t>(right), static_cast<int32_t>(bottom)};
}

uint64_t millisecondsRoundedUp(int64_t ns) {
  return static_cast<uint64_t>(ns / 1000000 + (ns % 1000000 != 0 ? 1 : 0));
}

class editorViewBridge : public std::enable_shared_from_this<editorViewBridge> {
 public:
  explicit editorViewBridge(componentImpl* component) : component_(component) {}
  // The editor first, then the owner's reference: dropping it may free the
  // instance the editor works on.
  ~editorViewBridge() {
    stopAllTimers();
    view.reset();
    if (owner) releasePlugViewOwner(owner);
  }

  // Sets the editor and the optional faces it implements.
  void setView(std::unique_ptr<EditorView> v) {
    view = std::move(v);
    input = dynamic_cast<EditorInput*>(view.get());
    resizable = dynamic_cast<ResizableEditor*>(view.get());
    scalable = dynamic_cast<ScalableEditor*>(view.get());
  }

  std::unique_ptr<EditorView> view;
  EditorInput* input = nullptr;  // faces of `view`, or null
  ResizableEditor* resizable = nullptr;
  ScalableEditor* scalable = nullptr;
  void* native = nullptr;  // the interface-layer object; null once it is being destroyed
  void* owner = nullptr;   // the instance's controller face: one reference, or null
  ViewRect rect{};

  attachment state() const { return attachment_; }

  void report(std::string_view method) { component_->report(method); }

  Status attach(std::string_view platform, uintptr_t parent) {
    report("IPlugView.attached");
    if (attachment_ != attachment::detached || !view->SupportsPlatform(platform)) {
      return Fail(vst3::ErrInvalidArgument);
    }
    attachment_ = attachment::attaching;
    Status result;
    try {
      result = view->Attach(platform, parent);
    } catch (...) {
      // A fault leaves no half-attached editor behind either.
      stopAllTimers();
      attachment_ = attachment::detached;
      throw;
    }
    if (!result) {
      stopAllTimers();
      attachment_ = attachment::detached;
      return result;
    }
    attachment_ = attachment::attached;
    if (!native) {
      // The host released the view while the editor attached (from inside a
      // resize it asked for): its removal already came and went, so undo here.
      detachNow();
    }
    return {};
  }

  Status remove() {
    report("IPlugView.removed");
    if (attachment_ != attachment::attached) return Fail(vst3::ErrInvalidArgument);
    detachNow();
    return {};
  }

  // The editor asks for a new size; the host confirms it through onSize.
  Status requestResize(EditorSize size) {
    if (!native) return Fail(vst3::ErrNotImplemented);
    std::optional<ViewRect> next = withSize(rect, size);
    if (!next) return Fail(vst3::ErrInvalidArgument);
    tresult r = requestPlugViewResize(native, *next);
    if (r != kResultOk) return Fail(Errorf("host resizeView returned %d", r));
    return {};
  }

  std::expected<EditorTimerStop, Error> startTimer(int64_t intervalNs, std::function<void()> tick) {
    if (!tick || intervalNs <= 0) return std::unexpected(vst3::ErrInvalidArgument);
    if (!native || (attachment_ != attachment::attaching && attachment_ != attachment::attached)) {
      return std::unexpected(vst3::ErrNotImplemented);
    }
    timers_.reserve(timers_.size() + 1);  // a registered timer is always recorded
    TickHandle tickHandle =
        insertHandle(std::make_shared<tickEntry>(tickEntry{std::move(tick), weak_from_this()}));
    void* timer = startPlugViewTimer(native, tickHandle, millisecondsRoundedUp(intervalNs));
    if (!timer) {
      // A host without a run loop gives an editor no timers at all.
      deleteHandle(tickHandle);
      return std::unexpected(vst3::ErrNotImplemented);
    }
    timers_.push_back({tickHandle, timer});
    return EditorTimerStop([bridge = weak_from_this(), tickHandle] {
      if (std::shared_ptr<editorViewBridge> b = bridge.lock()) b->stopTimer(tickHandle);
    });
  }

  void stopAllTimers() {
    std::vector<editorTimer> all = std::move(timers_);
    timers_.clear();
    for (const editorTimer& t : all) stop(t);
  }

 private:
  // Timers first, then the editor's Remove; detached on every way out.
  void detachNow() {
    attachment_ = attachment::removing;
    struct detach {
      editorViewBridge* b;
      ~detach() { b->attachment_ = attachment::detached; }
    } atExit{this};
    stopAllTimers();
    view->Remove();
  }

  // Stops a timer that is still running; a stopped one is not stopped again.
  void stopTimer(TickHandle tick) {
    auto it = std::find_if(timers_.begin(), timers_.end(),
                           [tick](const editorTimer& t) { return t.tick == tick; });
    if (it == timers_.end()) return;
    const editorTimer t = *it;
    timers_.erase(it);
    stop(t);
  }

  static void stop(const editorTimer& t) {
    stopPlugViewTimer(t.timer);
    deleteHandle(t.tick);
  }

  componentImpl* component_;  // outlives the bridge: `owner` holds the instance
  attachment attachment_ = attachment::detached;
  std::vector<editorTimer> timers_;
};

std::shared_ptr<editorViewBridge> viewOf(ViewHandle handle) {
  return lookupHandle<editorViewBridge>(handle, "view");
}

template <typename F>
tresult withView(const char* entry, ViewHandle handle, F&& body) {
  return guard(entry, kResultFalse, [&]() -> tresult {
    std::shared_ptr<editorViewBridge> bridge = viewOf(handle);
    return body(*bridge);
  });
}

}  // namespace

ViewHandle coreEditControllerCreateView(InstanceHandle instance, void* native, void* owner,
                                        bool* scalable) {
  return guard("coreEditControllerCreateView", ViewHandle{0}, [&]() -> ViewHandle {
    componentWrapper* wrapper = getWrapper(instance);
    auto* component = wrapper ? dynamic_cast<componentImpl*>(wrapper->component()) : nullptr;
    if (!component) return 0;
    component->report("IEditController.createView");
    auto* provider = dynamic_cast<EditorProvider*>(&component->processor());
    if (!provider) return 0;

    auto bridge = std::make_shared<editorViewBridge>(component);
    std::weak_ptr<editorViewBridge> weak = bridge;
    EditorContext ctx;
    ctx.Parameters = componentEditorParameters(wrapper);
    ctx.resize = [weak](EditorSize size) -> Status {
      auto b = weak.lock();
      if (!b) return Fail(vst3::ErrNotImplemented);
      return b->requestResize(size);
    };
    ctx.startTimer = [weak](int64_t intervalNs,
                            std::function<void()> tick) -> std::expected<EditorTimerStop, Error> {
      auto b = weak.lock();
      if (!b) return std::unexpected(vst3::ErrNotImplemented);
      return b->startTimer(intervalNs, std::move(tick));
    };
    ctx.markDirty = [wrapper] { return wrapper->markEditorDirty(); };
    bridge->setView(provider->CreateEditor(ctx));
    if (!bridge->view) return 0;

    const EditorSize size = bridge->view->InitialSize();
    std::optional<ViewRect> rect = withSize(ViewRect{}, size);
    if (!rect) return 0;
    bridge->rect = *rect;
    if (scalable) *scalable = bridge->scalable != nullptr;
    bridge->native = native;
    const ViewHandle handle = insertHandle(bridge);
    // Taken over only now that nothing can fail: on 0 the reference stays the caller's.
    bridge->owner = owner;
    return handle;
  });
}

void corePlugViewDestroy(ViewHandle handle) {
  guardVoid("corePlugViewDestroy", [&] {
    std::shared_ptr<editorViewBridge> bridge = viewOf(handle);
    bridge->native = nullptr;
    // Removed as the host would have done; the handle goes whatever the editor does.
    try {
      (void)bridge->remove();
      bridge->stopAllTimers();
    } catch (...) {
      deleteHandle(handle);
      throw;
    }
    deleteHandle(handle);
  });
}

tresult corePlugViewSupportsPlatform(ViewHandle handle, const char* type) {
  return withView("corePlugViewSupportsPlatform", handle, [&](editorViewBridge& b) {
    if (!type) return kResultFalse;
    return b.view->SupportsPlatform(type) ? kResultOk : kResultFalse;
  });
}

tresult corePlugViewAttach(ViewHandle handle, void* parent, const char* type) {
  return withView("corePlugViewAttach", handle, [&](editorViewBridge& b) {
    if (!parent || !type) return kInvalidArgument;
    return b.attach(type, reinterpret_cast<uintptr_t>(parent)) ? kResultOk : kResultFalse;
  });
}

tresult corePlugViewRemove(ViewHandle handle) {
  return withView("corePlugViewRemove", handle,
                  [&](editorViewBridge& b) { return b.remove() ? kResultOk : kResultFalse; });
}

tresult corePlugViewGetSize(ViewHandle handle, ViewRect* rect) {
  return withView("corePlugViewGetSize", handle, [&](editorViewBridge& b) {
    if (!rect) return kInvalidArgument;
    *rect = b.rect;
    return kResultOk;
  });
}

tresult corePlugViewResize(ViewHandle handle, const ViewRect* rect) {
  return withView("corePlugViewResize", handle, [&](editorViewBridge& b) {
    if (!rect) return kInvalidArgument;
    const ViewRect asked = *rect;
    std::optional<EditorSize> size = sizeOf(asked);
    if (!size || size->Width <= 0 || size->Height <= 0) return kInvalidArgument;
    if (!b.view->Resize(*size)) return kResultFalse;
    b.rect = asked;
    return kResultOk;
  });
}

tresult corePlugViewCanResize(ViewHandle handle) {
  return withView("corePlugViewCanResize", handle,
                  [&](editorViewBridge& b) { return b.resizable ? kResultOk : kResultFalse; });
}

tresult corePlugViewConstrainSize(ViewHandle handle, ViewRect* rect) {
  return withView("corePlugViewConstrainSize", handle, [&](editorViewBridge& b) {
    if (!rect) return kInvalidArgument;
    std::optional<EditorSize> size = sizeOf(*rect);
    if (!size) return kInvalidArgument;
    if (!b.resizable) return kResultFalse;
    std::optional<ViewRect> constrained = withSize(*rect, b.resizable->ConstrainSize(*size));
    if (!constrained) return kResultFalse;
    *rect = *constrained;
    return kResultOk;
  });
}

tresult corePlugViewWheel(ViewHandle handle, float distance) {
  return withView("corePlugViewWheel", handle, [&](editorViewBridge& b) {
    if (b.state() != attachment::attached || !b.input) return kResultFalse;
    return b.input->OnWheel(distance) ? kResultOk : kResultFalse;
  });
}

tresult corePlugViewKey(ViewHandle handle, char16_t key, int16_t keyCode, int16_t modifiers,
                        bool down) {
  return withView("corePlugViewKey", handle, [&](editorViewBridge& b) {
    if (b.state() != attachment::attached || !b.input) return kResultFalse;
    EditorKey k{static_cast<uint16_t>(key), keyCode, modifiers};
    return b.input->OnKey(k, down) ? kResultOk : kResultFalse;
  });
}

tresult corePlugViewFocus(ViewHandle handle, bool focused) {
  return withView("corePlugViewFocus", handle, [&](editorViewBridge& b) {
    if (b.state() != attachment::attached || !b.input) return kResultFalse;
    b.input->OnFocus(focused);
    return kResultOk;
  });
}

tresult corePlugViewScale(ViewHandle handle, float factor) {
  return withView("corePlugViewScale", handle, [&](editorViewBridge& b) {
    if (!(factor > 0) || !std::isfinite(factor)) return kInvalidArgument;
    return b.scalable && b.scalable->SetScaleFactor(factor) ? kResultOk : kResultFalse;
  });
}

void corePlugViewTimerTick(TickHandle handle) {
  guardVoid("corePlugViewTimerTick", [&] {
    std::shared_ptr<tickEntry> entry = lookupHandle<tickEntry>(handle, "timer");
    // Both stay alive for the whole tick, even when it stops its own timer or
    // makes the host release the view.
    std::shared_ptr<editorViewBridge> bridge = entry->bridge.lock();
    if (bridge) entry->tick();
  });
}

}  // namespace vexa::plugin
