// What an LV2 binary offers: the product's classes under their LV2 URIs, the
// port symbols of their parameters, and the names of the bundle's binaries.
// The DSP binary, the UI binary and the generator of the bundle's .ttl files
// all read the same record, so the data a host reads and the code it loads
// cannot disagree.
//
// Identity: a plug-in's URI, its port symbols and its port indices are what
// hosts store in projects and presets. They never change once released; a
// change of sound or ports that breaks projects takes a new URI.
//
// Threads: the record is registered once, before any entry point is served
// (vexaRegisterLV2Product, under a once-only guard), and is read-only after.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/plugin/info.h"

namespace vexa::lv2 {

// One LV2 plug-in: a registered class under its URI. A class whose processor
// offers an editor gets a UI, under the plug-in's URI followed by "#ui".
struct Plugin {
  std::string URI;
  std::shared_ptr<const plugin::Plugin> Class;

  std::string UIURI() const { return URI + "#ui"; }
};

struct Product {
  std::string Bundle;     // the bundle folder's name ("Name.lv2")
  std::string DSPBinary;  // file names inside the bundle
  std::string UIBinary;
  // The LV2 class of every plug-in (a full URI, such as lv2core's PitchPlugin).
  std::string PluginClass = "http://lv2plug.in/ns/lv2core#Plugin";
  // The project every plug-in belongs to (lv2:project): its URI and name, and
  // its maintainer, which hosts show as the plug-ins' author.
  std::string ProjectURI, ProjectName;
  std::string Vendor, VendorURL;
  // The port symbol of each parameter ID (a C identifier); a parameter without
  // one is "param_<ID>". Parameters are never renamed here: a symbol, once
  // released, is the parameter's for good.
  std::vector<std::pair<uint32_t, std::string>> Symbols;
  std::vector<Plugin> Plugins;

  // The plug-in with this URI, or null.
  const Plugin* Find(std::string_view uri) const;
  // The plug-in whose UI has this URI, or null.
  const Plugin* FindUI(std::string_view uiURI) const;
};

// Keeps the binary's product for the rest of the process (never destroyed).
// Called once, from vexaRegisterLV2Product.
void Register(Product product);

// The binary's product: registers it on the first call (a registration that
// throws is reported on standard error and leaves no product). Null when
// there is none.
const Product* Registered();

}  // namespace vexa::lv2

// Defined by each LV2 binary's registration unit: calls vexa::lv2::Register
// (and, in a UI binary, installs the editor first).
void vexaRegisterLV2Product();
