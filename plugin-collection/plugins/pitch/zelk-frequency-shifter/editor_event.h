// The editor's own input: what the window layer makes of a platform event
// (X button numbers, modifier masks, pixel positions), once, before the knob
// logic sees it. The controls take only these; no X type reaches them.
//
// Threads: plain values, made and handled on the host's UI thread.
#pragma once

#include <cstdint>

namespace zelk {

enum class editorEventKind : uint8_t {
  press,    // a button went down
  release,  // a button came up
  motion,   // the pointer moved (with the buttons still held)
  wheel,    // wheel notches over the panel
  cancel,   // the gesture must end: focus lost, window hidden or going away
};

enum class editorButton : uint8_t { none, left, right };

struct editorEvent {
  editorEventKind kind = editorEventKind::cancel;
  double x = 0, y = 0;                       // design units of the panel, y down
  editorButton button = editorButton::none;  // press and release
  bool shift = false;
  bool control = false;
  bool leftDown = false, rightDown = false;  // motion: the buttons held
  double ticks = 0;                          // wheel: notches, up positive
  bool operator==(const editorEvent&) const = default;
};

// What a drag needs from the window: the pointer kept while the button is
// held, wherever it goes.
class zelkPointerGrab {
 public:
  // Whether the pointer is now grabbed; without a grab there is no drag.
  virtual bool capture() = 0;
  virtual void ungrab() = 0;

 protected:
  ~zelkPointerGrab() = default;
};

}  // namespace zelk
