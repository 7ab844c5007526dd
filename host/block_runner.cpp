/*
 * Drives a plug-in instance block by block with buffers it owns. The constructor sizes the audio
 * storage from the instance's bus layout and points data_ at the buffers, queues and transport.
 * Callers fill the inputs, call Process, then read the outputs, which last until the next accepted
 * call. The transport moves on after each block while playing.
 */
#include "host/block_runner.h"

namespace vexa::host {

BlockRunner::BlockRunner(Instance& instance, int32_t maxBlock, double sampleRate, int32_t maxQueues,
                         int32_t maxPoints, int32_t maxEvents)
    : instance_(instance), maxBlock_(maxBlock > 0 ? maxBlock : 0) {
  auto ins = instance.Buses(vst3::kAudio, vst3::kInput);
  auto outs = instance.Buses(vst3::kAudio, vst3::kOutput);
  size_t channels = 0;
  for (const auto& b : ins)
    channels += static_cast<size_t>(b.channelCount > 0 ? b.channelCount : 0);
  for (const auto& b : outs)
    channels += static_cast<size_t>(b.channelCount > 0 ? b.channelCount : 0);
  // Storage gets its full size before wiring, because the bus tables keep raw pointers into these
  // vectors.
  samples_.assign(channels, std::vector<float>(static_cast<size_t>(maxBlock_), 0.0f));
  pointers_.resize(ins.size() + outs.size());

  size_t next = 0, bus = 0;
  auto wire = [&](const std::vector<BusDesc>& buses, std::vector<vst3::AudioBusBuffers>& dst) {
    for (const auto& b : buses) {
      auto& ptrs = pointers_[bus++];
      for (int32_t c = 0; c < b.channelCount; ++c) ptrs.push_back(samples_[next++].data());
      vst3::AudioBusBuffers abb{};
      abb.numChannels = static_cast<int32_t>(ptrs.size());
      // Taken only after every channel is pushed, since growing ptrs could move its array.
      abb.channelBuffers32 = ptrs.data();
      dst.push_back(abb);
    }
  };
  wire(ins, in_);
  // Inputs go first and outputs carry on from the same bus and channel counters, so no two
  // channels share storage.
  wire(outs, out_);

  inChanges_ = ParameterChanges::Create(maxQueues, maxPoints);
  outChanges_ = ParameterChanges::Create(maxQueues, maxPoints);
  inEvents_ = EventList::Create(maxEvents);
  outEvents_ = EventList::Create(maxEvents);

  transport_.state = vst3::kPlaying | vst3::kTempoValid | vst3::kTimeSigValid |
                     vst3::kProjectTimeMusicValid | vst3::kContTimeValid;
  transport_.sampleRate = sampleRate;
  transport_.tempo = 120;
  transport_.timeSigNumerator = 4;
  transport_.timeSigDenominator = 4;

  data_.processMode = vst3::kRealtime;
  data_.symbolicSampleSize = vst3::kSample32;
  data_.numInputs = static_cast<int32_t>(in_.size());
  data_.numOutputs = static_cast<int32_t>(out_.size());
  // These pointers stay valid only while in_ and out_ are not resized.
  data_.inputs = in_.empty() ? nullptr : in_.data();
  data_.outputs = out_.empty() ? nullptr : out_.data();
  data_.inputParameterChanges = inChanges_->ichanges();
  data_.outputParameterChanges = outChanges_->ichanges();
  data_.inputEvents = inEvents_->ievents();
  data_.outputEvents = outEvents_->ievents();
  data_.processContext = &transport_;
}

// The bus and channel must exist in the wired layout; the span covers maxBlock_ samples even if
// the next block is shorter.
std::span<float> BlockRunner::input(int32_t bus, int32_t channel) {
  return {in_[static_cast<size_t>(bus)].channelBuffers32[channel], static_cast<size_t>(maxBlock_)};
}

std::span<float> BlockRunner::output(int32_t bus, int32_t channel) {
  return {out_[static_cast<size_t>(bus)].channelBuffers32[channel], static_cast<size_t>(maxBlock_)};
}

vst3::tresult BlockRunner::Process(int32_t n) {
  // A refused size returns before anything is cleared, so queued input stays for the next call.
  if (n < 0 || n > maxBlock_) return vst3::kInvalidArgument;
  outChanges_->Clear();
  outEvents_->Clear();
  data_.numSamples = n;
  vst3::tresult r = instance_.Process(data_);
  // Input changes and events serve one block only, and are dropped even when the instance reports
  // an error.
  inChanges_->Clear();
  inEvents_->Clear();
  if ((transport_.state & vst3::kPlaying) != 0) {
    transport_.projectTimeSamples += n;
    transport_.continousTimeSamples += n;
    // The divisor is samples per beat: at tempo 120 and 48000 Hz it is 24000, so 480 samples add
    // 0.02. The guard avoids dividing by zero.
    if (transport_.tempo > 0 && transport_.sampleRate > 0)
      transport_.projectTimeMusic += n / (60.0 / transport_.tempo * transport_.sampleRate);
  }
  return r;
}

}  // namespace vexa::host
