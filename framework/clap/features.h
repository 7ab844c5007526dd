// What a CLAP module's registration unit adds to its classes' descriptions.
//
// Threads: called once, from vexaRegisterProduct, before any entry point is
// served; read-only afterwards.
#pragma once

#include <string>
#include <vector>

namespace vexa::clap {

// Feature keywords every class of the product lists after the ones the front
// end derives: "audio-effect" (or "instrument" for an "Instrument" category),
// then the kind keywords given here, then "mono" or "stereo" from the channel
// count of the main output port.
void SetProductFeatures(std::vector<std::string> features);

}  // namespace vexa::clap
