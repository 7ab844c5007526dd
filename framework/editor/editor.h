// The editor programming interface: what a plug-in implements to offer its own
// editor window (EditorView and its optional companions), and the EditorContext
// the framework hands it, through which the editor reads and edits parameters,
// asks the host for a new size and starts run-loop timers.
//
// Threads: every call in both directions runs on the host's UI thread (the
// thread that calls IPlugView and drives the run loop); nothing here locks.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "framework/base/error.h"

namespace vexa::plugin {

// The platform type name the host passes with attached(); on Linux the parent
// is an X11 window ID.
inline constexpr std::string_view kPlatformX11EmbedWindowID = "X11EmbedWindowID";

struct EditorSize {
  int32_t Width = 0;
  int32_t Height = 0;
  bool operator==(const EditorSize&) const = default;
};

struct EditorKey {
  uint16_t Character = 0;  // UTF-16 unit
  int16_t Code = 0;        // VST 3 virtual key code
  int16_t Modifiers = 0;   // VST 3 key modifier bits
};

class EditorView {
 public:
  virtual ~EditorView() = default;
  // parent is the host's native window (an X11 window ID for X11EmbedWindowID).
  virtual Status Attach(std::string_view platform, uintptr_t parent) = 0;
  virtual EditorSize InitialSize() = 0;
  virtual void Remove() = 0;
  virtual Status Resize(EditorSize size) = 0;
  virtual bool SupportsPlatform(std::string_view platform) = 0;
};

// Optional: keys, wheel and focus from the host, delivered only while attached.
class EditorInput {
 public:
  virtual ~EditorInput() = default;
  virtual void OnFocus(bool focused) = 0;
  // Whether the editor handled the key.
  virtual bool OnKey(EditorKey key, bool down) = 0;
  // Whether the editor handled the wheel.
  virtual bool OnWheel(float distance) = 0;
};

// Optional: the editor accepts host-chosen sizes near the asked ones.
class ResizableEditor {
 public:
  virtual ~ResizableEditor() = default;
  virtual EditorSize ConstrainSize(EditorSize size) = 0;
};

// Optional: the editor follows the host's content scale factor.
class ScalableEditor {
 public:
  virtual ~ScalableEditor() = default;
  virtual Status SetScaleFactor(float factor) = 0;
};

// Optional: an editor whose own child window a host embeds by its ID. An LV2
// X11 UI hands the host this window (the direct child of the parent it was
// given) as its widget. 0 while the editor is not attached.
class NativeWindowEditor {
 public:
  virtual ~NativeWindowEditor() = default;
  virtual uintptr_t NativeWindow() const = 0;
};

// Parameter access for an editor: reads the instance's current values and
// turns edits into the host's begin/perform/end protocol, through the backend
// the plug-in format's front end provides (VST 3: the component handler; LV2:
// port writes and touches; CLAP: parameter output events and gestures).
class EditorParameterBackend;

class EditorParameters {
 public:
  EditorParameters() = default;
  explicit EditorParameters(std::shared_ptr<EditorParameterBackend> backend)
      : backend_(std::move(backend)) {}

  struct Value {
    double Normalized = 0;
    bool Found = false;
  };
  // The current normalized value; {0, false} for an unknown ID.
  Value Normalized(uint32_t id) const;
  // Unknown ID: Error -2. Tells the host beginEdit / endEdit (nothing when the
  // host gave no component handler).
  Status BeginEdit(uint32_t id) const;
  Status EndEdit(uint32_t id) const;
  // Unknown ID or non-finite value: Error -2. The value is clamped to 0..1, set
  // as the controller's setParamNormalized would, then sent as performEdit.
  Status PerformEdit(uint32_t id, double normalized) const;

 private:
  std::shared_ptr<EditorParameterBackend> backend_;  // none: every ID is unknown
};

// What EditorParameters forwards to; a front end implements it with the
// semantics stated on EditorParameters. UI thread.
class EditorParameterBackend {
 public:
  virtual ~EditorParameterBackend() = default;
  virtual EditorParameters::Value Normalized(uint32_t id) const = 0;
  virtual Status BeginEdit(uint32_t id) = 0;
  virtual Status PerformEdit(uint32_t id, double normalized) = 0;
  virtual Status EndEdit(uint32_t id) = 0;
};

// Stops a timer started through EditorContext::StartTimer; a second call does nothing.
using EditorTimerStop = std::function<void()>;

struct EditorContext {
  using ResizeBinding = std::function<Status(EditorSize)>;
  using StartTimerBinding = std::function<std::expected<EditorTimerStop, Error>(
      int64_t intervalNs, std::function<void()> tick)>;
  using MarkDirtyBinding = std::function<Status()>;
  using WatchFdBinding =
      std::function<std::expected<EditorTimerStop, Error>(int fd, std::function<void()> ready)>;

  EditorParameters Parameters;
  ResizeBinding resize;
  StartTimerBinding startTimer;
  MarkDirtyBinding markDirty;
  // Optional: only where the host's loop can watch descriptors (CLAP's
  // posix-fd-support).
  WatchFdBinding watchFd;

  // Asks the host for a new size; it answers through the view's onSize (Resize).
  // Without a binding: Error -1.
  Status RequestResize(EditorSize size) const;
  // Calls tick every intervalNs (rounded up to whole milliseconds) from the
  // host's run loop. Without a binding, or on a host without a run loop: Error -1.
  std::expected<EditorTimerStop, Error> StartTimer(int64_t intervalNs,
                                                   std::function<void()> tick) const;
  // Tells the host the editor's state changed. Without a binding: Error -1.
  Status MarkDirty() const;
  // Calls ready from the host's UI-thread loop whenever fd is readable (or in
  // error), until the returned stop is called: an editor's connection can then
  // be served as soon as data arrives, between its timer ticks. Without a
  // binding, or when the host cannot watch descriptors: Error -1, and the
  // editor relies on its timer alone.
  std::expected<EditorTimerStop, Error> WatchFd(int fd, std::function<void()> ready) const;
};

}  // namespace vexa::plugin
