// The host's UI-thread run loop (IRunLoop) and the plug frame (IPlugFrame) that
// hands it to an editor. Timers and file descriptors registered by the module
// are driven by a poll()-based loop that a test steps or runs for a time, or
// whose timers it fires at once (FireTimers) for deterministic tests. Every
// call, registration and dispatch belongs to one thread, the host's UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/ref.h"

namespace vexa::host {

class RunLoop : public RefCounted<RunLoop> {
 public:
  using Clock = std::chrono::steady_clock;

  static Ref<RunLoop> Create();
  ~RunLoop();  // releases the handlers still registered

  vst3::IRunLoop* irunloop() { return reinterpret_cast<vst3::IRunLoop*>(&face_); }

  struct Timer {
    vst3::ITimerHandler* handler;
    uint64_t milliseconds;
  };
  std::vector<Timer> timers() const;
  // unregisterTimer calls so far, found or not.
  int unregisterTimerCalls() const { return unregisterTimerCalls_; }
  size_t eventHandlerCount() const { return fds_.size(); }

  // Calls every registered timer once now, in registration order; a timer
  // unregistered by an earlier call in the same round is skipped. Returns the
  // number of calls.
  int FireTimers();
  // One turn: waits up to maxWait for a readable descriptor or the next due
  // timer, then calls the ready handlers and the due timers. Returns the
  // number of calls.
  int Step(std::chrono::milliseconds maxWait);
  // Turns until `duration` has passed. Returns the number of calls.
  int RunFor(std::chrono::milliseconds duration);
  // Turns until `done` holds or `timeout` has passed; whether `done` held.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  friend struct RunLoopTable;
  RunLoop();

  struct TimerEntry {
    uint64_t serial;
    vst3::ITimerHandler* handler;
    uint64_t milliseconds;
    Clock::time_point due;
  };
  struct FdEntry {
    uint64_t serial;
    vst3::IEventHandler* handler;
    int fd;
  };
  bool timerAlive(uint64_t serial) const;
  bool fdAlive(uint64_t serial) const;

  Face<vst3::IRunLoopVtbl, RunLoop> face_;
  std::vector<TimerEntry> timers_;
  std::vector<FdEntry> fds_;
  uint64_t nextSerial_ = 1;
  int unregisterTimerCalls_ = 0;
};

class PlugFrame : public RefCounted<PlugFrame> {
 public:
  struct Options {
    // Answer resizeView with this; on kResultOk the view's onSize is called
    // with the new rectangle first, as a host resizing its window does.
    vst3::tresult resizeResult = vst3::kResultOk;
    bool callOnSize = true;
    // The host's own window follows first (an X11 parent is resized before the
    // view hears onSize); false refuses the resize with kResultFalse.
    std::function<bool(const vst3::ViewRect&)> resizeWindow = nullptr;
  };
  struct Resize {
    vst3::ViewRect rect;
    vst3::tresult onSizeResult;  // kNotImplemented when onSize was not called
  };

  // A null loop makes a frame that offers no IRunLoop.
  static Ref<PlugFrame> Create(Ref<RunLoop> loop, Options options);
  static Ref<PlugFrame> Create(Ref<RunLoop> loop) { return Create(std::move(loop), Options{}); }

  vst3::IPlugFrame* iframe() { return reinterpret_cast<vst3::IPlugFrame*>(&face_); }
  const std::vector<Resize>& resizes() const { return resizes_; }

 private:
  friend struct PlugFrameTable;
  PlugFrame(Ref<RunLoop> loop, Options options);

  Face<vst3::IPlugFrameVtbl, PlugFrame> face_;
  Ref<RunLoop> loop_;
  Options options_;
  std::vector<Resize> resizes_;
};

}  // namespace vexa::host
