// The DSP binary's one exported symbol. Everything else is hidden.
#include <lv2/core/lv2.h>

#include "framework/lv2/dsp.h"

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(
    uint32_t index) {
  return vexa::lv2::Descriptor(index);
}
