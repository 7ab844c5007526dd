// The objects the host holds. Plain structs whose first member points to a
// constant function table in the VST 3 slot order, with atomic reference counts
// and no logic: every method answers directly or forwards to a core entry.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/plugin/registry.h"
#include "framework/vst3/abi.h"

namespace vexa::bridge {

// A host's TBool: any non-zero value is true.
inline bool hostBool(vst3::TBool b) {
  return b != 0;
}

struct factoryObject {
  const vst3::IPluginFactoryVtbl* vtbl;
  std::atomic<uint32_t> refCount;
};

// The one factory the module hands out, or null between a last release and the
// next GetPluginFactory.
extern std::atomic<factoryObject*> globalFactory;
vst3::IPluginFactory* vexaGetPluginFactory();

struct componentObject;

// A secondary face: its table pointer, then a back pointer to the object.
struct faceWithOwner {
  const void* vtbl;
  componentObject* owner;
};

struct unitInfoFace {
  const vst3::IUnitInfoVtbl* vtbl;
  componentObject* owner;  // reached for query and reference counting
  plugin::InstanceHandle handle;
};

// One allocation per instance; the IComponent face's address is its identity.
struct componentObject {
  const vst3::IComponentVtbl* component;
  faceWithOwner audioProcessor;
  faceWithOwner editController;
  faceWithOwner midiMapping;
  unitInfoFace unitInfo;
  std::atomic<int32_t> refCount;
  plugin::InstanceHandle handle;
};

// ---- Editor views ----

struct plugViewObject;

// The IPlugViewContentScaleSupport face: its table, then the view it belongs to.
struct scaleFace {
  const vst3::IPlugViewContentScaleSupportVtbl* vtbl;
  plugViewObject* view;
};

// One per created view; its address is the IPlugView pointer. The view's
// reference on its instance (the IEditController face) is held by the core's
// bridge, which drops it only after the editor is destroyed.
struct plugViewObject {
  const vst3::IPlugViewVtbl* vtbl;
  scaleFace scale;
  std::atomic<uint32_t> references;
  uint64_t handle;          // the core's view handle, never 0 while alive
  vst3::IPlugFrame* frame;  // one reference, or null
  bool scalable;            // whether the scale face is offered
};

// One per run-loop timer; its address is the ITimerHandler pointer.
struct timerObject {
  const vst3::ITimerHandlerVtbl* vtbl;
  vst3::IRunLoop* loop;  // one reference while the timer runs
  std::atomic<uint32_t> references;
  uint64_t id;  // the core's tick handle; 0 once stopped
};

// createView for an instance: the new view with one reference, or null.
vst3::IPlugView* createPlugView(vst3::IEditController* owner, plugin::InstanceHandle instance);

}  // namespace vexa::bridge
