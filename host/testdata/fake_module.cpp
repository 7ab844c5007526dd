// A minimal module for the loader tests: a factory with two classes it cannot
// instantiate, and counters the test reads through fakeModuleCalls. Variants
// built from this file leave out ModuleExit (FAKE_NO_EXIT) or fail ModuleEntry
// (FAKE_ENTRY_FAILS), or answer IPluginFactory2 queries (FAKE_FACTORY2; its
// extra slot is never called).
#include <atomic>
#include <cstring>

#include "framework/vst3/abi.h"

using namespace vexa::vst3;

namespace {

struct Calls {
  std::atomic<int> entries{0}, exits{0};
  std::atomic<int> factoryRefs{0};
};
Calls calls;

tresult queryInterface(IPluginFactory* self, const char* iid, void** obj) {
  bool factory2 = false;
#ifdef FAKE_FACTORY2
  factory2 = IID_IPluginFactory2.Matches(iid);
#endif
  if (IID_FUnknown.Matches(iid) || IID_IPluginFactory.Matches(iid) || factory2) {
    calls.factoryRefs++;
    *obj = self;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}
uint32_t addRef(IPluginFactory*) {
  return static_cast<uint32_t>(++calls.factoryRefs);
}
uint32_t release(IPluginFactory*) {
  return static_cast<uint32_t>(--calls.factoryRefs);
}
tresult getFactoryInfo(IPluginFactory*, PFactoryInfo* info) {
  std::memset(info, 0, sizeof *info);
  std::strcpy(info->vendor, "Fake Vendor");
  std::strcpy(info->url, "https://fake.example");
  info->flags = kFactoryUnicode;
  return kResultOk;
}
int32_t countClasses(IPluginFactory*) {
  return 2;
}
tresult getClassInfo(IPluginFactory*, int32_t index, PClassInfo* info) {
  if (index < 0 || index > 1) return kResultFalse;
  std::memset(info, 0, sizeof *info);
  for (int i = 0; i < 16; ++i) info->cid[i] = static_cast<char>(index * 16 + i);
  info->cardinality = kManyInstances;
  std::strcpy(info->category, "Audio Module Class");
  std::strcpy(info->name, index == 0 ? "Fake Mono" : "Fake Stereo");
  return kResultOk;
}
tresult createInstance(IPluginFactory*, const char*, const char*, void** obj) {
  *obj = nullptr;
  return kNotImplemented;
}

const IPluginFactoryVtbl factoryVtbl{queryInterface, addRef,       release,       getFactoryInfo,
                                     countClasses,   getClassInfo, createInstance};
IPluginFactory factory{&factoryVtbl};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) IPluginFactory* GetPluginFactory() {
  calls.factoryRefs++;
  return &factory;
}

__attribute__((visibility("default"))) bool ModuleEntry(void*) {
  calls.entries++;
#ifdef FAKE_ENTRY_FAILS
  return false;
#else
  return true;
#endif
}

#ifndef FAKE_NO_EXIT
__attribute__((visibility("default"))) bool ModuleExit() {
  calls.exits++;
  return true;
}
#endif

// entries, exits, factory references.
__attribute__((visibility("default"))) void fakeModuleCalls(int out[3]) {
  out[0] = calls.entries;
  out[1] = calls.exits;
  out[2] = calls.factoryRefs;
}
}
