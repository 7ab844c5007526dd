/*
 * Counts calls of the replaced global operator new and supplies the function tables behind the
 * fake timer, event handler and view. Each constructor points its object at a constant table; a
 * call through iface() lands in that table, which casts the pointer back to the fake and updates
 * its count or records. A test reads those fields directly, and compares Allocations() before and
 * after a piece of code to see whether it allocated.
 */
#include "host/test_support.h"

#include <cstdlib>
#include <new>

namespace {
// Constant-initialized, so allocations made by static constructors before main are counted too.
std::atomic<long> allocations{0};
}

// The default array and nothrow forms call this one and are counted as well; the over-aligned
// forms are not.
void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like running out of memory, so at least one byte
  // is asked for.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace vexa::host::testing {

using namespace vst3;

long Allocations() {
  return allocations.load(std::memory_order_relaxed);
}

namespace {

// Works because vtbl is the first member of each fake, so object and interface have the same
// address. A member placed before it would break every cast.
template <class T, class I>
T* self(I* p) {
  return reinterpret_cast<T*>(p);
}

template <class T, class I>
tresult query(I* p, const char* iid, void** obj, const IID& own) {
  if (IID_FUnknown.Matches(iid) || own.Matches(iid)) {
    // The caller receives a reference of its own and has to release it.
    self<T>(p)->refs++;
    *obj = p;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}
template <class T, class I>
uint32_t addRef(I* p) {
  return ++self<T>(p)->refs;
}
// Reaching zero frees nothing: the test owns the fake. The count starts at 1, so balanced calls
// bring it back to 1.
template <class T, class I>
uint32_t release(I* p) {
  return --self<T>(p)->refs;
}

const ITimerHandlerVtbl timerVtbl{[](ITimerHandler* p, const char* iid, void** obj) {
                                    return query<FakeTimer>(p, iid, obj, IID_ITimerHandler);
                                  },
                                  addRef<FakeTimer, ITimerHandler>,
                                  release<FakeTimer, ITimerHandler>,
                                  [](ITimerHandler* p) {
                                    FakeTimer* t = self<FakeTimer>(p);
                                    t->ticks++;
                                    // Cleared before the call, so the action runs once and may set
                                    // a new one for the next tick.
                                    if (auto a = t->action) {
                                      t->action = nullptr;
                                      a(t);
                                    }
                                  }};

const IEventHandlerVtbl eventVtbl{[](IEventHandler* p, const char* iid, void** obj) {
                                    return query<FakeEventHandler>(p, iid, obj, IID_IEventHandler);
                                  },
                                  addRef<FakeEventHandler, IEventHandler>,
                                  release<FakeEventHandler, IEventHandler>,
                                  [](IEventHandler* p, int fd) {
                                    FakeEventHandler* h = self<FakeEventHandler>(p);
                                    h->fds.push_back(fd);
                                    // Unlike the timer's action, this one stays set and runs for
                                    // each event, after fd is recorded.
                                    if (h->action) h->action(h, fd);
                                  }};

// The entries fill the table's slots by position, so moving one would shift those after it.
const IPlugViewVtbl viewVtbl{[](IPlugView* p, const char* iid, void** obj) {
                               return query<FakeView>(p, iid, obj, IID_IPlugView);
                             },
                             addRef<FakeView, IPlugView>,
                             release<FakeView, IPlugView>,
                             [](IPlugView*, const char*) { return kResultOk; },
                             [](IPlugView*, void*, const char*) { return kResultOk; },
                             [](IPlugView*) { return kResultOk; },
                             [](IPlugView*, float) { return kResultFalse; },
                             [](IPlugView*, char16, int16_t, int16_t) { return kResultFalse; },
                             [](IPlugView*, char16, int16_t, int16_t) { return kResultFalse; },
                             [](IPlugView*, ViewRect*) { return kResultOk; },
                             [](IPlugView* p, ViewRect* r) {
                               FakeView* v = self<FakeView>(p);
                               v->sizes.push_back(*r);
                               // A test sets onSizeResult to make the view refuse a size; the
                               // rectangle is recorded either way.
                               return v->onSizeResult;
                             },
                             [](IPlugView*, TBool) { return kResultOk; },
                             [](IPlugView*, IPlugFrame*) { return kResultOk; },
                             [](IPlugView*) { return kResultFalse; },
                             [](IPlugView*, ViewRect*) { return kResultFalse; }};

}  // namespace

FakeTimer::FakeTimer() : vtbl(&timerVtbl) {}
FakeEventHandler::FakeEventHandler() : vtbl(&eventVtbl) {}
FakeView::FakeView() : vtbl(&viewVtbl) {}

}  // namespace vexa::host::testing
