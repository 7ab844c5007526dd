// Readers (every host call, the audio thread included) find an instance with two
// atomic loads and a bounds check, never a lock; writers are serialised by
// componentsMu. Handles are never reused.
#include "framework/plugin/registry.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "framework/base/immortal.h"
#include "framework/vst3/errors.h"

namespace vexa::plugin {

namespace {

// Slots live in fixed chunks that are allocated once and never moved or freed,
// so a reader never sees memory disappear under it and no table is ever copied.
constexpr size_t kChunkBits = 12;
constexpr size_t kChunkSize = size_t{1} << kChunkBits;
constexpr size_t kMaxChunks = 4096;  // 16 million handles over the life of the module

// Neither the chunks nor the wrappers are ever freed by the module: a host may
// release its instances from its own exit handlers, after ours would have run.
using Slot = std::atomic<componentWrapper*>;
std::atomic<Slot*> chunks[kMaxChunks];

std::mutex componentsMu;
InstanceHandle nextID = 1;

// Owns the wrappers while they are registered; guarded by componentsMu.
std::unordered_map<InstanceHandle, std::unique_ptr<componentWrapper>>& owned() {
  static auto& wrappers =
      Immortal<std::unordered_map<InstanceHandle, std::unique_ptr<componentWrapper>>>();
  return wrappers;
}

Slot* slotFor(InstanceHandle handle) {
  size_t chunk = handle >> kChunkBits;
  if (chunk >= kMaxChunks) return nullptr;
  Slot* c = chunks[chunk].load(std::memory_order_acquire);
  return c ? &c[handle & (kChunkSize - 1)] : nullptr;
}

// Called with componentsMu held.
bool storeComponent(InstanceHandle handle, componentWrapper* wrapper) {
  size_t chunk = handle >> kChunkBits;
  if (chunk >= kMaxChunks) return false;
  Slot* c = chunks[chunk].load(std::memory_order_acquire);
  if (!c) {
    c = new Slot[kChunkSize]();
    chunks[chunk].store(c, std::memory_order_release);
  }
  c[handle & (kChunkSize - 1)].store(wrapper, std::memory_order_release);
  return true;
}

}  // namespace

componentWrapper::componentWrapper(std::unique_ptr<Component> component)
    : component_(std::move(component)) {}

componentWrapper::~componentWrapper() { releaseComponentHandler(); }

void componentWrapper::setComponentHandler(vst3::IComponentHandler* handler) {
  if (handler) funknown_addRef(handler);
  vst3::IComponentHandler* previous;
  {
    std::unique_lock lock(handlerMu_);
    previous = componentHandler_;
    componentHandler_ = handler;
  }
  if (previous) funknown_release(previous);
}

void componentWrapper::releaseComponentHandler() { setComponentHandler(nullptr); }

vst3::IComponentHandler* componentWrapper::retainComponentHandler() {
  std::shared_lock lock(handlerMu_);
  if (componentHandler_) funknown_addRef(componentHandler_);
  return componentHandler_;
}

namespace {
// Calls `call` with an extra reference on the handler, if there is one.
template <typename F>
void withHandler(componentWrapper& w, F&& call) {
  vst3::IComponentHandler* h = w.retainComponentHandler();
  if (!h) return;
  if (h->vtbl) call(h);
  funknown_release(h);
}
}  // namespace

void componentWrapper::notifyParamBeginEdit(uint32_t id) {
  withHandler(*this, [&](vst3::IComponentHandler* h) {
    if (h->vtbl->beginEdit) h->vtbl->beginEdit(h, id);
  });
}

void componentWrapper::notifyParamPerformEdit(uint32_t id, double normalized) {
  withHandler(*this, [&](vst3::IComponentHandler* h) {
    if (h->vtbl->performEdit) h->vtbl->performEdit(h, id, normalized);
  });
}

void componentWrapper::notifyParamEndEdit(uint32_t id) {
  withHandler(*this, [&](vst3::IComponentHandler* h) {
    if (h->vtbl->endEdit) h->vtbl->endEdit(h, id);
  });
}

void componentWrapper::notifyLatencyChanged() {
  withHandler(*this, [&](vst3::IComponentHandler* h) {
    if (h->vtbl->restartComponent) h->vtbl->restartComponent(h, vst3::kLatencyChanged);
  });
}

Status componentWrapper::markEditorDirty() {
  vst3::tresult result = vst3::kNotImplemented;
  bool any = false;
  withHandler(*this, [&](vst3::IComponentHandler* h) {
    any = true;
    if (!h->vtbl->queryInterface) return;
    void* obj = nullptr;
    if (h->vtbl->queryInterface(h, vst3::IID_IComponentHandler2.data(), &obj) !=
            vst3::kResultOk ||
        obj == nullptr) {
      return;
    }
    auto* h2 = static_cast<vst3::IComponentHandler2*>(obj);
    if (h2->vtbl && h2->vtbl->setDirty) result = h2->vtbl->setDirty(h2, 1);
    funknown_release(h2);
  });
  if (!any || result != vst3::kResultOk) return Fail(vst3::ErrNotImplemented);
  return {};
}

InstanceHandle registerComponent(std::unique_ptr<componentWrapper> wrapper) {
  std::lock_guard lock(componentsMu);
  InstanceHandle handle = nextID;
  if (!storeComponent(handle, wrapper.get())) return 0;
  ++nextID;
  wrapper->id = handle;
  owned().emplace(handle, std::move(wrapper));
  return handle;
}

std::unique_ptr<componentWrapper> unregisterComponent(InstanceHandle handle) {
  std::lock_guard lock(componentsMu);
  if (handle == 0) return nullptr;
  Slot* s = slotFor(handle);
  if (!s || s->load(std::memory_order_acquire) == nullptr) return nullptr;
  storeComponent(handle, nullptr);
  auto it = owned().find(handle);
  if (it == owned().end()) return nullptr;
  auto out = std::move(it->second);
  owned().erase(it);
  return out;
}

componentWrapper* getWrapper(InstanceHandle handle) {
  if (handle == 0) return nullptr;
  Slot* s = slotFor(handle);
  return s ? s->load(std::memory_order_acquire) : nullptr;
}

Component* getComponent(InstanceHandle handle) {
  componentWrapper* w = getWrapper(handle);
  return w ? w->component() : nullptr;
}

InstanceHandle peekNextID() {
  std::lock_guard lock(componentsMu);
  return nextID;
}

void funknown_addRef(void* object) {
  auto* u = static_cast<vst3::FUnknown*>(object);
  if (u && u->vtbl && u->vtbl->addRef) u->vtbl->addRef(u);
}

void funknown_release(void* object) {
  auto* u = static_cast<vst3::FUnknown*>(object);
  if (u && u->vtbl && u->vtbl->release) u->vtbl->release(u);
}

}  // namespace vexa::plugin
