// Host-side objects for driving a component in-process the way a host does: the
// parameter-change queues, event lists and audio buffers of a process call, as
// plain C tables over the VST 3 ABI. Refilling them between blocks reuses their
// storage, so a steady-state loop allocates nothing on this side either.
// Test and benchmark code only; one thread.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "framework/vst3/abi.h"

namespace vexa::fakehost {

// The plug-in gets this object's own address as its IParamValueQueue*, and reads the function
// table from the first word there. vtbl must therefore stay the first member; data added below it
// is invisible to the plug-in.
struct ParamQueue {
  const vst3::IParamValueQueueVtbl* vtbl;
  uint32_t id = 0;
  std::vector<std::pair<int32_t, double>> points;  // offset, value
  // The default -1 fails no point, since getPoint already refuses negative indices. getPointCount
  // still counts a failing point, so a reader meets the error in the middle of its loop.
  int32_t failingPoint = -1;                       // getPoint answers kResultFalse for it

  explicit ParamQueue(uint32_t paramID);

  static ParamQueue* of(vst3::IParamValueQueue* q) { return reinterpret_cast<ParamQueue*>(q); }
  static vst3::tresult queryInterface(vst3::IParamValueQueue*, const char*, void** obj) {
    *obj = nullptr;
    return vst3::kNoInterface;
  }
  // Fills both the addRef and the release slot. The C++ object owns its lifetime, so the count is
  // a constant and a release from the plug-in frees nothing.
  static uint32_t refCount(vst3::IParamValueQueue*) { return 1; }
  static uint32_t getParameterId(vst3::IParamValueQueue* q) { return of(q)->id; }
  static int32_t getPointCount(vst3::IParamValueQueue* q) {
    return static_cast<int32_t>(of(q)->points.size());
  }
  static vst3::tresult getPoint(vst3::IParamValueQueue* q, int32_t index, int32_t* offset,
                                double* value) {
    ParamQueue* self = of(q);
    // The range test comes before the index is cast to size_t, where a negative value would turn
    // huge. On refusal neither output is written, so the caller keeps whatever it had there.
    if (index < 0 || index >= getPointCount(q) || index == self->failingPoint || !offset ||
        !value) {
      return vst3::kResultFalse;
    }
    *offset = self->points[static_cast<size_t>(index)].first;
    *value = self->points[static_cast<size_t>(index)].second;
    return vst3::kResultOk;
  }
  // Points stay in call order and are not sorted by offset, so the caller adds them in the order
  // it wants them read. The reported index is the new last position: the third point gives 2.
  static vst3::tresult addPoint(vst3::IParamValueQueue* q, int32_t offset, double value,
                                int32_t* index) {
    of(q)->points.emplace_back(offset, value);
    if (index) *index = getPointCount(q) - 1;
    return vst3::kResultOk;
  }
  // Positional: the entries must follow the slot order of IParamValueQueueVtbl. refCount appears
  // twice, and since both slots have the same type the compiler would not notice a shift between
  // them.
  static constexpr vst3::IParamValueQueueVtbl kVtbl = {
      queryInterface, refCount, refCount, getParameterId, getPointCount, getPoint, addPoint};
};

inline ParamQueue::ParamQueue(uint32_t paramID) : vtbl(&kVtbl), id(paramID) {
  // Up to 256 points per queue fit without another allocation, and clearing the vector between
  // blocks keeps that room.
  points.reserve(256);
}

// Queues in the order parameters were first added; a queue index may be made to
// answer null.
struct ParameterChanges {
  const vst3::IParameterChangesVtbl* vtbl;
  // Queues are stored by value and handed out by address. The constructor reserves 256, so those
  // addresses hold until a 257th queue makes the vector move its elements.
  std::vector<ParamQueue> queues;
  size_t used = 0;  // queues[0..used) are live; the rest keep their storage
  // The queue at this index is still counted by getParameterCount, but getParameterData returns
  // null for it. -1 turns this off.
  int32_t nullQueue = -1;

  ParameterChanges() : vtbl(&kVtbl) { queues.reserve(256); }

  // Empties the points of the live queues but keeps the ParamQueue objects, so that Queue can hand
  // them out again with their storage.
  void Clear() {
    for (size_t i = 0; i < used; ++i) queues[i].points.clear();
    used = 0;
    nullQueue = -1;
  }
  // Finds the live queue for this ID, or takes the next one, so an ID occurs once among the live
  // queues. After a block with IDs 3 and 5 and a Clear, Queue(7) relabels queues[0], sets used to
  // 1 and constructs nothing.
  ParamQueue& Queue(uint32_t id) {
    for (size_t i = 0; i < used; ++i) {
      if (queues[i].id == id) return queues[i];
    }
    if (used == queues.size()) queues.emplace_back(id);
    queues[used].id = id;
    return queues[used++];
  }
  ParameterChanges& Add(uint32_t id, int32_t offset, double value) {
    Queue(id).points.emplace_back(offset, value);
    return *this;
  }
  // The interface pointer is this object's address, so the object must stay where it is while a
  // ProcessData refers to it.
  vst3::IParameterChanges* host() { return reinterpret_cast<vst3::IParameterChanges*>(this); }

  static ParameterChanges* of(vst3::IParameterChanges* c) {
    return reinterpret_cast<ParameterChanges*>(c);
  }
  static vst3::tresult queryInterface(vst3::IParameterChanges*, const char*, void** obj) {
    *obj = nullptr;
    return vst3::kNoInterface;
  }
  static uint32_t refCount(vst3::IParameterChanges*) { return 1; }
  static int32_t getParameterCount(vst3::IParameterChanges* c) {
    return static_cast<int32_t>(of(c)->used);
  }
  static vst3::IParamValueQueue* getParameterData(vst3::IParameterChanges* c, int32_t index) {
    ParameterChanges* self = of(c);
    if (index < 0 || static_cast<size_t>(index) >= self->used || index == self->nullQueue) {
      return nullptr;
    }
    return reinterpret_cast<vst3::IParamValueQueue*>(&self->queues[static_cast<size_t>(index)]);
  }
  // An ID that is already present yields its existing queue and index rather than a second queue.
  // id is read unconditionally and must not be null; index may be.
  static vst3::IParamValueQueue* addParameterData(vst3::IParameterChanges* c,
                                                  const vst3::ParamID* id, int32_t* index) {
    ParamQueue& q = of(c)->Queue(*id);
    // The queue lies inside the contiguous vector, so its distance from the start is its index.
    if (index) *index = static_cast<int32_t>(&q - of(c)->queues.data());
    return reinterpret_cast<vst3::IParamValueQueue*>(&q);
  }
  static constexpr vst3::IParameterChangesVtbl kVtbl = {
      queryInterface, refCount, refCount, getParameterCount, getParameterData, addParameterData};
};

struct EventList {
  const vst3::IEventListVtbl* vtbl;
  std::vector<vst3::Event> events;

  EventList() : vtbl(&kVtbl) { events.reserve(256); }
  vst3::IEventList* host() { return reinterpret_cast<vst3::IEventList*>(this); }

  // Events are kept in call order, not sorted by offset. The zeroed Event leaves busIndex at 0, so
  // the note goes to the first event bus.
  EventList& NoteOn(int32_t offset, int16_t channel, int16_t pitch, float velocity) {
    vst3::Event e{};
    e.sampleOffset = offset;
    e.type = vst3::kNoteOnEvent;
    // Positional in NoteOnEvent's order: channel, pitch, tuning, velocity, length, noteId. The -1
    // means that the note carries no ID.
    e.noteOn = {channel, pitch, 0.0f, velocity, 0, -1};
    events.push_back(e);
    return *this;
  }
  EventList& NoteOff(int32_t offset, int16_t channel, int16_t pitch, float velocity) {
    vst3::Event e{};
    e.sampleOffset = offset;
    e.type = vst3::kNoteOffEvent;
    // NoteOffEvent orders its fields differently: velocity follows pitch directly and tuning comes
    // last, so the list from NoteOn cannot be reused here.
    e.noteOff = {channel, pitch, velocity, -1, 0.0f};
    events.push_back(e);
    return *this;
  }

  static EventList* of(vst3::IEventList* l) { return reinterpret_cast<EventList*>(l); }
  static vst3::tresult queryInterface(vst3::IEventList*, const char*, void** obj) {
    *obj = nullptr;
    return vst3::kNoInterface;
  }
  static uint32_t refCount(vst3::IEventList*) { return 1; }
  static int32_t getEventCount(vst3::IEventList* l) {
    return static_cast<int32_t>(of(l)->events.size());
  }
  static vst3::tresult getEvent(vst3::IEventList* l, int32_t index, vst3::Event* e) {
    if (!e || index < 0 || index >= getEventCount(l)) return vst3::kResultFalse;
    *e = of(l)->events[static_cast<size_t>(index)];
    return vst3::kResultOk;
  }
  // Copies the record itself. For a data event that copies the pointer to the bytes, not the
  // bytes, so they must outlive the reading of the list.
  static vst3::tresult addEvent(vst3::IEventList* l, vst3::Event* e) {
    of(l)->events.push_back(*e);
    return vst3::kResultOk;
  }
  static constexpr vst3::IEventListVtbl kVtbl = {queryInterface, refCount, refCount,
                                                 getEventCount,  getEvent, addEvent};
};

// One bus of host audio: `channels` buffers of `frames` samples.
struct AudioBus {
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
  vst3::AudioBusBuffers buffers{};

  // A copy would carry channel pointers into the source's samples. Moving is fine, because a moved
  // vector hands over its heap storage and the addresses in pointers and buffers stay valid.
  AudioBus(const AudioBus&) = delete;
  AudioBus(AudioBus&&) = default;
  AudioBus(int32_t channels, int32_t frames, float fill = 0.0f) {
    for (int32_t c = 0; c < channels; ++c) {
      data.emplace_back(static_cast<size_t>(frames), fill);
    }
    for (auto& d : data) pointers.push_back(d.data());
    buffers.numChannels = channels;
    // Taken after the last push_back, since growth of the pointer array would have left an earlier
    // address dangling.
    buffers.channelBuffers32 = pointers.data();
  }
};

// A process call: audio buses, parameter changes, events and transport.
struct Block {
  std::vector<AudioBus> inputs, outputs;
  std::vector<vst3::AudioBusBuffers> inputBuffers, outputBuffers;
  ParameterChanges changes;
  EventList inEvents, outEvents;
  vst3::ProcessContext transport{};
  vst3::ProcessData data{};

  // data holds addresses of this block's own members, so a copied or moved block would point back
  // into the old one.
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  // One input and one output bus of `channels` channels.
  Block(int32_t channels, int32_t frames) {
    // Input starts at 0.5 and output at 0.0, so a processor that copies its input changes the
    // output visibly.
    inputs.emplace_back(channels, frames, 0.5f);
    outputs.emplace_back(channels, frames, 0.0f);
    Wire(frames);
  }
  Block(std::vector<AudioBus> in, std::vector<AudioBus> out, int32_t frames)
      : inputs(std::move(in)), outputs(std::move(out)) {
    Wire(frames);
  }
  // Points the ProcessData at this block's objects.
  void Wire(int32_t frames) {
    // Rebuilt from empty, so Wire can run again after the buses change without listing a bus
    // twice.
    inputBuffers.clear();
    outputBuffers.clear();
    // These are copies of the bus records: flags the plug-in sets land here and not in
    // AudioBus::buffers, while the samples are shared through the channel pointers.
    for (auto& b : inputs) inputBuffers.push_back(b.buffers);
    for (auto& b : outputs) outputBuffers.push_back(b.buffers);
    // The reset also leaves outputParameterChanges null, so the component sees a host that takes
    // no parameter output.
    data = {};
    data.processMode = vst3::kRealtime;
    data.symbolicSampleSize = vst3::kSample32;
    data.numSamples = frames;
    data.numInputs = static_cast<int32_t>(inputBuffers.size());
    data.numOutputs = static_cast<int32_t>(outputBuffers.size());
    // A block without buses passes a null array, as data() on an empty vector need not return
    // null.
    data.inputs = inputBuffers.empty() ? nullptr : inputBuffers.data();
    data.outputs = outputBuffers.empty() ? nullptr : outputBuffers.data();
    data.inputParameterChanges = changes.host();
    data.inputEvents = inEvents.host();
    data.outputEvents = outEvents.host();
    data.processContext = &transport;
  }
};

}  // namespace vexa::fakehost
