// One LV2 plug-in instance driven as the hosts that matter drive it:
//  - jalv: options min = max = nominal = the period, power-of-2 and fixed
//    block lengths offered, ui:updateRate; control ports connected once
//    before activate, audio ports reconnected to the period's buffers before
//    every run.
//  - Ardour: options min 1, max 8192 and a nominal length; every audio port
//    reconnected before every run (split cycles pass offset pointers), often
//    an input and an output on one buffer; activate and deactivate possibly
//    from its real-time thread (the caller chooses the thread).
// Both offer urid:map and unmap, log, options, bounded block lengths and
// state:loadDefaultState. Control values are the host's own floats, one per
// control port, starting at the declared default (0 without one).
//
// Threads: Make, Activate, Deactivate and the state calls are the
// instantiation class; Process, Set and Connect the audio class, which
// allocates nothing once made. The caller keeps the two apart, as LV2 asks.
#pragma once

#include <lilv/lilv.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>

#include <cstdarg>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"
#include "host/lv2/world.h"

namespace vexa::host::lv2 {

enum class HostProfile : uint8_t { Jalv, Ardour };

struct InstanceOptions {
  HostProfile profile = HostProfile::Jalv;
  double sampleRate = 48000;
  int32_t blockLength = 512;  // the period (jalv) or nominal length (Ardour)
  // Features can be withheld to meet a host that lacks them.
  bool offerURIDMap = true, offerLog = true, offerOptions = true;
};

// The host's log: every line a plug-in writes through log:log.
class HostLog {
 public:
  explicit HostLog(URIDMap& urids);
  LV2_Feature* feature() { return &feature_; }
  std::vector<std::string> Lines() const;

 private:
  static int vprintf(void* handle, uint32_t type, const char* fmt, va_list ap);
  static int printf(void* handle, uint32_t type, const char* fmt, ...);
  URIDMap& urids_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  LV2_Log_Log log_{};
  LV2_Feature feature_{};
};

class Instance {
 public:
  static std::expected<std::unique_ptr<Instance>, Error> Make(std::shared_ptr<World> world,
                                                              std::string_view uri,
                                                              InstanceOptions options = {});
  // Deactivates when active, then cleans up.
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  const PluginDesc& desc() const { return desc_; }
  const HostLog& log() const { return *log_; }
  LilvInstance* lilv() const { return instance_; }

  void Activate();
  void Deactivate();
  bool active() const { return active_; }

  // The host's value of a control port, by symbol; unknown: an error.
  Status Set(std::string_view symbol, float plain);
  std::expected<float, Error> Get(std::string_view symbol) const;
  // The host's value cell of a control port, by index (null for other ports).
  float* Control(uint32_t index);

  // Connects audio input i to in[i] and output i to out[i] (in port order),
  // then runs n frames. Counts must match the plug-in's audio ports; a null
  // pointer leaves that port unconnected. Inputs and outputs may share buffers.
  Status Process(std::span<float* const> in, std::span<float* const> out, uint32_t n);
  // The raw calls, for hosts that misbehave.
  void Connect(uint32_t port, void* data);
  void Run(uint32_t n);

  // The instance's state as lilv saves it (the control port values, as hosts
  // keep them in projects), and its restoration into this instance.
  std::expected<std::string, Error> SaveState();
  Status RestoreState(const std::string& turtle);

 private:
  Instance() = default;
  static const void* portValue(const char* symbol, void* self, uint32_t* size, uint32_t* type);
  static void setPortValue(const char* symbol, void* self, const void* value, uint32_t size,
                           uint32_t type);

  std::shared_ptr<World> world_;
  const LilvPlugin* plugin_ = nullptr;
  PluginDesc desc_;
  InstanceOptions options_;
  std::unique_ptr<HostLog> log_;
  std::vector<float> controls_;               // by port index
  std::vector<uint32_t> audioIn_, audioOut_;  // port indices
  // Options and features, kept for the instance's life.
  int32_t minBlock_ = 0, maxBlock_ = 0, nominalBlock_ = 0, sequenceSize_ = 8192;
  float sampleRate_ = 0, updateRate_ = 60;
  std::vector<LV2_Options_Option> optionList_;
  std::vector<LV2_Feature> featureStore_;
  std::vector<const LV2_Feature*> features_;
  LilvInstance* instance_ = nullptr;
  bool active_ = false;
};

}  // namespace vexa::host::lv2
