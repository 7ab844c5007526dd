// Helpers for the harness's own tests: an allocation counter (the test binary
// replaces global operator new) and plug-in-side objects in C layout that
// record what the host does to them.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/vst3/abi.h"

namespace vexa::host::testing {

// Number of global operator new calls so far in this process.
long Allocations();

// A plug-in-side ITimerHandler, IEventHandler or IPlugView with a reference
// count and the calls it received. `onTimer` may run an action once.
struct FakeTimer {
  const vst3::ITimerHandlerVtbl* vtbl;
  std::atomic<uint32_t> refs{1};
  int ticks = 0;
  void (*action)(FakeTimer*) = nullptr;
  void* context = nullptr;
  FakeTimer();
  vst3::ITimerHandler* iface() { return reinterpret_cast<vst3::ITimerHandler*>(this); }
};

struct FakeEventHandler {
  const vst3::IEventHandlerVtbl* vtbl;
  std::atomic<uint32_t> refs{1};
  std::vector<int> fds;  // every onFDIsSet, in order
  void (*action)(FakeEventHandler*, int fd) = nullptr;
  FakeEventHandler();
  vst3::IEventHandler* iface() { return reinterpret_cast<vst3::IEventHandler*>(this); }
};

struct FakeView {
  const vst3::IPlugViewVtbl* vtbl;
  std::atomic<uint32_t> refs{1};
  std::vector<vst3::ViewRect> sizes;  // every onSize, in order
  vst3::tresult onSizeResult = vst3::kResultOk;
  FakeView();
  vst3::IPlugView* iface() { return reinterpret_cast<vst3::IPlugView*>(this); }
};

}  // namespace vexa::host::testing
