// The view's flat entry functions and the interface-layer steps the core calls
// back. Every core entry takes the view handle first, looks the bridge up in the
// handle table (a stale handle is a fault), catches every fault at its boundary
// and answers with the agreed VST 3 result.
//
// Threads: all of it runs on the host's UI thread: IPlugView calls, createView,
// run-loop timer ticks and the editor's calls into its context.
#pragma once

#include <cstdint>

#include "framework/editor/editor.h"
#include "framework/editor/handles.h"
#include "framework/plugin/registry.h"
#include "framework/vst3/abi.h"

namespace vexa::plugin {

using ViewHandle = ObjectHandle;
using TickHandle = ObjectHandle;

// createView: the new view's handle, or 0 (no editor, or an unusable one).
// `native` is the interface-layer view object; *scalable tells it whether to
// offer IPlugViewContentScaleSupport. `owner` is the instance's controller face
// with one reference added by the caller: on success the view takes it over
// (released through releasePlugViewOwner once the editor is destroyed), on 0 it
// stays the caller's.
ViewHandle coreEditControllerCreateView(InstanceHandle instance, void* native, void* owner,
                                        bool* scalable);
// The view's final release: removes the editor if attached and forgets the view.
// The editor, and with it the owner's reference, goes when the last call still
// running in it has returned.
void corePlugViewDestroy(ViewHandle view);
vst3::tresult corePlugViewSupportsPlatform(ViewHandle view, const char* type);
vst3::tresult corePlugViewAttach(ViewHandle view, void* parent, const char* type);
vst3::tresult corePlugViewRemove(ViewHandle view);
vst3::tresult corePlugViewGetSize(ViewHandle view, vst3::ViewRect* rect);
vst3::tresult corePlugViewResize(ViewHandle view, const vst3::ViewRect* rect);
vst3::tresult corePlugViewCanResize(ViewHandle view);
vst3::tresult corePlugViewConstrainSize(ViewHandle view, vst3::ViewRect* rect);
vst3::tresult corePlugViewWheel(ViewHandle view, float distance);
vst3::tresult corePlugViewKey(ViewHandle view, char16_t key, int16_t keyCode, int16_t modifiers,
                              bool down);
vst3::tresult corePlugViewFocus(ViewHandle view, bool focused);
vst3::tresult corePlugViewScale(ViewHandle view, float factor);
void corePlugViewTimerTick(TickHandle tick);

// The editor parameters of a VST 3 instance: its values, and edits applied as
// its controller's setParamNormalized and told to the host's component handler.
EditorParameters componentEditorParameters(componentWrapper* wrapper);

// ---- Interface layer (framework/bridge), called by the core ----

// Asks the view's frame to resize the view: kResultFalse without a frame,
// otherwise the frame's answer. May destroy the view (the host's reference
// may be gone by the time the frame answers).
vst3::tresult requestPlugViewResize(void* native, const vst3::ViewRect& rect);
// Registers a timer object for `tick` with the run loop the view's frame
// offers; null without a frame or run loop, or when registration fails.
void* startPlugViewTimer(void* native, TickHandle tick, uint64_t milliseconds);
// Unregisters and drops a timer from startPlugViewTimer; its later ticks do nothing.
void stopPlugViewTimer(void* timer);
// Drops the reference a view holds on its owner (it may free the instance).
void releasePlugViewOwner(void* owner);

}  // namespace vexa::plugin
