// Host-side IEventList, for input events the module reads and output events it
// adds. Storage is allocated up front, so the module's calls do not allocate
// (they run on the audio thread during process). Not thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/ref.h"

namespace vexa::host {

class EventList : public RefCounted<EventList> {
 public:
  static Ref<EventList> Create(int32_t capacity = 512);

  vst3::IEventList* ievents() { return reinterpret_cast<vst3::IEventList*>(&face_); }

  // Appends a copy; false when the list is full.
  bool Add(const vst3::Event& e);
  std::span<const vst3::Event> events() const { return {events_.data(), count_}; }
  void Clear() { count_ = 0; }

 private:
  friend struct EventListTable;
  explicit EventList(size_t capacity);

  Face<vst3::IEventListVtbl, EventList> face_;
  std::vector<vst3::Event> events_;  // capacity-sized; the first count_ are used
  size_t count_ = 0;
};

// Note events for tests and hosts that build input lists.
vst3::Event NoteOn(int32_t offset, int16_t channel, int16_t pitch, float velocity,
                   int32_t noteId = -1);
vst3::Event NoteOff(int32_t offset, int16_t channel, int16_t pitch, float velocity,
                    int32_t noteId = -1);

}  // namespace vexa::host
