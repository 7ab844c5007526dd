// The audio side of a host for one instance: buffers for every audio bus (the
// channel counts its bus info gives), the ProcessData that points at them, the
// input and output parameter changes and event lists, and a transport that
// advances block by block. Everything is allocated at construction, so
// Process allocates nothing. The caller sets up processing and switches it on
// (Instance SetupProcessing, SetActive, SetProcessing) before calling Process.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/event_list.h"
#include "host/instance.h"
#include "host/param_changes.h"

namespace vexa::host {

class BlockRunner {
 public:
  // The lists hold `maxQueues` parameter queues of `maxPoints` points and
  // `maxEvents` events each.
  BlockRunner(Instance& instance, int32_t maxBlock, double sampleRate, int32_t maxQueues = 64,
              int32_t maxPoints = 1024, int32_t maxEvents = 1024);

  int32_t maxBlock() const { return maxBlock_; }
  int32_t inputBuses() const { return static_cast<int32_t>(in_.size()); }
  int32_t outputBuses() const { return static_cast<int32_t>(out_.size()); }
  int32_t inputChannels(int32_t bus) const { return in_[static_cast<size_t>(bus)].numChannels; }
  int32_t outputChannels(int32_t bus) const { return out_[static_cast<size_t>(bus)].numChannels; }
  // maxBlock samples each; the first n are the block's.
  std::span<float> input(int32_t bus, int32_t channel);
  std::span<float> output(int32_t bus, int32_t channel);

  ParameterChanges& inputChanges() { return *inChanges_; }
  ParameterChanges& outputChanges() { return *outChanges_; }
  EventList& inputEvents() { return *inEvents_; }
  EventList& outputEvents() { return *outEvents_; }
  // Playing at 120 BPM in 4/4 from sample 0 unless the caller changes it.
  vst3::ProcessContext& transport() { return transport_; }
  // The record of the last (or next) call, for tests that alter it.
  vst3::ProcessData& data() { return data_; }

  // Processes n samples (0 <= n <= maxBlock): clears the output lists, calls
  // process, then clears the input lists and advances the transport when it
  // is playing. Output buffers are not cleared: a plug-in must write them.
  vst3::tresult Process(int32_t n);

 private:
  Instance& instance_;
  int32_t maxBlock_;
  std::vector<std::vector<float>> samples_;    // one per channel, inputs first
  std::vector<std::vector<float*>> pointers_;  // one per bus, inputs first
  std::vector<vst3::AudioBusBuffers> in_, out_;
  Ref<ParameterChanges> inChanges_, outChanges_;
  Ref<EventList> inEvents_, outEvents_;
  vst3::ProcessContext transport_{};
  vst3::ProcessData data_{};
};

}  // namespace vexa::host
