// What a processor's ProcessAudio receives: the channels of the current block or
// chunk, the sample rate, the block length, transport, the block's parameter
// changes and note events, and scratch memory.
//
// Real-time: a Context is built by NewContext on the UI thread, with every store
// sized there; afterwards it is used on the audio thread only, and none of the
// operations below allocates or waits while the data stay within those sizes.
// Parameter lookups go through a table of the registry's parameters taken at
// construction (no registry lock), so a parameter registered later is seen from
// the next context on; the note queues take only their own, uncontended, locks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "framework/bus/bus.h"
#include "framework/midi/event.h"
#include "framework/param/registry.h"

namespace vexa::process {

// A channel: a view into the host's buffer for the current block or chunk.
using Channel = std::span<float>;

struct ParameterChange {
  uint32_t ParamID = 0;
  double Value = 0;          // normalized
  int64_t SampleOffset = 0;  // as the host gave it, relative to the block
};

struct TransportInfo {
  bool IsPlaying = false;
  bool IsRecording = false;
  bool IsCycling = false;
  double Tempo = 0;
  int32_t TimeSigNumerator = 0;
  int32_t TimeSigDenominator = 0;
  double ProjectTimeMusic = 0;
  double BarPositionMusic = 0;
  double CycleStartMusic = 0;
  double CycleEndMusic = 0;
  int64_t ProjectTimeSamples = 0;
  int64_t ContinuousTimeSamples = 0;
  int32_t SamplesToNextClock = 0;
  bool HasTempo = false;
  bool HasTimeSignature = false;
  bool HasMusicalTime = false;
  bool HasBarPosition = false;
  bool HasCycle = false;
  bool HasContinuousTime = false;

  // 60 / Tempo x sampleRate with a valid positive tempo, else 0.
  double GetSamplesPerBeat(double sampleRate) const;
};

struct BusBuffers {
  std::vector<Channel> Channels;  // one per channel of the bus, when it is mapped
  bus::Info BusInfo;              // snapshot taken at setup; the activation flag stays live
};

class Context;

struct MultiBusContext {
  Context* context = nullptr;
  std::vector<BusBuffers> InputBuses;   // one per audio input bus, configuration order
  std::vector<BusBuffers> OutputBuses;  // one per audio output bus
  bus::Configuration BusConfig;
};

class Context {
 public:
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  std::vector<Channel> Input;   // all mapped input buses, flattened in bus order
  std::vector<Channel> Output;  // likewise for outputs
  double SampleRate = 0;
  std::unique_ptr<MultiBusContext> Buses;  // present with a bus configuration
  TransportInfo Transport;

  // The block (or chunk) length; without one set, the first input channel's
  // length if non-empty, else the first output channel's, else 0.
  int64_t NumSamples() const;
  void SetNumSamples(int64_t n);

  // ---- Parameter changes of the block ----

  // Stores a change; a full store overwrites the newest entry of the same
  // parameter (coalesced) or loses the change (dropped).
  void AddParameterChange(uint32_t id, double value, int64_t offset);
  // Stable sort of the stored changes by offset.
  void SortParameterChanges();
  // Sets the parameter's normalized value; returns it, or null for an unknown ID.
  param::Parameter* ApplyParameterChange(const ParameterChange& change);
  void ResetParameterChanges();
  std::span<const ParameterChange> ParameterChanges() const {
    return {paramChanges_.data(), static_cast<size_t>(changeCount_)};
  }
  int64_t ChangeCount() const { return changeCount_; }
  int64_t CoalescedCount() const { return coalescedCount_; }
  int64_t DroppedCount() const { return droppedCount_; }
  size_t ChangeCapacity() const { return paramChanges_.size(); }

  // ---- Parameters ----

  // The processor's parameter, or null; no lock is taken.
  param::Parameter* Parameter(uint32_t id) const;
  // The current normalized value, or fallback for an unknown ID.
  double ParameterValue(uint32_t id, double fallback = 0) const;
  const std::shared_ptr<param::Registry>& Parameters() const { return params_; }

  // ---- Note events ----

  void ClearAllEvents() { eventBuffer_.ClearAll(); }
  void ClearInputEvents() { eventBuffer_.inputQueue.Clear(); }
  void ClearOutputEvents() { eventBuffer_.outputQueue.Clear(); }
  void AddInputEvent(const midi::Event& e) { eventBuffer_.inputQueue.Add(e); }
  std::vector<midi::Event>& AppendOutputEvents(std::vector<midi::Event>& dst) const {
    return eventBuffer_.outputQueue.AppendAllEvents(dst);
  }
  void ReserveOutputEvents(size_t count) { eventBuffer_.ReserveOutputEvents(count); }
  // The note events of the current chunk, offsets relative to it, sorted; the
  // array is reused by the next call.
  const std::vector<midi::Event>& InputEvents();
  // Queues a note for the host; offset relative to the current chunk.
  void AddOutputEvent(const midi::Event& e) { eventBuffer_.outputQueue.Add(e); }
  midi::EventBuffer& Events() { return eventBuffer_; }

  // ---- Channels and scratch ----

  size_t NumInputChannels() const { return Input.size(); }
  size_t NumOutputChannels() const { return Output.size(); }
  // Copies input channel i to output channel i and silences outputs without input.
  void PassThrough();
  void ClearOutput();
  // Maximum-block-size scratch for the plug-in.
  std::span<float> WorkBuffer() { return workBuffer_; }
  std::span<float> TempBuffer() { return tempBuffer_; }
  std::vector<float>& SampleIn() { return sampleIn_; }
  std::vector<float>& SampleOut() { return sampleOut_; }
  std::vector<midi::Event>& DispatchScratch() { return dispatchScratch_; }

 private:
  friend std::unique_ptr<Context> NewContext(int32_t maxBlockSize,
                                             std::shared_ptr<param::Registry> registry);
  Context() = default;

  int64_t numSamples_ = 0;
  bool hasNumSamples_ = false;
  std::vector<float> workBuffer_, tempBuffer_;
  std::vector<float> sampleIn_, sampleOut_;
  std::shared_ptr<param::Registry> params_;
  std::vector<std::pair<uint32_t, param::Parameter*>> lookup_;  // sorted by ID
  std::vector<ParameterChange> paramChanges_;  // its length is the store's capacity
  std::vector<ParameterChange> sortScratch_;   // same length, for the merge
  int64_t changeCount_ = 0;
  int64_t coalescedCount_ = 0;
  int64_t droppedCount_ = 0;
  midi::EventBuffer eventBuffer_;
  std::vector<midi::Event> eventScratch_, dispatchScratch_;
};

// Change store capacity for a maximum block size: clamped to 128..16384.
size_t ChangeStoreCapacity(int32_t maxBlockSize);

// A context for blocks of up to maxBlockSize samples, without bus views.
std::unique_ptr<Context> NewContext(int32_t maxBlockSize,
                                    std::shared_ptr<param::Registry> registry);

}  // namespace vexa::process
