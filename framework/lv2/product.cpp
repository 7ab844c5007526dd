/*
 * Holds the binary's single product record behind an atomic pointer, filled during the first call
 * to Registered, and finds plug-ins in it by URI.
 */
#include "framework/lv2/product.h"

#include <atomic>
#include <mutex>

#include "framework/base/immortal.h"
#include "framework/plugin/panic.h"

namespace vexa::lv2 {

namespace {
std::atomic<const Product*> registered{nullptr};
std::once_flag registerOnce;
}  // namespace

const Plugin* Product::Find(std::string_view uri) const {
  for (const Plugin& p : Plugins) {
    if (p.URI == uri) return &p;
  }
  return nullptr;
}

const Plugin* Product::FindUI(std::string_view uiURI) const {
  for (const Plugin& p : Plugins) {
    if (p.UIURI() == uiURI) return &p;
  }
  return nullptr;
}

void Register(Product product) {
  if (registered.load() != nullptr) return;
  registered.store(&Immortal<const Product>(std::move(product)));
}

const Product* Registered() {
  std::call_once(registerOnce, [] {
    // guardVoid catches a throw inside the once-only call, so a failed registration counts as done
    // and is not tried again.
    plugin::guardVoid("vexaRegisterLV2Product", [] { vexaRegisterLV2Product(); });
  });
  return registered.load();
}

}  // namespace vexa::lv2
