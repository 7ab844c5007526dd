// Note events in a small MIDI-like model, their queues, and the conversions to
// and from the host's VST 3 event records.
//
// Threads: each queue carries its own reader/writer lock, so a plug-in may add
// to or read from a queue while other code inspects it. Within the frame every
// queue operation runs on the audio thread inside the process call, so those
// locks are never contended there; an empty queue is cleared, read and measured
// without taking its lock at all (an atomic count mirrors its length). Queue
// operations do not allocate while the queue stays within its capacity (fixed at
// setup); String allocates (UI use).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace vexa::midi {

enum class EventType : uint8_t {
  NoteOff = 0,
  NoteOn = 1,
  PolyPressure = 2,
  ControlChange = 3,
  ProgramChange = 4,
  ChannelPressure = 5,
  PitchBend = 6,
  SysEx = 7,
  Clock = 8,
  Start = 9,
  Stop = 10,
  Continue = 11,
  Reset = 12,
  ActiveSensing = 13,
};

// "NoteOff", "NoteOn", ...; other values "EventType(%d)".
std::string String(EventType t);

struct Event {
  std::vector<uint8_t> SysEx;  // SysEx events only
  int32_t Offset = 0;          // sample offset within the current block or chunk
  int16_t Bend = 0;            // PitchBend only, -8192..8191
  EventType Type = EventType::NoteOff;
  uint8_t Channel = 0;  // 0..15
  uint8_t Data1 = 0;    // note, controller or program
  uint8_t Data2 = 0;    // velocity, pressure or controller value

  // Data1 for NoteOff, NoteOn and PolyPressure, else 0.
  uint8_t Note() const;
  // Data2 for NoteOff and NoteOn, else 0.
  uint8_t Velocity() const;
  // Bend scaled to -1..1 (8191 gives 1), 0 for other types.
  double BendNormalized() const;
  // "NoteOn{ch:0, note:60, vel:100, offset:12}" and the like.
  std::string String() const;
};

Event NoteOn(uint8_t channel, uint8_t note, uint8_t velocity, int32_t offset);
Event NoteOff(uint8_t channel, uint8_t note, uint8_t velocity, int32_t offset);

// Host velocity (0..1) to 0..127: times 127, rounded half away from zero; NaN
// and values not above 0 give 0, values above 127 give 127.
uint8_t VelocityToMIDI(float velocity);

// Events kept sorted by Offset; equal offsets keep insertion order.
class EventQueue {
 public:
  static constexpr size_t kDefaultCapacity = 128;
  EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  void Add(const Event& e);
  // Appends copies of the queued events, in queue order, to dst.
  std::vector<Event>& AppendAllEvents(std::vector<Event>& dst) const;
  // Empties the queue; its capacity is kept.
  void Clear();
  size_t Len() const { return count_.load(std::memory_order_acquire); }
  // Raises the capacity to at least n, keeping the contents.
  void Reserve(size_t n);
  size_t Capacity() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<Event> events_;
  std::atomic<size_t> count_{0};  // events_.size(), stored under the write lock
};

struct EventBuffer {
  EventQueue inputQueue;
  EventQueue outputQueue;

  void ClearAll() {
    inputQueue.Clear();
    outputQueue.Clear();
  }
  void ReserveOutputEvents(size_t count) { outputQueue.Reserve(count); }
};

}  // namespace vexa::midi
