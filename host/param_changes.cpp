/*
 * Implements the host's list of parameter changes with its per-parameter queues, and exposes both
 * to a module through C-style function tables. A call arrives with an interface pointer; the table
 * function turns it back into the object through OwnerOf, checks the arguments and works on the
 * same arrays that the host's own methods use. The list hands out its preallocated queues from the
 * front as new parameter IDs arrive, and a queue keeps its points sorted while inserting. Clear
 * returns the queues for reuse and frees nothing.
 */
#include "host/param_changes.h"

namespace vexa::host {

using vst3::kInvalidArgument;
using vst3::kResultFalse;
using vst3::kResultOk;
using vst3::tresult;

// Both tables are called by the module on the audio thread during process.
struct QueueTable {
  static ParamValueQueue* self(vst3::IParamValueQueue* q) {
    return OwnerOf<ParamValueQueue, vst3::IParamValueQueueVtbl>(q);
  }
  // A queue lives and dies with its list: its count is the list's.
  static tresult queryInterface(vst3::IParamValueQueue* q, const char* iid, void** obj) {
    return AnswerQuery(self(q)->owner_, q, vst3::IID_IParamValueQueue, iid, obj);
  }
  static uint32_t addRef(vst3::IParamValueQueue* q) { return self(q)->owner_->AddRef(); }
  static uint32_t release(vst3::IParamValueQueue* q) { return self(q)->owner_->Release(); }
  static vst3::ParamID getParameterId(vst3::IParamValueQueue* q) { return self(q)->id_; }
  static int32_t getPointCount(vst3::IParamValueQueue* q) {
    return static_cast<int32_t>(self(q)->count_);
  }
  static tresult getPoint(vst3::IParamValueQueue* q, int32_t index, int32_t* offset,
                          double* value) {
    ParamValueQueue* pq = self(q);
    if (offset == nullptr || value == nullptr) return kInvalidArgument;
    // Both outputs are written only after the two checks, so a refused call leaves the caller's
    // variables as they were.
    if (index < 0 || static_cast<size_t>(index) >= pq->count_) return kResultFalse;
    *offset = pq->points_[static_cast<size_t>(index)].offset;
    *value = pq->points_[static_cast<size_t>(index)].value;
    return kResultOk;
  }
  static tresult addPoint(vst3::IParamValueQueue* q, int32_t offset, double value, int32_t* index) {
    // Add tests the offset too, but testing it here makes a negative one kInvalidArgument and
    // leaves kResultFalse to mean a full queue.
    if (index == nullptr || offset < 0) return kInvalidArgument;
    return self(q)->Add(offset, value, index) ? kResultOk : kResultFalse;
  }

  static constexpr vst3::IParamValueQueueVtbl vtbl{
      queryInterface, addRef, release, getParameterId, getPointCount, getPoint, addPoint};
};

struct ChangesTable {
  static ParameterChanges* self(vst3::IParameterChanges* c) {
    return OwnerOf<ParameterChanges, vst3::IParameterChangesVtbl>(c);
  }
  static tresult queryInterface(vst3::IParameterChanges* c, const char* iid, void** obj) {
    return AnswerQuery(self(c), c, vst3::IID_IParameterChanges, iid, obj);
  }
  static uint32_t addRef(vst3::IParameterChanges* c) { return self(c)->AddRef(); }
  static uint32_t release(vst3::IParameterChanges* c) { return self(c)->Release(); }
  static int32_t getParameterCount(vst3::IParameterChanges* c) { return self(c)->count(); }
  static vst3::IParamValueQueue* getParameterData(vst3::IParameterChanges* c, int32_t index) {
    ParameterChanges* pc = self(c);
    // The bound is the number of queues in use, not the number allocated; a slot past it may still
    // carry an ID from before a Clear.
    if (index < 0 || index >= pc->count()) return nullptr;
    return pc->queues_[static_cast<size_t>(index)]->iqueue();
  }
  static vst3::IParamValueQueue* addParameterData(vst3::IParameterChanges* c,
                                                  const vst3::ParamID* id, int32_t* index) {
    if (id == nullptr || index == nullptr) return nullptr;
    ParamValueQueue* q = self(c)->QueueFor(*id, index);
    return q ? q->iqueue() : nullptr;
  }

  static constexpr vst3::IParameterChangesVtbl vtbl{
      queryInterface, addRef, release, getParameterCount, getParameterData, addParameterData};
};

// points_ gets its full size here, so points_.size() is the capacity and count_ the fill level.
ParamValueQueue::ParamValueQueue(ParameterChanges* owner, size_t capacity)
    : face_{&QueueTable::vtbl, this}, owner_(owner), points_(capacity) {}

bool ParamValueQueue::Add(int32_t offset, double value, int32_t* index) {
  if (offset < 0 || count_ == points_.size()) return false;
  size_t at = count_;
  // Moves later points one place right until the new one fits. The comparison is strict, so equal
  // offsets keep arrival order: adding 10 to offsets {5, 10} moves nothing and lands at 2, while
  // adding 0 moves both and lands at 0.
  while (at > 0 && points_[at - 1].offset > offset) {
    points_[at] = points_[at - 1];
    --at;
  }
  points_[at] = {offset, value};
  ++count_;
  if (index) *index = static_cast<int32_t>(at);
  return true;
}

Ref<ParameterChanges> ParameterChanges::Create(int32_t maxParameters, int32_t maxPoints) {
  // Negative limits become 0: a list without slots, or queues that refuse every point.
  return Ref<ParameterChanges>::Adopt(
      new ParameterChanges(static_cast<size_t>(maxParameters > 0 ? maxParameters : 0),
                           static_cast<size_t>(maxPoints > 0 ? maxPoints : 0)));
}

ParameterChanges::ParameterChanges(size_t maxParameters, size_t maxPoints)
    : face_{&ChangesTable::vtbl, this} {
  queues_.reserve(maxParameters);
  for (size_t i = 0; i < maxParameters; ++i)
    queues_.push_back(new ParamValueQueue(this, maxPoints));
}

ParameterChanges::~ParameterChanges() {
  // Queues have no count of their own, so the list deletes them directly and interface pointers to
  // them end with it.
  for (ParamValueQueue* q : queues_) delete q;
}

ParamValueQueue* ParameterChanges::QueueFor(vst3::ParamID id, int32_t* index) {
  for (size_t i = 0; i < count_; ++i) {
    if (queues_[i]->id_ == id) {
      if (index) *index = static_cast<int32_t>(i);
      return queues_[i];
    }
  }
  if (count_ == queues_.size()) return nullptr;
  ParamValueQueue* q = queues_[count_];
  q->id_ = id;
  // The slot may have served another parameter before, so it takes the new ID and starts empty.
  q->count_ = 0;
  if (index) *index = static_cast<int32_t>(count_);
  ++count_;
  return q;
}

const ParamValueQueue* ParameterChanges::Find(vst3::ParamID id) const {
  for (size_t i = 0; i < count_; ++i)
    if (queues_[i]->id_ == id) return queues_[i];
  return nullptr;
}

bool ParameterChanges::Add(vst3::ParamID id, int32_t offset, double value) {
  // Refused before QueueFor, so a bad offset does not use up a slot on an empty queue.
  if (offset < 0) return false;
  ParamValueQueue* q = QueueFor(id);
  return q != nullptr && q->Add(offset, value);
}

void ParameterChanges::Clear() {
  // IDs stay in the slots, but lookups stop at count_. A queue pointer kept across Clear may come
  // to stand for another parameter.
  for (size_t i = 0; i < count_; ++i) queues_[i]->count_ = 0;
  count_ = 0;
}

}  // namespace vexa::host
