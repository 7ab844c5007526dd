// The editor view the host holds (IPlugView, with an IPlugViewContentScaleSupport
// face when the editor scales) and the timer objects registered with the host's
// run loop. No logic: each method answers directly or forwards to a core entry
// with the view handle or tick handle. Thread: the host's UI thread, except the
// reference counts (any thread).
#include <cstring>
#include <new>

#include "framework/bridge/bridge.h"
#include "framework/editor/view.h"

namespace vexa::bridge {

namespace {

using namespace vst3;
namespace core = vexa::plugin;

plugViewObject* fromView(IPlugView* v) {
  return reinterpret_cast<plugViewObject*>(v);
}
plugViewObject* fromScale(IPlugViewContentScaleSupport* s) {
  return reinterpret_cast<scaleFace*>(s)->view;
}
timerObject* fromTimer(ITimerHandler* t) {
  return reinterpret_cast<timerObject*>(t);
}

// ---- IPlugView ----

// Any thread.
uint32_t viewAddRef(plugViewObject* o) {
  return o->references.fetch_add(1) + 1;
}

// Any thread; the last release happens on the UI thread in practice.
uint32_t viewRelease(plugViewObject* o) {
  uint32_t n = o->references.fetch_sub(1) - 1;
  if (n == 0) {
    // The owner is released by the core once the editor is gone, which may be
    // later than this when the release comes from inside an editor call.
    core::corePlugViewDestroy(o->handle);
    core::funknown_release(o->frame);
    delete o;
  }
  return n;
}

// UI thread.
tresult viewQuery(plugViewObject* o, const char* iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (!iid) {
    *obj = nullptr;
    return kInvalidArgument;
  }
  void* face = nullptr;
  if (IID_FUnknown.Matches(iid) || IID_IPlugView.Matches(iid)) {
    face = o;
  } else if (IID_IPlugViewContentScaleSupport.Matches(iid) && o->scalable) {
    face = &o->scale;
  }
  *obj = face;
  if (!face) return kNoInterface;
  viewAddRef(o);
  return kResultOk;
}

tresult vQuery(IPlugView* v, const char* iid, void** obj) {
  return viewQuery(fromView(v), iid, obj);
}
uint32_t vAddRef(IPlugView* v) {
  return viewAddRef(fromView(v));
}
uint32_t vRelease(IPlugView* v) {
  return viewRelease(fromView(v));
}
// UI thread, from here on.
tresult vIsPlatformTypeSupported(IPlugView* v, const char* type) {
  return core::corePlugViewSupportsPlatform(fromView(v)->handle, type);
}
tresult vAttached(IPlugView* v, void* parent, const char* type) {
  return core::corePlugViewAttach(fromView(v)->handle, parent, type);
}
tresult vRemoved(IPlugView* v) {
  return core::corePlugViewRemove(fromView(v)->handle);
}
tresult vOnWheel(IPlugView* v, float distance) {
  return core::corePlugViewWheel(fromView(v)->handle, distance);
}
tresult vOnKeyDown(IPlugView* v, char16 key, int16_t keyCode, int16_t modifiers) {
  return core::corePlugViewKey(fromView(v)->handle, key, keyCode, modifiers, true);
}
tresult vOnKeyUp(IPlugView* v, char16 key, int16_t keyCode, int16_t modifiers) {
  return core::corePlugViewKey(fromView(v)->handle, key, keyCode, modifiers, false);
}
tresult vGetSize(IPlugView* v, ViewRect* size) {
  return core::corePlugViewGetSize(fromView(v)->handle, size);
}
tresult vOnSize(IPlugView* v, ViewRect* size) {
  return core::corePlugViewResize(fromView(v)->handle, size);
}
tresult vOnFocus(IPlugView* v, TBool state) {
  return core::corePlugViewFocus(fromView(v)->handle, hostBool(state));
}
tresult vSetFrame(IPlugView* v, IPlugFrame* frame) {
  plugViewObject* o = fromView(v);
  if (frame == o->frame) return kResultOk;
  core::funknown_addRef(frame);
  IPlugFrame* old = o->frame;
  o->frame = frame;
  core::funknown_release(old);
  return kResultOk;
}
tresult vCanResize(IPlugView* v) {
  return core::corePlugViewCanResize(fromView(v)->handle);
}
tresult vCheckSizeConstraint(IPlugView* v, ViewRect* rect) {
  return core::corePlugViewConstrainSize(fromView(v)->handle, rect);
}

constexpr IPlugViewVtbl plugViewVtbl = {
    vQuery,
    vAddRef,
    vRelease,
    vIsPlatformTypeSupported,
    vAttached,
    vRemoved,
    vOnWheel,
    vOnKeyDown,
    vOnKeyUp,
    vGetSize,
    vOnSize,
    vOnFocus,
    vSetFrame,
    vCanResize,
    vCheckSizeConstraint,
};

// ---- IPlugViewContentScaleSupport: the same object ----

tresult sQuery(IPlugViewContentScaleSupport* s, const char* iid, void** obj) {
  return viewQuery(fromScale(s), iid, obj);
}
uint32_t sAddRef(IPlugViewContentScaleSupport* s) {
  return viewAddRef(fromScale(s));
}
uint32_t sRelease(IPlugViewContentScaleSupport* s) {
  return viewRelease(fromScale(s));
}
// UI thread.
tresult sSetContentScaleFactor(IPlugViewContentScaleSupport* s, float factor) {
  return core::corePlugViewScale(fromScale(s)->handle, factor);
}

constexpr IPlugViewContentScaleSupportVtbl scaleVtbl = {sQuery, sAddRef, sRelease,
                                                        sSetContentScaleFactor};

// ---- ITimerHandler ----

// UI thread (the run loop's).
tresult tQuery(ITimerHandler* t, const char* iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (!iid) {
    *obj = nullptr;
    return kInvalidArgument;
  }
  if (IID_FUnknown.Matches(iid) || IID_ITimerHandler.Matches(iid)) {
    fromTimer(t)->references.fetch_add(1);
    *obj = t;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}
// Any thread.
uint32_t tAddRef(ITimerHandler* t) {
  return fromTimer(t)->references.fetch_add(1) + 1;
}
uint32_t tRelease(ITimerHandler* t) {
  timerObject* o = fromTimer(t);
  uint32_t n = o->references.fetch_sub(1) - 1;
  if (n == 0) delete o;
  return n;
}
// UI thread. A tick that arrives after the timer was stopped does nothing.
void tOnTimer(ITimerHandler* t) {
  timerObject* o = fromTimer(t);
  if (o->id == 0) return;
  tAddRef(t);
  core::corePlugViewTimerTick(o->id);
  tRelease(t);
}

constexpr ITimerHandlerVtbl timerVtbl = {tQuery, tAddRef, tRelease, tOnTimer};

}  // namespace

// UI thread: IEditController createView("editor").
IPlugView* createPlugView(IEditController* owner, plugin::InstanceHandle instance) {
  auto* o = new (std::nothrow) plugViewObject{};
  if (!o) return nullptr;
  // The view's reference on the instance; the core's bridge takes it over.
  core::funknown_addRef(owner);
  bool scalable = false;
  plugin::ViewHandle handle = core::coreEditControllerCreateView(instance, o, owner, &scalable);
  if (handle == 0) {
    core::funknown_release(owner);
    delete o;
    return nullptr;
  }
  o->handle = handle;
  o->scalable = scalable;
  o->vtbl = &plugViewVtbl;
  o->scale = {&scaleVtbl, o};
  o->references.store(1);
  return reinterpret_cast<IPlugView*>(o);
}

}  // namespace vexa::bridge

namespace vexa::plugin {

// UI thread, from the editor's RequestResize. The view and the frame are held
// across the call: the host may drop its own references while it answers.
vst3::tresult requestPlugViewResize(void* native, const vst3::ViewRect& rect) {
  auto* o = static_cast<bridge::plugViewObject*>(native);
  vst3::IPlugFrame* frame = o->frame;
  if (!frame) return vst3::kResultFalse;
  auto* view = reinterpret_cast<vst3::IPlugView*>(o);
  funknown_addRef(frame);
  funknown_addRef(view);
  vst3::ViewRect asked = rect;
  vst3::tresult r = frame->vtbl->resizeView(frame, view, &asked);
  funknown_release(frame);
  funknown_release(view);
  return r;
}

// UI thread, from the editor's StartTimer.
void* startPlugViewTimer(void* native, TickHandle tick, uint64_t milliseconds) {
  auto* o = static_cast<bridge::plugViewObject*>(native);
  vst3::IPlugFrame* frame = o->frame;
  if (!frame || !frame->vtbl->queryInterface) return nullptr;
  void* obj = nullptr;
  if (frame->vtbl->queryInterface(frame, vst3::IID_IRunLoop.data(), &obj) != vst3::kResultOk ||
      !obj) {
    return nullptr;
  }
  auto* loop = static_cast<vst3::IRunLoop*>(obj);
  auto* t = new (std::nothrow) bridge::timerObject{};
  if (!t) {
    funknown_release(loop);
    return nullptr;
  }
  t->vtbl = &bridge::timerVtbl;
  t->loop = loop;
  t->references.store(1);
  t->id = tick;
  auto* handler = reinterpret_cast<vst3::ITimerHandler*>(t);
  if (loop->vtbl->registerTimer(loop, handler, milliseconds) == vst3::kResultOk) return t;
  t->id = 0;
  t->loop = nullptr;
  funknown_release(handler);
  funknown_release(loop);
  return nullptr;
}

// UI thread: the editor's stop, a removed view, or its final release.
void stopPlugViewTimer(void* timer) {
  auto* t = static_cast<bridge::timerObject*>(timer);
  auto* handler = reinterpret_cast<vst3::ITimerHandler*>(t);
  vst3::IRunLoop* loop = t->loop;
  t->id = 0;
  t->loop = nullptr;
  loop->vtbl->unregisterTimer(loop, handler);
  funknown_release(loop);
  funknown_release(handler);
}

// UI thread: the last holder of a view's bridge, after its editor is destroyed.
void releasePlugViewOwner(void* owner) {
  funknown_release(owner);
}

}  // namespace vexa::plugin
