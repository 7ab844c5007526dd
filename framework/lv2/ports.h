// The ports of an LV2 plug-in, derived from its processor: one control input
// per parameter (in the registry's order, in the parameters' plain units),
// then one audio port per channel of every audio input bus, then of every
// audio output bus. The program-change parameter of factory programs has no
// port: its one program changes nothing, and LV2 hosts keep presets of their
// own. The layout is what the .ttl files declare and what the DSP and UI
// binaries index; it depends only on the processor's declarations.
//
// Threads: built at instantiation (allocates); read-only after, and then safe
// on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "framework/base/error.h"
#include "framework/lv2/product.h"
#include "framework/param/parameter.h"
#include "framework/plugin/processor.h"

namespace vexa::lv2 {

struct Port {
  enum class Kind : uint8_t { Control, Audio };
  uint32_t Index = 0;
  Kind PortKind = Kind::Control;
  bool Input = true;
  std::string Symbol;
  std::string Name;
  // Control ports: the parameter (its ranges, laws, unit and default).
  std::shared_ptr<param::Parameter> Parameter;
  // Audio ports: the bus (among the audio buses of that direction) and channel.
  int32_t Bus = 0, Channel = 0;
};

struct Layout {
  std::vector<Port> Ports;  // by index
  // Audio channel counts of the input and output buses, in bus order.
  std::vector<int32_t> InputBuses, OutputBuses;

  // The control port of a parameter ID, or null.
  const Port* ControlFor(uint32_t parameterID) const;
};

// The layout of a processor under the product's symbols. Fails when two ports
// would share a symbol or a symbol is not a C identifier.
std::expected<Layout, Error> MakeLayout(plugin::Processor& processor, const Product& product);

// Whether a text is a port symbol: [A-Za-z_][A-Za-z0-9_]*.
bool IsSymbol(const std::string& text);

}  // namespace vexa::lv2
