// What the CLAP plug-in's tests share: the editions as both formats name
// them, and the built CLAP file and VST 3 bundle opened as hosts open them.
// One thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/clap/host.h"
#include "host/instance.h"
#include "host/module.h"

namespace zelk::testing {

namespace clap = vexa::host::clap;

enum Edition { kMono = 0, kStereo = 1, kRetained = 2, kHostPanel = 3 };

// CLAP plug-in ids: the class identifier strings.
inline const char* const kClapIDs[] = {"org.tevlinproject.zelk-frequency-shifter.mono",
                                       "org.tevlinproject.zelk-frequency-shifter.stereo",
                                       "org.tevlinproject.zelk-frequency-shifter.retained",
                                       "org.tevlinproject.zelk-frequency-shifter.host-panel"};
inline const char* const kNames[] = {"Zelk Frequency Shifter Mono", "Zelk Frequency Shifter Stereo",
                                     "Zelk Frequency Shifter (Retained Editor)",
                                     "Zelk Frequency Shifter (Host Panel)"};

// A CLAP plug-in of an edition, created and initialized (or a failure recorded
// and null).
inline std::unique_ptr<clap::Plugin> OpenClap(int edition, const clap::HostOptions& options = {},
                                              bool init = true) {
  auto m = clap::Module::Load(ZELK_CLAP);
  if (!m) {
    ADD_FAILURE() << m.error().Text();
    return nullptr;
  }
  auto p = (*m)->Create(kClapIDs[edition], options, init);
  if (!p) {
    ADD_FAILURE() << p.error().Text();
    return nullptr;
  }
  return std::move(*p);
}

#ifdef ZELK_BUNDLE
// A VST 3 instance of an edition, initialized.
inline std::unique_ptr<vexa::host::Instance> OpenVst3(int edition) {
  auto m = vexa::host::Module::Load(ZELK_BUNDLE);
  if (!m) {
    ADD_FAILURE() << m.error().Text();
    return nullptr;
  }
  auto cls = (*m)->FindClass(kNames[edition]);
  if (!cls) {
    ADD_FAILURE() << cls.error().Text();
    return nullptr;
  }
  auto made = (*m)->CreateInstance(*cls);
  if (!made || !(*made)->Initialize()) {
    ADD_FAILURE() << "creating a VST 3 instance of " << kNames[edition];
    return nullptr;
  }
  return std::move(*made);
}
#endif

}  // namespace zelk::testing
