/*
 * Implements a fixed-capacity event queue behind the VST 3 function table, plus builders for note
 * events. Host and module share one append path, Add, and reading goes by index over the first
 * count_ slots. Clearing resets only the count, so the storage is reused from block to block.
 */
#include "host/event_list.h"

#include <cstring>

namespace vexa::host {

using vst3::kInvalidArgument;
using vst3::kResultFalse;
using vst3::kResultOk;
using vst3::tresult;

// Called by the module on the audio thread during process.
struct EventListTable {
  static EventList* self(vst3::IEventList* l) {
    return OwnerOf<EventList, vst3::IEventListVtbl>(l);
  }
  static tresult queryInterface(vst3::IEventList* l, const char* iid, void** obj) {
    return AnswerQuery(self(l), l, vst3::IID_IEventList, iid, obj);
  }
  static uint32_t addRef(vst3::IEventList* l) { return self(l)->AddRef(); }
  static uint32_t release(vst3::IEventList* l) { return self(l)->Release(); }
  static int32_t getEventCount(vst3::IEventList* l) {
    return static_cast<int32_t>(self(l)->count_);
  }
  static tresult getEvent(vst3::IEventList* l, int32_t index, vst3::Event* e) {
    EventList* el = self(l);
    if (e == nullptr) return kInvalidArgument;
    // The limit is count_ and not events_.size(), since slots past it are unused or left over from
    // before a Clear.
    if (index < 0 || static_cast<size_t>(index) >= el->count_) return kResultFalse;
    *e = el->events_[static_cast<size_t>(index)];
    return kResultOk;
  }
  static tresult addEvent(vst3::IEventList* l, vst3::Event* e) {
    if (e == nullptr) return kInvalidArgument;
    // A full list answers kResultFalse and keeps what it has; the new event is dropped.
    return self(l)->Add(*e) ? kResultOk : kResultFalse;
  }

  static constexpr vst3::IEventListVtbl vtbl{queryInterface, addRef,   release,
                                             getEventCount,  getEvent, addEvent};
};

// The parentheses create capacity elements at once rather than reserving room, so Add only assigns
// to existing slots.
EventList::EventList(size_t capacity) : face_{&EventListTable::vtbl, this}, events_(capacity) {}

Ref<EventList> EventList::Create(int32_t capacity) {
  // A zero or negative capacity gives an empty list that refuses each Add.
  return Ref<EventList>::Adopt(new EventList(static_cast<size_t>(capacity > 0 ? capacity : 0)));
}

bool EventList::Add(const vst3::Event& e) {
  if (count_ == events_.size()) return false;
  events_[count_++] = e;
  return true;
}

vst3::Event NoteOn(int32_t offset, int16_t channel, int16_t pitch, float velocity, int32_t noteId) {
  vst3::Event e;
  // Zeroes the fields not set below, including the bytes of the event union that a note does not
  // use.
  std::memset(&e, 0, sizeof e);
  e.sampleOffset = offset;
  e.type = vst3::kNoteOnEvent;
  e.noteOn = {channel, pitch, 0.0f, velocity, 0, noteId};
  return e;
}

vst3::Event NoteOff(int32_t offset, int16_t channel, int16_t pitch, float velocity,
                    int32_t noteId) {
  vst3::Event e;
  std::memset(&e, 0, sizeof e);
  e.sampleOffset = offset;
  e.type = vst3::kNoteOffEvent;
  // The field order differs from noteOn: velocity comes third here but fourth there, after the
  // tuning.
  e.noteOff = {channel, pitch, velocity, noteId, 0.0f};
  return e;
}

}  // namespace vexa::host
