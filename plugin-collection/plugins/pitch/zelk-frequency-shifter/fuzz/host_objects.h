// Host-side objects of the host-call fuzzer that answer as a hostile host may:
// streams that fail, lie about their length or deliver data in odd pieces,
// parameter queues and event lists whose counts lie, whose entries fail or are
// missing, component handlers without entries, and a plug frame whose
// resizeView answers anything. Each records what the module asked of it, so
// the fuzzer can check that the module asks only what the interface allows.
//
// Threads: the fuzzer's one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "framework/vst3/abi.h"
#include "host/ref.h"

namespace zelk::fuzz {

using namespace vexa::vst3;
using vexa::host::Face;
using vexa::host::Ref;
using vexa::host::RefCounted;

// Stops the fuzzer with a finding: the broken rule, printed, then abort().
[[noreturn]] void finding(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define FUZZ_REQUIRE(cond, ...)                                      \
  do {                                                               \
    if (!(cond)) {                                                   \
      std::fprintf(stderr, "host-call fuzzer: broken: %s\n", #cond); \
      ::zelk::fuzz::finding(__VA_ARGS__);                            \
    }                                                                \
  } while (0)

// An IBStream over bytes.
class FuzzStream : public RefCounted<FuzzStream> {
 public:
  struct Behaviour {
    int64_t start = 0;     // the position it is handed over at
    bool seekable = true;  // otherwise seek and tell answer seekCode
    tresult seekCode = kNotImplemented;
    int64_t endLie = 0;           // added to the position a seek to the end reports
    int32_t readChunk = 0;        // > 0: at most this many bytes a read
    int readsBeforeFailure = -1;  // >= 0: then every read answers readCode
    tresult readCode = kResultFalse;
    bool negativeCount = false;     // the failing reads answer kResultOk and -1 bytes
    bool overclaim = false;         // a read of k > 0 bytes claims k + 1
    int64_t capacity = -1;          // >= 0: writes past it are short
    tresult writeCode = kResultOk;  // another value fails every write
  };

  static Ref<FuzzStream> Create(std::vector<uint8_t> bytes, Behaviour b) {
    return Ref<FuzzStream>::Adopt(new FuzzStream(std::move(bytes), b));
  }
  IBStream* ibstream() { return reinterpret_cast<IBStream*>(&face_); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const Behaviour& behaviour() const { return b_; }
  // The bytes the module's reads got, in order.
  const std::vector<uint8_t>& delivered() const { return delivered_; }
  // Whether what the module read is exactly delivered(): no read claimed
  // bytes it did not deliver.
  bool exact() const { return !b_.overclaim && !b_.negativeCount; }
  // Whether it behaves as a well-behaved host stream does.
  bool wellBehaved() const {
    return b_.start == 0 && b_.seekable && b_.endLie == 0 && b_.readsBeforeFailure < 0 &&
           !b_.overclaim && b_.capacity < 0 && b_.writeCode == kResultOk;
  }

 private:
  friend class RefCounted<FuzzStream>;
  friend struct StreamTable;
  FuzzStream(std::vector<uint8_t> bytes, Behaviour b);
  ~FuzzStream() = default;

  Face<IBStreamVtbl, FuzzStream> face_;
  std::vector<uint8_t> bytes_;
  Behaviour b_;
  int64_t pos_;
  int reads_ = 0;
  std::vector<uint8_t> delivered_;
};

// IParameterChanges with IParamValueQueues.
class FuzzChanges : public RefCounted<FuzzChanges> {
 public:
  struct Point {
    int32_t offset;
    double value;
    tresult result;  // what getPoint answers (the outputs are written either way)
  };
  struct Queue {
    uint32_t id = 0;
    int32_t claimedPoints = 0;  // what getPointCount answers
    std::vector<Point> points;  // getPoint beyond them answers kResultFalse
    int table = 0;  // 0 full, 1 no getPoint, 2 no getParameterId, 3 no getPointCount, 4 no table
  };

  static Ref<FuzzChanges> Create() { return Ref<FuzzChanges>::Adopt(new FuzzChanges()); }
  IParameterChanges* ichanges() { return reinterpret_cast<IParameterChanges*>(&face_); }

  // Queue i of getParameterData, made in order; a null one where addNull was
  // called, and null past them.
  Queue& add() {
    storage_.emplace_back(std::make_unique<QueueFace>());
    storage_.back()->owner = this;
    order_.push_back(storage_.back().get());
    return storage_.back()->q;
  }
  void addNull() { order_.push_back(nullptr); }
  // Installs the tables chosen by `table` fields; call before handing it over.
  void finish();

  int32_t claimedCount = 0;  // what getParameterCount answers
  int table = 0;             // 0 full, 1 no getParameterData, 2 no getParameterCount, 3 no table
  int calls = 0;             // every call of any queue or of the list

 private:
  friend class RefCounted<FuzzChanges>;
  friend struct ChangesTable;
  FuzzChanges();
  ~FuzzChanges() = default;
  struct QueueFace {
    const IParamValueQueueVtbl* vtbl = nullptr;
    FuzzChanges* owner = nullptr;
    Queue q;
  };
  IParamValueQueue* queueFace(int32_t i) const {
    return i >= 0 && static_cast<size_t>(i) < order_.size()
               ? reinterpret_cast<IParamValueQueue*>(order_[static_cast<size_t>(i)])
               : nullptr;
  }
  Face<IParameterChangesVtbl, FuzzChanges> face_;
  std::vector<std::unique_ptr<QueueFace>> storage_;
  std::vector<QueueFace*> order_;
};

// IEventList: input events, and the output events the module adds.
class FuzzEvents : public RefCounted<FuzzEvents> {
 public:
  static Ref<FuzzEvents> Create() { return Ref<FuzzEvents>::Adopt(new FuzzEvents()); }
  IEventList* ievents() { return reinterpret_cast<IEventList*>(&face_); }

  std::vector<Event> events;
  std::vector<tresult> results;  // what getEvent answers for each; beyond: kResultFalse
  int32_t claimedCount = 0;
  int table = 0;  // 0 full, 1 no getEvent, 2 no getEventCount, 3 no addEvent, 4 no table
  int calls = 0;
  std::vector<Event> added;
  // Installs the table chosen by `table`; call before handing it over.
  void finish();

 private:
  friend class RefCounted<FuzzEvents>;
  friend struct EventsTable;
  FuzzEvents();
  ~FuzzEvents() = default;
  Face<IEventListVtbl, FuzzEvents> face_;
};

// IComponentHandler with missing entries (a null table or null methods); the
// complete ones come from the host harness.
class SparseHandler : public RefCounted<SparseHandler> {
 public:
  static Ref<SparseHandler> Create(bool noTable) {
    return Ref<SparseHandler>::Adopt(new SparseHandler(noTable));
  }
  IComponentHandler* ihandler() { return reinterpret_cast<IComponentHandler*>(&face_); }

 private:
  friend class RefCounted<SparseHandler>;
  friend struct SparseTable;
  explicit SparseHandler(bool noTable);
  ~SparseHandler() = default;
  Face<IComponentHandlerVtbl, SparseHandler> face_;
};

// IPlugFrame: resizeView answers `result`, after calling the view's onSize with
// the asked rectangle when `callOnSize`, as hosts that resize at once do.
// queryInterface offers the run loop, when there is one.
class FuzzFrame : public RefCounted<FuzzFrame> {
 public:
  static Ref<FuzzFrame> Create(IRunLoop* loop) {
    return Ref<FuzzFrame>::Adopt(new FuzzFrame(loop));
  }
  IPlugFrame* iframe() { return reinterpret_cast<IPlugFrame*>(&face_); }

  tresult result = kResultOk;
  bool callOnSize = true;
  // Told of every onSize the frame made: the rectangle and the answer.
  std::function<void(const ViewRect&, tresult)> onSized;
  int resizes = 0;

 private:
  friend class RefCounted<FuzzFrame>;
  friend struct FrameTable;
  explicit FuzzFrame(IRunLoop* loop);
  ~FuzzFrame();
  Face<IPlugFrameVtbl, FuzzFrame> face_;
  IRunLoop* loop_;  // one reference, or null
};

}  // namespace zelk::fuzz
