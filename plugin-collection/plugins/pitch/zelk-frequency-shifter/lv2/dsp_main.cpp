// Registers the four editions as the DSP binary's LV2 plug-ins. No editor is
// linked: a host can load the DSP without X11.
#include "framework/lv2/product.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/lv2/product.h"

void vexaRegisterLV2Product() {
  vexa::lv2::Register(zelk::LV2Product());
}
