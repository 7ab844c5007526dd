// The LV2 DSP front end: one instance of a registered class behind an
// LV2_Descriptor, on the same Engine the VST 3 front end uses. Control input
// ports carry plain values; each run applies the ones that changed since the
// last run as parameter changes at the block's start, the way host automation
// reaches a VST 3 instance: normalized by the parameter's own law, a NaN or
// infinity ignored (the last value stays), anything out of range clamped.
//
// Threads (the LV2 threading classes): instantiate, activate, deactivate and
// cleanup never run at once with any other call on the instance; connect_port
// and run run on the audio thread. run, connect_port, activate and deactivate
// allocate nothing and never wait (Ardour calls activate and deactivate on its
// real-time thread): activation takes the engine's lifecycle lock, which no
// other thread can hold then. instantiate allocates; every entry catches
// faults at its boundary.
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/lv2/ports.h"
#include "framework/lv2/product.h"
#include "framework/plugin/engine.h"

namespace vexa::lv2 {

// The block size an instance assumes when the host names no bufsz:maxBlockLength.
inline constexpr int32_t kDefaultMaxBlock = 8192;

class dspInstance {
 public:
  // A new instance at the host's sample rate, or null with a log line (through
  // the host's log when offered) when it cannot be made.
  static dspInstance* Create(const Plugin& plugin, double sampleRate,
                             const LV2_Feature* const* features);

  void Connect(uint32_t port, void* data);
  void Activate();
  void Deactivate();
  void Run(uint32_t frames);

  plugin::Engine& engine() { return *engine_; }
  const Layout& layout() const { return layout_; }

 private:
  dspInstance() = default;

  struct control {
    uint32_t id = 0;
    const float* port = nullptr;
    uint32_t applied = 0;  // bit pattern of the last value applied
    bool hasApplied = false;
  };
  // Where a port index points: a control or an audio channel slot.
  struct slot {
    bool control = false;
    uint32_t index = 0;
  };

  std::unique_ptr<plugin::Engine> engine_;
  Layout layout_;
  std::vector<slot> slots_;        // by port index
  std::vector<control> controls_;  // control ports in port order
  std::vector<float*> channels_;   // audio ports: inputs, then outputs, in port order
  size_t firstOutput_ = 0;         // index in channels_ of the first output channel
};

// The descriptors of the registered product's plug-ins, in product order; built
// once, never destroyed.
const LV2_Descriptor* Descriptor(uint32_t index);

}  // namespace vexa::lv2
