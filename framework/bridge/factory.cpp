// The class factory. Thread: hosts use it from one thread (the UI thread).
#include <cstring>
#include <new>

#include "framework/bridge/bridge.h"
#include "framework/plugin/core.h"

namespace vexa::bridge {

// Null when no factory is alive. The first request stores the object here, later requests share
// it, and the last release clears it, so a host that drops the factory and asks again gets a new
// one.
std::atomic<factoryObject*> globalFactory{nullptr};

namespace {

using namespace vst3;

// Works because the vtable pointer is the object's first member, so the interface and the object
// share one address.
factoryObject* self(IPluginFactory* f) { return reinterpret_cast<factoryObject*>(f); }

tresult queryInterface(IPluginFactory* f, const char* iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (IID_FUnknown.Matches(iid) || IID_IPluginFactory.Matches(iid)) {
    self(f)->refCount.fetch_add(1);
    *obj = f;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

uint32_t addRef(IPluginFactory* f) { return self(f)->refCount.fetch_add(1) + 1; }

uint32_t release(IPluginFactory* f) {
  factoryObject* o = self(f);
  uint32_t n = o->refCount.fetch_sub(1) - 1;
  if (n == 0) {
    factoryObject* expected = o;
    // Clears the global before the memory goes, and only if it still points at this object, so a
    // later request cannot be handed the deleted factory.
    globalFactory.compare_exchange_strong(expected, nullptr);
    delete o;
  }
  return n;
}

tresult getFactoryInfo(IPluginFactory*, PFactoryInfo* info) {
  // A null record is the host's fault; answering with an error is the safe choice.
  if (!info) return kInvalidArgument;
  plugin::coreGetFactoryInfo(info->vendor, info->url, info->email, &info->flags);
  return kResultOk;
}

int32_t countClasses(IPluginFactory*) { return plugin::coreCountClasses(); }

tresult getClassInfo(IPluginFactory*, int32_t index, PClassInfo* info) {
  if (!info) return kInvalidArgument;
  // Zeroed first, so bytes the core leaves unwritten reach the host as zeros.
  std::memset(info, 0, sizeof *info);
  return plugin::coreGetClassInfo(index, info->cid, &info->cardinality, info->category,
                                  info->name);
}

tresult createInstance(IPluginFactory*, const char* cid, const char* iid, void** obj) {
  if (!obj) return kInvalidArgument;
  *obj = nullptr;
  if (!cid || !iid) return kInvalidArgument;
  auto* p = static_cast<IComponent*>(plugin::coreCreateInstance(cid));
  if (!p) return kNoInterface;
  // On success the query adds the caller's reference before the creation reference is dropped, so
  // the count runs 1, 2, 1 and the instance lives on.
  tresult r = p->vtbl->queryInterface(p, iid, obj);
  p->vtbl->release(p);  // drops the creation reference: a failed query destroys the instance
  if (r == kResultOk) return kResultOk;
  *obj = nullptr;
  return kNoInterface;
}

constexpr IPluginFactoryVtbl factoryVtbl = {
    queryInterface, addRef, release, getFactoryInfo, countClasses, getClassInfo, createInstance,
};

}  // namespace

IPluginFactory* vexaGetPluginFactory() {
  factoryObject* f = globalFactory.load();
  if (f) {
    f->refCount.fetch_add(1);
    return reinterpret_cast<IPluginFactory*>(f);
  }
  // The count starts at 1, which is the caller's own reference.
  f = new (std::nothrow) factoryObject{&factoryVtbl, {1}};
  if (!f) return nullptr;
  globalFactory.store(f);
  return reinterpret_cast<IPluginFactory*>(f);
}

}  // namespace vexa::bridge
