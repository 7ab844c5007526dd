// Registers the four editions of the frequency shifter as the
// ZelkFrequencyShifter module.
#include "framework/module/module.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editions.h"

void vexaRegisterProduct() {
  zelk::Product().MustRegister();
}
