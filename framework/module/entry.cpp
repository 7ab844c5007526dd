// The three exported entry points. Everything else in the module is hidden.
#include <atomic>
#include <mutex>

#include "framework/bridge/bridge.h"
#include "framework/module/module.h"
#include "framework/plugin/panic.h"

namespace vexa::module {

namespace {
std::once_flag initOnce;
bool initOk = false;
std::atomic<int> moduleInitialized{0};
}  // namespace

bool ensureInitialized() {
  std::call_once(initOnce, [] {
    // A registration failure must not take the host down: the module simply
    // offers no factory, and the reason goes to standard error.
    initOk = plugin::guard("moduleInitialization", false, [] {
      vexaRegisterProduct();
      return true;
    });
  });
  return initOk;
}

bool vexaModuleEntry() {
  moduleInitialized.store(1);
  return ensureInitialized();
}

bool vexaModuleExit() {
  moduleInitialized.store(0);
  return true;
}

}  // namespace vexa::module

extern "C" {

__attribute__((visibility("default"))) bool ModuleEntry(void*) {
  return vexa::module::vexaModuleEntry();
}

__attribute__((visibility("default"))) bool ModuleExit() { return vexa::module::vexaModuleExit(); }

__attribute__((visibility("default"))) vexa::vst3::IPluginFactory* GetPluginFactory() {
  if (!vexa::module::ensureInitialized()) return nullptr;
  return vexa::bridge::vexaGetPluginFactory();
}

}  // extern "C"
