// Registers the framework's test plug-ins as the VexaTestPlugins module.
#include "framework/module/module.h"
#include "framework/plugin/info.h"
#include "framework/testplugins/plugins.h"

void vexaRegisterProduct() {
  vexa::plugin::Product{
      "Vexa Test Plugins",
      {"Vexa Test", "https://vexa.tevlinproject.org/test", "vexa@tevlinproject.org"},
      vexa::testplugins::AllPlugins(),
  }
      .MustRegister();
}
