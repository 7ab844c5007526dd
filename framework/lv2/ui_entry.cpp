// The UI binary's one exported symbol. Everything else is hidden.
#include <lv2/ui/ui.h>

#include "framework/lv2/ui.h"

extern "C" __attribute__((visibility("default"))) const LV2UI_Descriptor* lv2ui_descriptor(
    uint32_t index) {
  return vexa::lv2::UIDescriptor(index);
}
