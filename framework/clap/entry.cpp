// The CLAP module's one exported symbol, clap_entry, and the plug-in factory
// behind it. Registration (vexaRegisterProduct) runs once per process, at the
// first init or get_factory; the descriptors are built from the class table
// right after it. Both live until the process ends and are never freed, since
// hosts call in from their own exit handlers: init and deinit only count, and
// a host may call init again after deinit.
//
// Plug-in ids are the class identifier strings ("org.tevlinproject.zelk-
// frequency-shifter.mono", ...): the same strings the VST 3 class IDs are
// derived from. Once released they never change: hosts store them in projects.
//
// Threads: init and deinit on the host's main thread (a mutex keeps the count
// right on any); get_factory and the factory's members on any thread, after
// the once-only registration.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/immortal.h"
#include "framework/clap/abi.h"
#include "framework/clap/features.h"
#include "framework/clap/instance.h"
#include "framework/module/module.h"
#include "framework/plugin/engine.h"
#include "framework/plugin/info.h"
#include "framework/plugin/panic.h"

namespace vexa::clap {

namespace {

std::vector<std::string>& productFeatures() {
  static auto& features = Immortal<std::vector<std::string>>();
  return features;
}

// One class as CLAP describes it; the strings its descriptor points into.
struct clapClass {
  std::shared_ptr<const plugin::Plugin> plugin;
  std::string id, name, vendor, url, version;
  std::vector<std::string> features;
  std::vector<const char*> featurePointers;  // NULL-terminated
  clap_plugin_descriptor_t descriptor{};
};

struct registration {
  bool ok = false;
  std::vector<std::unique_ptr<clapClass>> classes;
};

// The channel count of a class's main output port, or 0.
int32_t mainOutputChannels(const plugin::Plugin& p) {
  auto engine = plugin::Engine::Create(p);
  if (!engine) return 0;
  std::optional<bus::Configuration> buses = (*engine)->Buses();
  if (!buses) return 0;
  for (const bus::Info& b : buses->audioBuses) {
    if (b.Direction == bus::Direction::Output) return b.ChannelCount;
  }
  return 0;
}

void describe(registration& r) {
  auto table = plugin::factoryClasses();
  if (!table) return;
  const plugin::FactoryInfo factory = plugin::globalFactoryInfo();
  for (const plugin::factoryClass& fc : *table) {
    auto c = std::make_unique<clapClass>();
    const plugin::Info info = fc.plugin->GetInfo();
    c->plugin = fc.plugin;
    c->id = info.ID;
    c->name = info.Name;
    c->vendor = info.Vendor.empty() ? factory.Vendor : info.Vendor;
    c->url = factory.URL;
    c->version = info.Version;
    c->features.push_back(info.Category.starts_with("Instrument") ? "instrument" : "audio-effect");
    for (const std::string& f : productFeatures()) c->features.push_back(f);
    const int32_t channels = mainOutputChannels(*fc.plugin);
    if (channels == 1) c->features.push_back("mono");
    if (channels == 2) c->features.push_back("stereo");
    for (const std::string& f : c->features) c->featurePointers.push_back(f.c_str());
    c->featurePointers.push_back(nullptr);
    c->descriptor = {CLAP_VERSION,
                     c->id.c_str(),
                     c->name.c_str(),
                     c->vendor.c_str(),
                     c->url.c_str(),
                     "",
                     "",
                     c->version.c_str(),
                     "",
                     c->featurePointers.data()};
    r.classes.push_back(std::move(c));
  }
}

// Registers the product once; false when that failed (the fault is on
// standard error and the module offers no factory).
const registration& registered() {
  static const registration& r = []() -> const registration& {
    auto& reg = Immortal<registration>();
    reg.ok = plugin::guard("clap_entry.init", false, [&] {
      vexaRegisterProduct();
      describe(reg);
      return true;
    });
    return reg;
  }();
  return r;
}

std::mutex& countMutex() {
  static auto& mu = Immortal<std::mutex>();
  return mu;
}
int initCount = 0;

// ---- The factory ----

uint32_t factoryCount(const clap_plugin_factory_t*) {
  return plugin::guard("clap.factory.get_plugin_count", uint32_t{0}, [] {
    const registration& r = registered();
    return r.ok ? static_cast<uint32_t>(r.classes.size()) : 0u;
  });
}

const clap_plugin_descriptor_t* factoryDescriptor(const clap_plugin_factory_t*, uint32_t index) {
  return plugin::guard("clap.factory.get_plugin_descriptor",
                       static_cast<const clap_plugin_descriptor_t*>(nullptr),
                       [&]() -> const clap_plugin_descriptor_t* {
                         const registration& r = registered();
                         if (!r.ok || index >= r.classes.size()) return nullptr;
                         return &r.classes[index]->descriptor;
                       });
}

const clap_plugin_t* factoryCreate(const clap_plugin_factory_t*, const clap_host_t* host,
                                   const char* pluginID) {
  return plugin::guard(
      "clap.factory.create_plugin", static_cast<const clap_plugin_t*>(nullptr),
      [&]() -> const clap_plugin_t* {
        const registration& r = registered();
        if (!r.ok || !host || !pluginID || !clap_version_is_compatible(host->clap_version)) {
          return nullptr;
        }
        auto it = std::find_if(r.classes.begin(), r.classes.end(),
                               [&](const auto& c) { return c->id == pluginID; });
        if (it == r.classes.end()) return nullptr;
        auto engine = plugin::Engine::Create(*(*it)->plugin);
        if (!engine) {
          std::fprintf(stderr, "vexa: %s\n", engine.error().Text().c_str());
          return nullptr;
        }
        auto* inst = new clapInstance(&(*it)->descriptor, host, std::move(*engine));
        return inst->face();
      });
}

constexpr clap_plugin_factory_t kFactory = {factoryCount, factoryDescriptor, factoryCreate};

// ---- The entry ----

bool entryInit(const char*) {
  std::lock_guard lock(countMutex());
  if (!registered().ok) return false;
  ++initCount;
  return true;
}

void entryDeinit() {
  std::lock_guard lock(countMutex());
  // Nothing to free: what init made stays for the process, ready for the
  // next init. An unmatched deinit is ignored.
  if (initCount > 0) --initCount;
}

const void* entryFactory(const char* id) {
  if (!id || std::string_view(id) != CLAP_PLUGIN_FACTORY_ID) return nullptr;
  if (!registered().ok) return nullptr;
  return &kFactory;
}

}  // namespace

void SetProductFeatures(std::vector<std::string> features) {
  productFeatures() = std::move(features);
}

}  // namespace vexa::clap

extern "C" {

// The module's only exported symbol.
__attribute__((visibility("default"))) extern const vexa::clap::clap_plugin_entry_t clap_entry;
const vexa::clap::clap_plugin_entry_t clap_entry = {
    vexa::clap::CLAP_VERSION,
    vexa::clap::entryInit,
    vexa::clap::entryDeinit,
    vexa::clap::entryFactory,
};

}  // extern "C"
