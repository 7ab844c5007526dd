// Registers the four editions of the frequency shifter, with their X11 editor,
// as the CLAP plug-in ZelkFrequencyShifter.clap. The plug-in ids are the
// editions' class identifier strings and never change (hosts store them in
// projects):
//   org.tevlinproject.zelk-frequency-shifter.mono
//   org.tevlinproject.zelk-frequency-shifter.stereo
//   org.tevlinproject.zelk-frequency-shifter.retained
//   org.tevlinproject.zelk-frequency-shifter.host-panel
// Parameter ids are the VST 3 parameter ids and never change either:
// 0 Frequency, 1 Mix, 2 Coefficients, 3 Transition Bandwidth.
#include "framework/clap/features.h"
#include "framework/module/module.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editions.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/processor.h"

void vexaRegisterProduct() {
  zelk::InstallEditor(zelk::NewEditor);
  vexa::clap::SetProductFeatures({"frequency-shifter"});
  zelk::Product().MustRegister();
}
