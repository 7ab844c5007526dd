// Host-side IParameterChanges with its IParamValueQueues. Every queue and point
// is allocated up front, so neither the module's reads nor its addParameterData
// and addPoint calls allocate: they run on the audio thread during process.
// Points of a queue stay in ascending sample-offset order; a point at an offset
// already present goes after the points there. Not thread-safe: one list serves
// one process call at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/ref.h"

namespace vexa::host {

class ParameterChanges;

class ParamValueQueue {
 public:
  struct Point {
    int32_t offset;
    double value;
  };

  vst3::IParamValueQueue* iqueue() { return reinterpret_cast<vst3::IParamValueQueue*>(&face_); }
  vst3::ParamID id() const { return id_; }
  std::span<const Point> points() const { return {points_.data(), count_}; }

  // Inserts a point in offset order; false when the queue is full or the offset
  // is negative. `index` receives its position.
  bool Add(int32_t offset, double value, int32_t* index = nullptr);

 private:
  friend class ParameterChanges;
  friend struct QueueTable;
  ParamValueQueue(ParameterChanges* owner, size_t capacity);

  Face<vst3::IParamValueQueueVtbl, ParamValueQueue> face_;
  ParameterChanges* owner_;
  vst3::ParamID id_ = 0;
  std::vector<Point> points_;  // capacity-sized; the first count_ are used
  size_t count_ = 0;
};

class ParameterChanges : public RefCounted<ParameterChanges> {
 public:
  static Ref<ParameterChanges> Create(int32_t maxParameters = 64, int32_t maxPoints = 64);

  vst3::IParameterChanges* ichanges() { return reinterpret_cast<vst3::IParameterChanges*>(&face_); }

  // Adds one point to the queue of `id`, making the queue if needed; false when
  // the list or the queue is full.
  bool Add(vst3::ParamID id, int32_t offset, double value);
  // The queue of `id`, made if needed; null when the list is full.
  ParamValueQueue* QueueFor(vst3::ParamID id, int32_t* index = nullptr);
  // The queue of `id` if there is one.
  const ParamValueQueue* Find(vst3::ParamID id) const;

  int32_t count() const { return static_cast<int32_t>(count_); }
  const ParamValueQueue& queue(int32_t index) const { return *queues_[static_cast<size_t>(index)]; }
  // Empties every queue, keeping the storage.
  void Clear();

 private:
  friend struct ChangesTable;
  friend class ParamValueQueue;
  ParameterChanges(size_t maxParameters, size_t maxPoints);
  ~ParameterChanges();
  friend class RefCounted<ParameterChanges>;

  Face<vst3::IParameterChangesVtbl, ParameterChanges> face_;
  std::vector<ParamValueQueue*> queues_;
  size_t count_ = 0;
};

}  // namespace vexa::host
