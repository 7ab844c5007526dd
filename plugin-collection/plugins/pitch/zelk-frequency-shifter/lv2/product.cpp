/*
 * Fills in the product description that the UI binary registers: fixed names and port symbols
 * first, then one plug-in entry per edition, its URI joined from the shared prefix and the tail of
 * the edition's id.
 */
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/lv2/product.h"

#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editions.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/processor.h"

namespace zelk {

vexa::lv2::Product LV2Product() {
  vexa::lv2::Product product{
      .Bundle = "ZelkFrequencyShifter.lv2",
      .DSPBinary = "ZelkFrequencyShifter.so",
      .UIBinary = "ZelkFrequencyShifterUI.so",
      .PluginClass = "http://lv2plug.in/ns/lv2core#PitchPlugin",
      .ProjectURI = kLV2URIPrefix,
      .ProjectName = "Zelk Frequency Shifter",
      .Vendor = kVendor,
      .VendorURL = kVendorURL,
      .Symbols = {{kFrequency, "frequency"},
                  {kMix, "mix"},
                  {kCoefficients, "coefficients"},
                  {kTransitionBandwidth, "transition_bandwidth"}},
      .Plugins = {},
  };
  // Each edition's URI ends in its class identifier's last part: mono, stereo,
  // retained, host-panel.
  for (const auto& e : editions()) {
    // An id ending in ".stereo" gives "stereo"; with no dot, npos + 1 wraps to 0 and the whole id
    // becomes the suffix.
    const std::string suffix = e->id.substr(e->id.rfind('.') + 1);
    product.Plugins.push_back({kLV2URIPrefix + suffix, e});
  }
  return product;
}

}  // namespace zelk
