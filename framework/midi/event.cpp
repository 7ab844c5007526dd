/*
 * Turns host note records into small events and back, prints events for display, and queues them
 * by sample offset. Tuning, length and note id do not survive the trip through an Event.
 * EventQueue guards a sorted vector with a reader/writer lock and mirrors its length in an atomic
 * count, which Add and Clear update while they hold the lock.
 */
#include "framework/midi/event.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "framework/base/format.h"
#include "framework/midi/vst3_event.h"

namespace vexa::midi {

namespace {
// Indexed by the enum's value, so the order must follow EventType from 0 to 13.
const char* const kTypeNames[] = {"NoteOff",       "NoteOn",        "PolyPressure",
                                  "ControlChange", "ProgramChange", "ChannelPressure",
                                  "PitchBend",     "SysEx",         "Clock",
                                  "Start",         "Stop",          "Continue",
                                  "Reset",         "ActiveSensing"};
}

std::string String(EventType t) {
  auto v = static_cast<uint8_t>(t);
  if (v < std::size(kTypeNames)) return kTypeNames[v];
  return Sprintf("EventType(%d)", v);
}

uint8_t Event::Note() const {
  switch (Type) {
    case EventType::NoteOff:
    case EventType::NoteOn:
    case EventType::PolyPressure:
      return Data1;
    default:
      return 0;
  }
}

uint8_t Event::Velocity() const {
  return Type == EventType::NoteOff || Type == EventType::NoteOn ? Data2 : 0;
}

double Event::BendNormalized() const {
  if (Type != EventType::PitchBend) return 0;
  // Two divisors because the range is lopsided: 8191 / 8191 gives 1 and -8192 / 8192 gives -1, so
  // neither side overshoots.
  return Bend >= 0 ? Bend / 8191.0 : Bend / 8192.0;
}

std::string Event::String() const {
  std::string s = midi::String(Type) + "{";
  switch (Type) {
    case EventType::NoteOff:
    case EventType::NoteOn:
      s += Sprintf("ch:%d, note:%d, vel:%d, ", Channel, Data1, Data2);
      break;
    case EventType::PolyPressure:
      s += Sprintf("ch:%d, note:%d, pressure:%d, ", Channel, Data1, Data2);
      break;
    case EventType::ControlChange:
      s += Sprintf("ch:%d, ctrl:%d, val:%d, ", Channel, Data1, Data2);
      break;
    case EventType::ProgramChange:
      s += Sprintf("ch:%d, prog:%d, ", Channel, Data1);
      break;
    case EventType::ChannelPressure:
      s += Sprintf("ch:%d, pressure:%d, ", Channel, Data2);
      break;
    case EventType::PitchBend:
      s += Sprintf("ch:%d, val:%d, ", Channel, Bend);
      break;
    case EventType::SysEx:
      s += Sprintf("bytes:%d, ", SysEx.size());
      break;
    default:
      break;
  }
  // The cases with fields leave a trailing comma and space, so the offset can close the text for
  // every type, including those with no fields of their own.
  return s + Sprintf("offset:%d}", Offset);
}

Event NoteOn(uint8_t channel, uint8_t note, uint8_t velocity, int32_t offset) {
  Event e;
  e.Type = EventType::NoteOn;
  e.Channel = channel;
  e.Data1 = note;
  e.Data2 = velocity;
  e.Offset = offset;
  return e;
}

Event NoteOff(uint8_t channel, uint8_t note, uint8_t velocity, int32_t offset) {
  Event e = NoteOn(channel, note, velocity, offset);
  e.Type = EventType::NoteOff;
  return e;
}

uint8_t VelocityToMIDI(float velocity) {
  double v = std::round(static_cast<double>(velocity) * 127.0);
  // Written as a negated test so that NaN, which compares false, also ends here instead of
  // reaching the cast. A velocity of 0.5 gives 63.5, already rounded to 64.
  if (!(v > 0)) return 0;
  if (v > 127) return 127;
  return static_cast<uint8_t>(v);
}

std::optional<Event> FromHostEvent(const vst3::Event& e) {
  switch (e.type) {
    case vst3::kNoteOnEvent:
      return NoteOn(static_cast<uint8_t>(e.noteOn.channel), static_cast<uint8_t>(e.noteOn.pitch),
                    VelocityToMIDI(e.noteOn.velocity), e.sampleOffset);
    case vst3::kNoteOffEvent:
      return NoteOff(static_cast<uint8_t>(e.noteOff.channel), static_cast<uint8_t>(e.noteOff.pitch),
                     VelocityToMIDI(e.noteOff.velocity), e.sampleOffset);
    default:
      return std::nullopt;
  }
}

// Takes the offset from the argument, not from e.Offset. Callers must pass only notes, since
// anything but NoteOn becomes a note-off.
vst3::Event ToHostEvent(const Event& e, int32_t sampleOffset) {
  vst3::Event h{};
  h.busIndex = 0;
  h.sampleOffset = sampleOffset;
  h.ppqPosition = 0;
  h.flags = 0;
  const float velocity = static_cast<float>(e.Velocity()) / 127.0f;
  if (e.Type == EventType::NoteOn) {
    h.type = vst3::kNoteOnEvent;
    h.noteOn.channel = e.Channel;
    h.noteOn.pitch = e.Note();
    h.noteOn.tuning = 0;
    h.noteOn.velocity = velocity;
    h.noteOn.length = 0;
    // In VST 3, -1 means that the note has no id of its own.
    h.noteOn.noteId = -1;
  } else {
    h.type = vst3::kNoteOffEvent;
    h.noteOff.channel = e.Channel;
    h.noteOff.pitch = e.Note();
    h.noteOff.velocity = velocity;
    h.noteOff.noteId = -1;
    h.noteOff.tuning = 0;
  }
  return h;
}

EventQueue::EventQueue() {
  events_.reserve(kDefaultCapacity);
}

void EventQueue::Add(const Event& e) {
  std::unique_lock lock(mu_);
  // Finds the first event with a later offset, so an equal one stays ahead of the newcomer: adding
  // offsets 10, 5, 10 leaves 5, then the first 10, then the second.
  auto at = std::upper_bound(events_.begin(), events_.end(), e.Offset,
                             [](int32_t off, const Event& q) { return off < q.Offset; });
  events_.insert(at, e);
  count_.store(events_.size(), std::memory_order_release);
}

std::vector<Event>& EventQueue::AppendAllEvents(std::vector<Event>& dst) const {
  // An Add still in progress on another thread may be missed here, as the count changes only after
  // its insert.
  if (Len() == 0) return dst;
  std::shared_lock lock(mu_);
  dst.insert(dst.end(), events_.begin(), events_.end());
  return dst;
}

void EventQueue::Clear() {
  if (Len() == 0) return;
  std::unique_lock lock(mu_);
  events_.clear();
  count_.store(0, std::memory_order_release);
}

void EventQueue::Reserve(size_t n) {
  std::unique_lock lock(mu_);
  if (events_.capacity() < n) events_.reserve(n);
}

size_t EventQueue::Capacity() const {
  std::shared_lock lock(mu_);
  return events_.capacity();
}

}  // namespace vexa::midi
