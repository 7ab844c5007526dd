// The LV2 UI front end: a plug-in's own editor (its EditorProvider) as an
// ui:X11UI, embedded as a direct child of the host's ui:parent window. The UI
// needs no access to the DSP instance: it makes a processor of the same class
// only to hold the values the editor shows. Host values arrive through
// port_event (plain port values); the editor's edits leave through the host's
// write function as plain values, each gesture wrapped in ui:touch where the
// host offers it. The editor's timers run from the host's idle calls, no more
// often than they ask for, however often idle comes. The size follows
// ui:scaleFactor from the options and is told to the host through ui:resize.
//
// Threads: every entry (instantiate, port_event, idle, cleanup) runs on the
// host's UI thread, and the editor calls back only from inside them.
#pragma once

#include <lv2/ui/ui.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "framework/editor/editor.h"
#include "framework/lv2/features.h"
#include "framework/lv2/ports.h"
#include "framework/lv2/product.h"
#include "framework/plugin/processor.h"

namespace vexa::lv2 {

class uiInstance {
 public:
  // A new UI with its window mapped inside the parent and synchronised with
  // the server, or null with a log line when it cannot be made (no ui:parent,
  // no ui:idleInterface, no editor, a window that cannot be opened).
  static uiInstance* Create(const Plugin& plugin, LV2UI_Write_Function write,
                            LV2UI_Controller controller, LV2UI_Widget* widget,
                            const LV2_Feature* const* features);
  // Removes the editor: its window goes, also when the parent already went.
  ~uiInstance();
  uiInstance(const uiInstance&) = delete;
  uiInstance& operator=(const uiInstance&) = delete;

  void PortEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer);
  // Runs the editor's due timers; non-zero once the editor has lost its window.
  int Idle();

 private:
  class parameters;
  struct timer {
    std::chrono::nanoseconds interval;
    std::function<void()> tick;
    std::chrono::steady_clock::time_point next;
    bool live = true;
  };
  explicit uiInstance(const LV2_Feature* const* features) : log_(features) {}
  Status resize(plugin::EditorSize size);
  std::expected<plugin::EditorTimerStop, Error> startTimer(int64_t intervalNs,
                                                           std::function<void()> tick);

  Logger log_;
  const Plugin* plugin_ = nullptr;
  Layout layout_;
  LV2UI_Write_Function write_ = nullptr;
  LV2UI_Controller controller_ = nullptr;
  const LV2UI_Resize* hostResize_ = nullptr;
  const LV2UI_Touch* touch_ = nullptr;
  bool instantiating_ = true;
  std::vector<std::shared_ptr<timer>> timers_;
  std::unique_ptr<plugin::Processor> processor_;  // the values the editor shows
  plugin::EditorSize size_;
  std::unique_ptr<plugin::EditorView> view_;  // last: goes first
};

// The UI descriptors: one for each registered plug-in with an editor, in
// product order; built once, never destroyed.
const LV2UI_Descriptor* UIDescriptor(uint32_t index);

}  // namespace vexa::lv2
