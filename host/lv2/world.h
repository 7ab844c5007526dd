// The LV2 side of the host harness: bundles loaded through lilv (Debian's LV2
// host library) and what they declare, read the way hosts read it: plug-ins
// with their names, classes and authors, ports with ranges, defaults, units
// and properties, required and optional features, and UIs with their binaries.
// Format-neutral callers (vexa-host) find plug-ins and ports here and drive
// them through lv2::Instance (instance.h) and lv2::UIHost (ui_host.h).
//
// Threads: one thread loads a world and reads it; the URID map may be used
// from any thread (a plug-in may map URIs on its audio thread's behalf at
// instantiation; the map takes a mutex, as hosts' maps do).
#pragma once

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"

namespace vexa::host::lv2 {

struct PortDesc {
  enum class Type : uint8_t { Audio, Control, Other };
  uint32_t index = 0;
  std::string symbol, name;
  Type type = Type::Other;
  bool input = true;
  // As declared (a host falls back to 0 for a missing default, not to the minimum).
  std::optional<float> minimum, maximum, defaultValue;
  std::string unit;  // the units: URI, or the label of a unit of the plug-in's own
  bool logarithmic = false, integer = false, toggled = false, enumeration = false;
  bool connectionOptional = false;
};

struct UIDesc {
  std::string uri;
  std::vector<std::string> classes;  // ui:X11UI, ...
  std::string binary;                // file path
  std::string bundle;                // folder path, with a trailing slash
};

struct PluginDesc {
  std::string uri, name, className, author, authorHomepage;
  std::string binary;  // file path
  std::vector<PortDesc> ports;
  std::vector<std::string> requiredFeatures, optionalFeatures;
  std::vector<UIDesc> uis;

  const PortDesc* Port(std::string_view symbol) const;
  size_t AudioInputs() const;
  size_t AudioOutputs() const;
};

// Host URIDs: one map shared by a world's instances and UIs.
class URIDMap {
 public:
  URIDMap();
  LV2_URID Map(std::string_view uri);
  const char* Unmap(LV2_URID urid);
  LV2_URID_Map* map() { return &map_; }
  LV2_URID_Unmap* unmap() { return &unmap_; }

 private:
  std::mutex mu_;
  std::map<std::string, LV2_URID, std::less<>> ids_;
  std::vector<std::unique_ptr<std::string>> uris_;  // by URID - 1
  LV2_URID_Map map_{};
  LV2_URID_Unmap unmap_{};
};

class World {
 public:
  // A world with one bundle folder loaded, and the LV2 core vocabulary from
  // the system's LV2 folder `systemLV2` (so plug-in classes resolve), when it
  // is there.
  static std::expected<std::shared_ptr<World>, Error> Load(
      std::string_view bundle, std::string_view systemLV2 = "/usr/lib/lv2");
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  std::vector<PluginDesc> Plugins() const;
  // The plug-in with this URI, or else the one with this name.
  std::expected<PluginDesc, Error> Find(std::string_view uriOrName) const;

  LilvWorld* world() const { return world_; }
  const LilvPlugin* plugin(std::string_view uri) const;
  URIDMap& urids() { return urids_; }

 private:
  World() = default;
  LilvWorld* world_ = nullptr;
  URIDMap urids_;
};

// A file path from a file: URI.
std::string PathOfURI(const char* uri);

}  // namespace vexa::host::lv2
