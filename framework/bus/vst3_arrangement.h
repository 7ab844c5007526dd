// The VST 3 speaker arrangement of an audio bus (the VST 3 front end's view;
// the bus model itself knows no plug-in format).
#pragma once

#include <cstdint>

#include "framework/vst3/abi.h"

namespace vexa::bus {

// The speaker arrangement reported for an audio bus of `channels` channels; 0
// outside 0..63.
vst3::SpeakerArrangement SpeakerArrangement(int32_t channels);

}  // namespace vexa::bus
