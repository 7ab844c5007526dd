/*
 * Calls a module's timers and file descriptor handlers from one thread, and supplies the function
 * tables through which the module registers them and asks for window resizes. Registering adds a
 * reference to the handler and stores an entry with its own serial number. Step polls the
 * descriptors and then calls the due timers; RunFor and RunUntil repeat it. Handlers may change
 * the lists while they are called, so each round works on a copy and looks the serial up before a
 * call. The lists have no lock, so everything here belongs on the UI thread.
 */
#include "host/run_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace vexa::host {

using vst3::kInvalidArgument;
using vst3::kNoInterface;
using vst3::kResultFalse;
using vst3::kResultOk;
using vst3::tresult;

// Called by the module on the UI thread.
struct RunLoopTable {
  static RunLoop* self(vst3::IRunLoop* l) { return OwnerOf<RunLoop, vst3::IRunLoopVtbl>(l); }
  static tresult queryInterface(vst3::IRunLoop* l, const char* iid, void** obj) {
    return AnswerQuery(self(l), l, vst3::IID_IRunLoop, iid, obj);
  }
  static uint32_t addRef(vst3::IRunLoop* l) { return self(l)->AddRef(); }
  static uint32_t release(vst3::IRunLoop* l) { return self(l)->Release(); }

  static tresult registerEventHandler(vst3::IRunLoop* l, vst3::IEventHandler* h, int fd) {
    RunLoop* rl = self(l);
    if (h == nullptr || h->vtbl == nullptr || fd < 0) return kInvalidArgument;
    // Only the same pair of handler and descriptor is refused. One handler may watch several
    // descriptors, and each entry holds a reference of its own.
    for (const auto& e : rl->fds_)
      if (e.handler == h && e.fd == fd) return kInvalidArgument;
    h->vtbl->addRef(h);
    rl->fds_.push_back({rl->nextSerial_++, h, fd});
    return kResultOk;
  }
  // Removes every descriptor of the handler.
  static tresult unregisterEventHandler(vst3::IRunLoop* l, vst3::IEventHandler* h) {
    RunLoop* rl = self(l);
    if (h == nullptr) return kInvalidArgument;
    int removed = 0;
    for (auto it = rl->fds_.begin(); it != rl->fds_.end();) {
      if (it->handler == h) {
        it = rl->fds_.erase(it);
        ++removed;
      } else {
        ++it;
      }
    }
    // One release for each erased entry, made after the list is settled, because a release may
    // destroy the handler or call back into the loop.
    for (int i = 0; i < removed; ++i) h->vtbl->release(h);
    return removed > 0 ? kResultOk : kResultFalse;
  }
  static tresult registerTimer(vst3::IRunLoop* l, vst3::ITimerHandler* h, uint64_t ms) {
    RunLoop* rl = self(l);
    if (h == nullptr || h->vtbl == nullptr || ms == 0) return kInvalidArgument;
    // A handler can have one timer at a time, unlike descriptors; to change the period it must
    // unregister first. The first call is due one full period from now.
    for (const auto& t : rl->timers_)
      if (t.handler == h) return kInvalidArgument;
    h->vtbl->addRef(h);
    rl->timers_.push_back(
        {rl->nextSerial_++, h, ms, RunLoop::Clock::now() + std::chrono::milliseconds(ms)});
    return kResultOk;
  }
  static tresult unregisterTimer(vst3::IRunLoop* l, vst3::ITimerHandler* h) {
    RunLoop* rl = self(l);
    // Counted before the checks, so calls that fail are included.
    ++rl->unregisterTimerCalls_;
    if (h == nullptr) return kInvalidArgument;
    auto it = std::find_if(rl->timers_.begin(), rl->timers_.end(),
                           [h](const auto& t) { return t.handler == h; });
    if (it == rl->timers_.end()) return kResultFalse;
    rl->timers_.erase(it);
    h->vtbl->release(h);
    return kResultOk;
  }

  static constexpr vst3::IRunLoopVtbl vtbl{
      queryInterface,         addRef,        release,        registerEventHandler,
      unregisterEventHandler, registerTimer, unregisterTimer};
};

RunLoop::RunLoop() : face_{&RunLoopTable::vtbl, this} {}

Ref<RunLoop> RunLoop::Create() {
  return Ref<RunLoop>::Adopt(new RunLoop());
}

RunLoop::~RunLoop() {
  // The lists are emptied before any release, so a handler that unregisters while being released
  // finds no entry and is not released twice.
  auto timers = std::move(timers_);
  auto fds = std::move(fds_);
  for (auto& t : timers) t.handler->vtbl->release(t.handler);
  for (auto& f : fds) f.handler->vtbl->release(f.handler);
}

std::vector<RunLoop::Timer> RunLoop::timers() const {
  std::vector<Timer> out;
  for (const auto& t : timers_) out.push_back({t.handler, t.milliseconds});
  return out;
}

// Compares serials and not handlers: one that unregisters and registers again during a round has a
// new serial, so its old entry in the round's copy is not called.
bool RunLoop::timerAlive(uint64_t serial) const {
  return std::any_of(timers_.begin(), timers_.end(),
                     [&](const auto& t) { return t.serial == serial; });
}

bool RunLoop::fdAlive(uint64_t serial) const {
  return std::any_of(fds_.begin(), fds_.end(), [&](const auto& f) { return f.serial == serial; });
}

// Calls each registered timer once whether or not it is due, and leaves the due times alone.
// Timers registered during the round are not in the copy and wait for a later one. Returns the
// number of calls made.
int RunLoop::FireTimers() {
  // A handler may unregister itself or others while we call it: hold a
  // reference on each for the round and skip the ones no longer registered.
  std::vector<TimerEntry> round = timers_;
  for (auto& t : round) t.handler->vtbl->addRef(t.handler);
  int calls = 0;
  for (auto& t : round) {
    if (timerAlive(t.serial)) {
      t.handler->vtbl->onTimer(t.handler);
      ++calls;
    }
  }
  for (auto& t : round) t.handler->vtbl->release(t.handler);
  return calls;
}

// Waits for a descriptor, the nearest timer or maxWait, whichever comes first, and returns how
// many handlers it called. A negative maxWait counts as zero.
int RunLoop::Step(std::chrono::milliseconds maxWait) {
  using std::chrono::milliseconds;
  auto now = Clock::now();
  auto wait = std::max(maxWait, milliseconds(0));
  for (const auto& t : timers_) {
    // Rounding up matters: a timer due in 2.3 ms waits 3 ms, where 2 ms would wake too early and
    // find nothing due. The clamp can only shorten the wait, and an overdue timer makes it 0.
    auto until = std::chrono::ceil<milliseconds>(t.due - now);
    wait = std::clamp(until, milliseconds(0), wait);
  }

  std::vector<FdEntry> watched = fds_;
  std::vector<pollfd> pfds;
  for (const auto& f : watched) pfds.push_back({f.fd, POLLIN, 0});
  // With no descriptors registered, this simply sleeps for the wait.
  int ready = ::poll(pfds.data(), pfds.size(), static_cast<int>(wait.count()));
  if (ready < 0 && errno != EINTR) ready = 0;

  int calls = 0;
  if (ready > 0) {
    for (auto& f : watched) f.handler->vtbl->addRef(f.handler);
    // pfds was filled in the order of watched, so index i means the same entry in both. Hang-ups
    // and errors are passed on like readable data.
    for (size_t i = 0; i < watched.size(); ++i) {
      if ((pfds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && fdAlive(watched[i].serial)) {
        watched[i].handler->vtbl->onFDIsSet(watched[i].handler, watched[i].fd);
        ++calls;
      }
    }
    for (auto& f : watched) f.handler->vtbl->release(f.handler);
  }

  // Read again because the poll and the handlers took time. Due entries are collected before any
  // is called, since a handler may change timers_ and invalidate the iteration.
  now = Clock::now();
  std::vector<TimerEntry> due;
  for (auto& t : timers_) {
    if (t.due <= now) {
      due.push_back(t);
      // Late timers are not called in a burst to catch up.
      t.due += milliseconds(t.milliseconds);
      // A 10 ms timer due at 100 and seen at 104 is next due at 110, keeping its rhythm. Seen at
      // 135, 110 has already passed, so it moves to 145.
      if (t.due <= now) t.due = now + milliseconds(t.milliseconds);
    }
  }
  for (auto& t : due) t.handler->vtbl->addRef(t.handler);
  for (auto& t : due) {
    if (timerAlive(t.serial)) {
      t.handler->vtbl->onTimer(t.handler);
      ++calls;
    }
  }
  for (auto& t : due) t.handler->vtbl->release(t.handler);
  return calls;
}

// Step returns early whenever something happens, so it is repeated until the time is up. A
// duration of zero or less makes no step.
int RunLoop::RunFor(std::chrono::milliseconds duration) {
  auto end = Clock::now() + duration;
  int calls = 0;
  for (auto now = Clock::now(); now < end; now = Clock::now())
    calls += Step(std::chrono::ceil<std::chrono::milliseconds>(end - now));
  return calls;
}

// done is asked before the clock, so a condition that already holds gives true even with a timeout
// of zero.
bool RunLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto end = Clock::now() + timeout;
  while (!done()) {
    auto now = Clock::now();
    if (now >= end) return false;
    // The cap of 10 ms has done checked again even when no timer or descriptor wakes the loop.
    Step(std::min(std::chrono::ceil<std::chrono::milliseconds>(end - now),
                  std::chrono::milliseconds(10)));
  }
  return true;
}

// ---- PlugFrame ----

// Called by the module on the UI thread.
struct PlugFrameTable {
  static PlugFrame* self(vst3::IPlugFrame* f) {
    return OwnerOf<PlugFrame, vst3::IPlugFrameVtbl>(f);
  }
  static tresult queryInterface(vst3::IPlugFrame* f, const char* iid, void** obj) {
    PlugFrame* pf = self(f);
    // A null iid or obj falls through to AnswerQuery, which rejects it.
    if (iid != nullptr && obj != nullptr && vst3::IID_IRunLoop.Matches(iid)) {
      if (!pf->loop_) {
        *obj = nullptr;
        return kNoInterface;
      }
      // The reference goes to the loop and not to the frame, because the module will release it
      // through the loop's own table.
      pf->loop_->AddRef();
      *obj = pf->loop_->irunloop();
      return kResultOk;
    }
    return AnswerQuery(pf, f, vst3::IID_IPlugFrame, iid, obj);
  }
  static uint32_t addRef(vst3::IPlugFrame* f) { return self(f)->AddRef(); }
  static uint32_t release(vst3::IPlugFrame* f) { return self(f)->Release(); }
  static tresult resizeView(vst3::IPlugFrame* f, vst3::IPlugView* view, vst3::ViewRect* rect) {
    PlugFrame* pf = self(f);
    if (view == nullptr || rect == nullptr) return kInvalidArgument;
    // kNotImplemented stays in the record when onSize is not called.
    PlugFrame::Resize r{*rect, vst3::kNotImplemented};
    if (pf->options_.resizeResult != kResultOk) {
      pf->resizes_.push_back(r);
      return pf->options_.resizeResult;
    }
    if (pf->options_.resizeWindow && !pf->options_.resizeWindow(*rect)) {
      pf->resizes_.push_back(r);
      return kResultFalse;
    }
    if (pf->options_.callOnSize) {
      // onSize gets a copy, so whatever it writes there reaches neither the caller's rectangle nor
      // the record.
      vst3::ViewRect copy = *rect;
      r.onSizeResult = view->vtbl->onSize(view, &copy);
    }
    // Recorded after onSize returns, so a resize the view requests from inside onSize appears
    // before this one.
    pf->resizes_.push_back(r);
    return pf->options_.callOnSize ? r.onSizeResult : kResultOk;
  }

  static constexpr vst3::IPlugFrameVtbl vtbl{queryInterface, addRef, release, resizeView};
};

PlugFrame::PlugFrame(Ref<RunLoop> loop, Options options)
    : face_{&PlugFrameTable::vtbl, this}, loop_(std::move(loop)), options_(options) {}

Ref<PlugFrame> PlugFrame::Create(Ref<RunLoop> loop, Options options) {
  return Ref<PlugFrame>::Adopt(new PlugFrame(std::move(loop), options));
}

}  // namespace vexa::host
