// The four classes the module offers: one processor design in mono and stereo,
// with the module's own editor, its retained variant, or none (the host's
// generic panel). The table and the product record are fixed values; the order
// of the table is the order of the class factory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/plugin/info.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/edition.h"

namespace zelk {

// One class of the module.
struct edition : vexa::plugin::Plugin {
  std::string id;    // class identifier string; the class ID is derived from it
  std::string name;  // class name shown by the host
  int32_t channels;  // of the input bus and of the output bus
  editorEdition editor;

  edition(std::string id, std::string name, int32_t channels, editorEdition editor);

  vexa::plugin::Info GetInfo() const override;
  // A new processor for `channels`, offering `editor`.
  std::unique_ptr<vexa::plugin::Processor> CreateProcessor() const override;
};

inline constexpr const char* kVendor = "Tevlin Project";
inline constexpr const char* kVendorURL = "https://www.tevlinproject.org";

// The editions in registration order: mono, stereo, retained, host panel.
const std::array<std::shared_ptr<const edition>, 4>& editions();

// The product the module registers at initialisation.
vexa::plugin::Product Product();

}  // namespace zelk
