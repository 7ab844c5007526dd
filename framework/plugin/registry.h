// The instance registry: live instances indexed by handle. Lookups (every host
// call, the audio thread included) take no lock; registration and removal are
// serialised by a mutex, so readers never wait.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "framework/base/error.h"
#include "framework/plugin/component.h"
#include "framework/vst3/abi.h"

namespace vexa::plugin {

using InstanceHandle = uint64_t;

// One live instance: its core object, the interface-layer object the host holds,
// its handle and the host's component handler (one reference of ours, or null).
class componentWrapper {
 public:
  explicit componentWrapper(std::unique_ptr<Component> component);
  ~componentWrapper();

  Component* component() const { return component_.get(); }
  InstanceHandle id = 0;
  void* handle = nullptr;

  // The host's IComponentHandler. A stored handler holds one reference; every
  // notification calls through an extra reference taken under the read lock,
  // so a concurrent replacement never frees a handler in use.
  void setComponentHandler(vst3::IComponentHandler* handler);
  void releaseComponentHandler();
  vst3::IComponentHandler* retainComponentHandler();

  void notifyParamBeginEdit(uint32_t id);
  void notifyParamPerformEdit(uint32_t id, double normalized);
  void notifyParamEndEdit(uint32_t id);
  void notifyLatencyChanged();
  Status markEditorDirty();

 private:
  std::unique_ptr<Component> component_;
  vst3::IComponentHandler* componentHandler_ = nullptr;
  std::shared_mutex handlerMu_;
};

// Returns the new handle (never 0, never reused).
InstanceHandle registerComponent(std::unique_ptr<componentWrapper> wrapper);
// Removes and returns the wrapper, or null when the handle names no instance.
std::unique_ptr<componentWrapper> unregisterComponent(InstanceHandle handle);
// Lock-free lookups; null for 0, unknown or released handles.
Component* getComponent(InstanceHandle handle);
componentWrapper* getWrapper(InstanceHandle handle);
// The next handle that registration will hand out (for tests of handle use).
InstanceHandle peekNextID();

// Host-object reference helpers: a null object or missing table entry does nothing.
void funknown_addRef(void* object);
void funknown_release(void* object);

}  // namespace vexa::plugin
