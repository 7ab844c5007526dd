// The frequency shifter as LV2 plug-ins: the four editions under their URIs,
// the port symbols of the four parameters, and the bundle's file names.
//
// These URIs and symbols are what hosts store in projects: they never change.
//   https://www.tevlinproject.org/lv2/zelk-frequency-shifter/mono
//   https://www.tevlinproject.org/lv2/zelk-frequency-shifter/stereo
//   https://www.tevlinproject.org/lv2/zelk-frequency-shifter/retained
//   https://www.tevlinproject.org/lv2/zelk-frequency-shifter/host-panel
// and the UIs at the same URIs followed by "#ui". Parameter 0 is "frequency",
// 1 "mix", 2 "coefficients", 3 "transition_bandwidth".
#pragma once

#include "framework/lv2/product.h"

namespace zelk {

inline constexpr const char* kLV2URIPrefix =
    "https://www.tevlinproject.org/lv2/zelk-frequency-shifter/";

vexa::lv2::Product LV2Product();

}  // namespace zelk
