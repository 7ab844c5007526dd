/*
 * Implements the host side of calls a plug-in module makes while being fuzzed. An interface
 * pointer leads to a face holding a method table and a pointer to its owning object; the static
 * table functions recover that owner, check the arguments and answer from its settings. Where an
 * argument breaks the interface's rules, the process stops through finding(), whereas odd but
 * permitted situations get an error code or a short result. Several tables leave out entries, and
 * finish() installs the chosen ones before the change and event lists are handed over.
 */
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/fuzz/host_objects.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace zelk::fuzz {

// Prints the message to stderr and aborts, so callers need no return value after it. The flush
// comes first because abort() is not required to write out buffered output.
void finding(const char* format, ...) {
  std::fprintf(stderr, "host-call fuzzer: ");
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

namespace {

// A module call with a null out pointer where the interface requires one.
void needOut(const void* p, const char* what) {
  FUZZ_REQUIRE(p != nullptr, "the module called %s with a null output", what);
}

// Shared queryInterface answer for the faces here. It accepts FUnknown and the face's own id and
// hands back the same pointer it was asked through. The caller supplies addRef because the count
// may live in another object, as it does for parameter queues. A refused query leaves *obj null,
// except when obj itself is null.
tresult answerQuery(void* face, const IID& own, const char* iid, void** obj,
                    const std::function<void()>& addRef) {
  if (obj == nullptr) return kInvalidArgument;
  if (iid == nullptr) {
    *obj = nullptr;
    return kInvalidArgument;
  }
  if (IID_FUnknown.Matches(iid) || own.Matches(iid)) {
    // The reference is taken before the pointer is handed out, so the caller owns one count and
    // has to release it.
    addRef();
    *obj = face;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

}  // namespace

// ---- FuzzStream ----

struct StreamTable {
  static FuzzStream* self(IBStream* s) { return vexa::host::OwnerOf<FuzzStream, IBStreamVtbl>(s); }
  static tresult queryInterface(IBStream* s, const char* iid, void** obj) {
    return answerQuery(s, IID_IBStream, iid, obj, [s] { self(s)->AddRef(); });
  }
  static uint32_t addRef(IBStream* s) { return self(s)->AddRef(); }
  static uint32_t release(IBStream* s) { return self(s)->Release(); }

  // Serves up to n bytes from the position, after the scripted failure has been ruled out. A
  // negative size, or a null buffer with n above 0, ends the run; a null done is accepted.
  static tresult read(IBStream* s, void* buffer, int32_t n, int32_t* done) {
    FuzzStream* f = self(s);
    FUZZ_REQUIRE(n >= 0, "IBStream read of %d bytes", n);
    FUZZ_REQUIRE(buffer != nullptr || n == 0, "IBStream read into no buffer");
    const FuzzStream::Behaviour& b = f->b_;
    // With readsBeforeFailure at 2, the first two calls are served and the third and later ones
    // fail. Zero fails from the first call, and a negative value turns this off. The position does
    // not move on a failing read.
    if (b.readsBeforeFailure >= 0 && f->reads_ >= b.readsBeforeFailure) {
      ++f->reads_;
      if (b.negativeCount) {
        if (done) *done = -1;
        return kResultOk;
      }
      if (done) *done = 0;
      return b.readCode;
    }
    ++f->reads_;
    // The position may lie past the end after a seek or a large start, so the difference is held
    // at 0 and the read delivers nothing. With 10 bytes, position 8, n of 6 and no chunk limit, k
    // is 2.
    int64_t avail = std::max<int64_t>(0, static_cast<int64_t>(f->bytes_.size()) - f->pos_);
    int64_t k = std::min<int64_t>(n, avail);
    if (b.readChunk > 0) k = std::min<int64_t>(k, b.readChunk);
    if (k > 0) {
      std::memcpy(buffer, f->bytes_.data() + f->pos_, static_cast<size_t>(k));
      // Records the bytes really copied, not the count claimed below, so delivered() stays true to
      // the data even when overclaim is set.
      f->delivered_.insert(f->delivered_.end(), f->bytes_.begin() + f->pos_,
                           f->bytes_.begin() + f->pos_ + k);
      f->pos_ += k;
    }
    int32_t claimed = static_cast<int32_t>(k);
    // Only the reported count grows: 4 bytes copied are claimed as 5, while the position moves by
    // 4. An empty read stays 0, so the end can still be recognised, and the limit check keeps the
    // increment from overflowing.
    if (b.overclaim && k > 0 && claimed < std::numeric_limits<int32_t>::max()) ++claimed;
    if (done) *done = claimed;
    return kResultOk;
  }
  static tresult write(IBStream* s, void* buffer, int32_t n, int32_t* done) {
    FuzzStream* f = self(s);
    FUZZ_REQUIRE(n >= 0, "IBStream write of %d bytes", n);
    FUZZ_REQUIRE(buffer != nullptr || n == 0, "IBStream write from no buffer");
    const FuzzStream::Behaviour& b = f->b_;
    if (b.writeCode != kResultOk) {
      if (done) *done = 0;
      return b.writeCode;
    }
    int64_t k = n;
    // Room left before the capacity, held between 0 and n. With capacity 10, position 8 and n of
    // 5, 2 bytes are written and the call still answers kResultOk, so the module has to look at
    // done to notice.
    if (b.capacity >= 0) k = std::clamp<int64_t>(b.capacity - f->pos_, 0, n);
    // Writing past the end grows the data, and resize fills any gap with zeros: size 4, position 6
    // and 3 bytes give size 9.
    if (f->pos_ + k > static_cast<int64_t>(f->bytes_.size()))
      f->bytes_.resize(static_cast<size_t>(f->pos_ + k));
    if (k > 0) std::memcpy(f->bytes_.data() + f->pos_, buffer, static_cast<size_t>(k));
    f->pos_ += k;
    if (done) *done = static_cast<int32_t>(k);
    return kResultOk;
  }
  // Works out the target in a local and stores it only after the checks pass, so a refused seek
  // leaves the position alone. Targets past the end are allowed; negative ones and overflowing
  // sums are not.
  static tresult seek(IBStream* s, int64_t pos, int32_t mode, int64_t* result) {
    FuzzStream* f = self(s);
    if (!f->b_.seekable) return f->b_.seekCode;
    const int64_t size = static_cast<int64_t>(f->bytes_.size());
    int64_t to;
    if (mode == kIBSeekSet) {
      to = pos;
    } else if (mode == kIBSeekCur) {
      if (__builtin_add_overflow(f->pos_, pos, &to)) return kInvalidArgument;
    } else if (mode == kIBSeekEnd) {
      if (__builtin_add_overflow(size, pos, &to)) return kInvalidArgument;
    } else {
      return kInvalidArgument;
    }
    if (to < 0) return kInvalidArgument;
    // The lie: the end is elsewhere; the position itself moves honestly.
    int64_t reported = to;
    // With 100 bytes and endLie 50, seeking to the end with offset 0 reports 150 but stands at
    // 100, which a following tell reveals. A sum that does not fit is replaced by the limit on the
    // side of the lie's sign.
    if (mode == kIBSeekEnd && __builtin_add_overflow(to, f->b_.endLie, &reported))
      reported = f->b_.endLie < 0 ? std::numeric_limits<int64_t>::min()
                                  : std::numeric_limits<int64_t>::max();
    f->pos_ = to;
    if (result) *result = reported;
    return kResultOk;
  }
  static tresult tell(IBStream* s, int64_t* pos) {
    FuzzStream* f = self(s);
    if (!f->b_.seekable) return f->b_.seekCode;
    if (pos) *pos = f->pos_;
    return kResultOk;
  }
};

// The entries are positional, so their order has to follow the fields of IBStreamVtbl.
constexpr IBStreamVtbl streamVtbl = {
    StreamTable::queryInterface, StreamTable::addRef, StreamTable::release, StreamTable::read,
    StreamTable::write,          StreamTable::seek,   StreamTable::tell,
};

// A negative start becomes 0, since the read and write code uses the position as an offset into
// the bytes. A start past the end is kept.
FuzzStream::FuzzStream(std::vector<uint8_t> bytes, Behaviour b)
    : face_{&streamVtbl, this},
      bytes_(std::move(bytes)),
      b_(b),
      pos_(std::max<int64_t>(b.start, 0)) {}

// ---- FuzzChanges ----

struct ChangesTable {
  static FuzzChanges* self(IParameterChanges* c) {
    return vexa::host::OwnerOf<FuzzChanges, IParameterChangesVtbl>(c);
  }
  static tresult queryInterface(IParameterChanges* c, const char* iid, void** obj) {
    return answerQuery(c, IID_IParameterChanges, iid, obj, [c] { self(c)->AddRef(); });
  }
  static uint32_t addRef(IParameterChanges* c) { return self(c)->AddRef(); }
  static uint32_t release(IParameterChanges* c) { return self(c)->Release(); }
  static int32_t getParameterCount(IParameterChanges* c) {
    ++self(c)->calls;
    return self(c)->claimedCount;
  }
  // The index is checked against the claimed count, because that is all the module can know. With
  // claimedCount 5 and two queues added, index 3 is allowed and gets null, while index 5 ends the
  // run.
  static IParamValueQueue* getParameterData(IParameterChanges* c, int32_t index) {
    FuzzChanges* f = self(c);
    ++f->calls;
    FUZZ_REQUIRE(index >= 0 && index < f->claimedCount, "getParameterData(%d) with %d queues",
                 index, f->claimedCount);
    return f->queueFace(index);
  }
  static IParamValueQueue* addParameterData(IParameterChanges*, const ParamID*, int32_t*) {
    finding("the module added to the host's input parameter changes");
  }

  using Q = FuzzChanges::QueueFace;
  // Works because the table pointer is the first member of QueueFace, so a queue's address doubles
  // as its interface pointer. That member has to stay first.
  static Q* q(IParamValueQueue* v) { return reinterpret_cast<Q*>(v); }
  static tresult qQuery(IParamValueQueue* v, const char* iid, void** obj) {
    // A queue has no count of its own. References to it are counted on the owning FuzzChanges,
    // which owns the queue's storage, so holding a queue keeps the whole list alive.
    return answerQuery(v, IID_IParamValueQueue, iid, obj, [v] { q(v)->owner->AddRef(); });
  }
  static uint32_t qAddRef(IParamValueQueue* v) { return q(v)->owner->AddRef(); }
  static uint32_t qRelease(IParamValueQueue* v) { return q(v)->owner->Release(); }
  static ParamID getParameterId(IParamValueQueue* v) {
    ++q(v)->owner->calls;
    return q(v)->q.id;
  }
  static int32_t getPointCount(IParamValueQueue* v) {
    ++q(v)->owner->calls;
    return q(v)->q.claimedPoints;
  }
  // Three answers are possible: an index outside the claimed count ends the run, one within it but
  // past the stored points gives kResultFalse with the outputs untouched, and a stored point gives
  // its own result. With claimedPoints 3 and two points, index 2 is the middle case.
  static tresult getPoint(IParamValueQueue* v, int32_t index, int32_t* offset, ParamValue* value) {
    const FuzzChanges::Queue& queue = q(v)->q;
    ++q(v)->owner->calls;
    FUZZ_REQUIRE(index >= 0 && index < queue.claimedPoints, "getPoint(%d) of %d points", index,
                 queue.claimedPoints);
    if (static_cast<size_t>(index) >= queue.points.size()) return kResultFalse;
    const FuzzChanges::Point& p = queue.points[static_cast<size_t>(index)];
    if (offset) *offset = p.offset;
    if (value) *value = p.value;
    return p.result;
  }
  static tresult addPoint(IParamValueQueue*, int32_t, ParamValue, int32_t*) {
    finding("the module added a point to the host's input queue");
  }
};

// Indexed by the list's `table` field, so the order here has to match the values documented there.
// There is no row for 3, which finish() turns into a null table.
constexpr IParameterChangesVtbl changesVtbls[3] = {
    {ChangesTable::queryInterface, ChangesTable::addRef, ChangesTable::release,
     ChangesTable::getParameterCount, ChangesTable::getParameterData,
     ChangesTable::addParameterData},
    {ChangesTable::queryInterface, ChangesTable::addRef, ChangesTable::release,
     ChangesTable::getParameterCount, nullptr, ChangesTable::addParameterData},
    {ChangesTable::queryInterface, ChangesTable::addRef, ChangesTable::release, nullptr,
     ChangesTable::getParameterData, ChangesTable::addParameterData},
};

constexpr IParamValueQueueVtbl queueVtbls[4] = {
    {ChangesTable::qQuery, ChangesTable::qAddRef, ChangesTable::qRelease,
     ChangesTable::getParameterId, ChangesTable::getPointCount, ChangesTable::getPoint,
     ChangesTable::addPoint},
    {ChangesTable::qQuery, ChangesTable::qAddRef, ChangesTable::qRelease,
     ChangesTable::getParameterId, ChangesTable::getPointCount, nullptr, ChangesTable::addPoint},
    {ChangesTable::qQuery, ChangesTable::qAddRef, ChangesTable::qRelease, nullptr,
     ChangesTable::getPointCount, ChangesTable::getPoint, ChangesTable::addPoint},
    {ChangesTable::qQuery, ChangesTable::qAddRef, ChangesTable::qRelease,
     ChangesTable::getParameterId, nullptr, ChangesTable::getPoint, ChangesTable::addPoint},
};

FuzzChanges::FuzzChanges() : face_{&changesVtbls[0], this} {}

// Queues start with a null table and get theirs only here, so this has to run after the last
// add(). Values outside the arrays, including the documented "no table" ones, select null.
void FuzzChanges::finish() {
  face_.vtbl = table >= 0 && table < 3 ? &changesVtbls[table] : nullptr;
  for (auto& s : storage_)
    s->vtbl = s->q.table >= 0 && s->q.table < 4 ? &queueVtbls[s->q.table] : nullptr;
}

// ---- FuzzEvents ----

struct EventsTable {
  static FuzzEvents* self(IEventList* l) {
    return vexa::host::OwnerOf<FuzzEvents, IEventListVtbl>(l);
  }
  static tresult queryInterface(IEventList* l, const char* iid, void** obj) {
    return answerQuery(l, IID_IEventList, iid, obj, [l] { self(l)->AddRef(); });
  }
  static uint32_t addRef(IEventList* l) { return self(l)->AddRef(); }
  static uint32_t release(IEventList* l) { return self(l)->Release(); }
  static int32_t getEventCount(IEventList* l) {
    ++self(l)->calls;
    return self(l)->claimedCount;
  }
  // An index past the stored events but within the claimed count answers kResultFalse and leaves
  // *e alone. Otherwise the event is written whatever its result says.
  static tresult getEvent(IEventList* l, int32_t index, Event* e) {
    FuzzEvents* f = self(l);
    ++f->calls;
    FUZZ_REQUIRE(index >= 0 && index < f->claimedCount, "getEvent(%d) of %d events", index,
                 f->claimedCount);
    needOut(e, "getEvent");
    if (static_cast<size_t>(index) >= f->events.size()) return kResultFalse;
    *e = f->events[static_cast<size_t>(index)];
    // Read without a check of its own, so `results` has to hold at least as many entries as
    // `events`.
    return f->results[static_cast<size_t>(index)];
  }
  // Keeps a copy in `added`, apart from the input events, so what the module outputs does not
  // change what getEvent returns. These calls are not counted in `calls`.
  static tresult addEvent(IEventList* l, Event* e) {
    needOut(e, "addEvent");
    self(l)->added.push_back(*e);
    return kResultOk;
  }
};

constexpr IEventListVtbl eventVtbls[4] = {
    {EventsTable::queryInterface, EventsTable::addRef, EventsTable::release,
     EventsTable::getEventCount, EventsTable::getEvent, EventsTable::addEvent},
    {EventsTable::queryInterface, EventsTable::addRef, EventsTable::release,
     EventsTable::getEventCount, nullptr, EventsTable::addEvent},
    {EventsTable::queryInterface, EventsTable::addRef, EventsTable::release, nullptr,
     EventsTable::getEvent, EventsTable::addEvent},
    {EventsTable::queryInterface, EventsTable::addRef, EventsTable::release,
     EventsTable::getEventCount, EventsTable::getEvent, nullptr},
};

FuzzEvents::FuzzEvents() : face_{&eventVtbls[0], this} {}

void FuzzEvents::finish() {
  face_.vtbl = table >= 0 && table < 4 ? &eventVtbls[table] : nullptr;
}

// ---- SparseHandler ----

struct SparseTable {
  static SparseHandler* self(IComponentHandler* h) {
    return vexa::host::OwnerOf<SparseHandler, IComponentHandlerVtbl>(h);
  }
  static tresult queryInterface(IComponentHandler* h, const char* iid, void** obj) {
    return answerQuery(h, IID_IComponentHandler, iid, obj, [h] { self(h)->AddRef(); });
  }
  static uint32_t addRef(IComponentHandler* h) { return self(h)->AddRef(); }
  static uint32_t release(IComponentHandler* h) { return self(h)->Release(); }
};

// Only the reference counting: no method, not even queryInterface.
constexpr IComponentHandlerVtbl sparseVtbl = {
    nullptr, SparseTable::addRef, SparseTable::release, nullptr, nullptr, nullptr, nullptr};

// With noTable the face still points to its owner but has no methods at all, so the module cannot
// count references through it.
SparseHandler::SparseHandler(bool noTable) : face_{noTable ? nullptr : &sparseVtbl, this} {}

// ---- FuzzFrame ----

struct FrameTable {
  static FuzzFrame* self(IPlugFrame* f) {
    return vexa::host::OwnerOf<FuzzFrame, IPlugFrameVtbl>(f);
  }
  // The run loop is a separate object: its own count is raised, not the frame's, and the caller
  // releases it through the loop. Null arguments skip this branch and get their error from
  // answerQuery.
  static tresult queryInterface(IPlugFrame* f, const char* iid, void** obj) {
    FuzzFrame* fr = self(f);
    if (obj != nullptr && iid != nullptr && IID_IRunLoop.Matches(iid)) {
      if (!fr->loop_) {
        *obj = nullptr;
        return kNoInterface;
      }
      fr->loop_->vtbl->addRef(fr->loop_);
      *obj = fr->loop_;
      return kResultOk;
    }
    return answerQuery(f, IID_IPlugFrame, iid, obj, [fr] { fr->AddRef(); });
  }
  static uint32_t addRef(IPlugFrame* f) { return self(f)->AddRef(); }
  static uint32_t release(IPlugFrame* f) { return self(f)->Release(); }
  static tresult resizeView(IPlugFrame* f, IPlugView* view, ViewRect* rect) {
    FuzzFrame* fr = self(f);
    needOut(view, "resizeView");
    needOut(rect, "resizeView");
    ++fr->resizes;
    // Adopt takes over a count without adding one, so the AddRef that follows supplies it. The
    // extra reference keeps the frame alive if the module releases it inside onSize; it is dropped
    // after the result has been read for the return.
    Ref<FuzzFrame> keep = Ref<FuzzFrame>::Adopt(fr);
    fr->AddRef();
    if (fr->callOnSize) {
      // onSize gets a copy, so anything the view writes through that argument does not reach the
      // rectangle passed to onSized.
      ViewRect r = *rect;
      tresult got = view->vtbl->onSize(view, &r);
      if (fr->onSized) fr->onSized(*rect, got);
    }
    return fr->result;
  }
};

constexpr IPlugFrameVtbl frameVtbl = {FrameTable::queryInterface, FrameTable::addRef,
                                      FrameTable::release, FrameTable::resizeView};

// Takes the reference that the destructor gives back, so the loop outlives the frame even if its
// creator lets go first. A null loop is allowed, and queries for it then answer kNoInterface.
FuzzFrame::FuzzFrame(IRunLoop* loop) : face_{&frameVtbl, this}, loop_(loop) {
  if (loop_) loop_->vtbl->addRef(loop_);
}

FuzzFrame::~FuzzFrame() {
  if (loop_) loop_->vtbl->release(loop_);
}

}  // namespace zelk::fuzz
