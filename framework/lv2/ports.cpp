/*
 * Turns a processor's declarations into a flat, numbered port list. MakeLayout adds the
 * parameters, then the input channels, then the output channels, and a port's index is its
 * position in that list, so the order of these steps is the numbering hosts see. Symbols come from
 * the product's table or are generated, and are checked at the end for form and uniqueness across
 * all ports.
 */
#include "framework/lv2/ports.h"

#include <algorithm>
#include <set>

#include "framework/base/format.h"
#include "framework/bus/bus.h"

namespace vexa::lv2 {

namespace {

// The first entry for an ID wins; parameter 7 without an entry gets "param_7".
std::string symbolOf(const Product& product, uint32_t id) {
  for (const auto& [pid, symbol] : product.Symbols) {
    if (pid == id) return symbol;
  }
  return Sprintf("param_%d", id);
}

// in / out for one channel; in_l, in_r for two; in_1, in_2, ... beyond. Buses
// after the first carry their number: in2_l.
std::string audioSymbol(bool input, int32_t bus, int32_t channel, int32_t channels) {
  std::string s = input ? "in" : "out";
  // Bus numbers count from 0 here but are written from 1: input bus 1 with three channels gives
  // "in2_1" to "in2_3".
  if (bus > 0) s += std::to_string(bus + 1);
  if (channels == 2) return s + (channel == 0 ? "_l" : "_r");
  if (channels > 2) return s + "_" + std::to_string(channel + 1);
  return s;
}

std::string audioName(const bus::Info& b, int32_t channel) {
  if (b.ChannelCount == 2) return b.Name + (channel == 0 ? " L" : " R");
  if (b.ChannelCount > 2) return b.Name + " " + std::to_string(channel + 1);
  return b.Name;
}

}  // namespace

bool IsSymbol(const std::string& text) {
  if (text.empty()) return false;
  const auto alpha = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  if (!alpha(text[0])) return false;
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

const Port* Layout::ControlFor(uint32_t parameterID) const {
  for (const Port& p : Ports) {
    if (p.PortKind == Port::Kind::Control && p.Parameter && p.Parameter->ID == parameterID)
      return &p;
  }
  return nullptr;
}

std::expected<Layout, Error> MakeLayout(plugin::Processor& processor, const Product& product) {
  Layout layout;
  auto add = [&layout](Port p) {
    p.Index = static_cast<uint32_t>(layout.Ports.size());
    layout.Ports.push_back(std::move(p));
  };
  if (std::shared_ptr<param::Registry> params = processor.GetParameters()) {
    for (const std::shared_ptr<param::Parameter>& p : params->All()) {
      // Skipped before add, so it takes no index and the next parameter follows on directly.
      if (p->Flags & param::kIsProgramChange) continue;
      add({.PortKind = Port::Kind::Control,
           .Input = true,
           .Symbol = symbolOf(product, p->ID),
           .Name = p->Name,
           .Parameter = p});
    }
  }
  if (std::optional<bus::Configuration> buses = processor.GetBuses()) {
    for (const bool input : {true, false}) {
      // Counts the buses of the current direction only, so the first output bus is 0 however many
      // inputs there are. A bus without channels still takes a number.
      int32_t index = 0;
      for (const bus::Info& b : buses->audioBuses) {
        if ((b.Direction == bus::Direction::Input) != input) continue;
        (input ? layout.InputBuses : layout.OutputBuses).push_back(b.ChannelCount);
        for (int32_t c = 0; c < b.ChannelCount; ++c) {
          add({.PortKind = Port::Kind::Audio,
               .Input = input,
               .Symbol = audioSymbol(input, index, c, b.ChannelCount),
               .Name = audioName(b, c),
               .Parameter = nullptr,
               .Bus = index,
               .Channel = c});
        }
        ++index;
      }
    }
  }
  // Controls and audio ports share one set, so a parameter given the symbol "in_l" clashes with a
  // stereo input.
  std::set<std::string> seen;
  for (const Port& p : layout.Ports) {
    if (!IsSymbol(p.Symbol))
      return std::unexpected(Errorf("port symbol %q is not a C identifier", p.Symbol));
    if (!seen.insert(p.Symbol).second)
      return std::unexpected(Errorf("port symbol %q is used twice", p.Symbol));
  }
  return layout;
}

}  // namespace vexa::lv2
