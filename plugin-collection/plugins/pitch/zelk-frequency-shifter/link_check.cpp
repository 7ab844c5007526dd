// A shared object built from the processor, the editions and the engine alone,
// as the LV2 DSP binary will be: it must link without the editor and need
// neither libxcb, FreeType, zlib nor the caption data (checked by a test).
#include "framework/plugin/engine.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editions.h"

extern "C" __attribute__((visibility("default"))) int zelkLinkCheck() {
  auto engine = vexa::plugin::Engine::Create(*zelk::editions()[0]);
  return engine && vexa::plugin::HasEditor((*engine)->processor()) ? 1 : 0;
}
