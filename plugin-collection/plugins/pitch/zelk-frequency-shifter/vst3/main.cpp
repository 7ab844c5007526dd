// Registers the four editions of the frequency shifter, with their X11 editor,
// as the ZelkFrequencyShifter module.
#include "framework/module/module.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editions.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/processor.h"

void vexaRegisterProduct() {
  zelk::InstallEditor(zelk::NewEditor);
  zelk::Product().MustRegister();
}
