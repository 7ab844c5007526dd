// Registers the editions for the UI binary, with the X11 editor installed.
#include "framework/lv2/product.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/lv2/product.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/processor.h"

void vexaRegisterLV2Product() {
  zelk::InstallEditor(zelk::NewEditor);
  vexa::lv2::Register(zelk::LV2Product());
}
