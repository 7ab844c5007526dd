// The frequency shifter's editor: a fixed-layout panel with the Frequency and
// Mix knobs in an X11 child window. zelkControls is the knob logic: it takes
// editor events (editor_event.h) and turns them into parameter edits (begin,
// perform, end), with no X server and no host needed. zelkX11 is the view the
// framework's bridge drives: attachment, size and scale, host input, and a
// 20 ms run-loop tick that has the window translate X events for the controls
// and redraws when a knob or a read-out changed. Where the host's loop can watch
// file descriptors, the window's X connection is also served as soon as data
// arrives; the tick alone keeps the editor working everywhere else.
//
// Threads: every entry runs on the host's UI thread (view calls and timer
// ticks); the editor starts no thread and takes no lock. It reads parameters
// through the processor's atomic accessors and edits them only through the
// EditorContext. A lost X connection or a destroyed parent detaches the editor
// at the next tick; nothing here exits or throws into the host.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/editor/editor.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/edition.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_event.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_layout.h"

namespace zelk {

class processor;
class zelkCaptionRenderer;
class zelkPainter;
class zelkX11Window;

using vexa::plugin::EditorContext;
using vexa::plugin::EditorSize;

// 2 raised to the single-precision value of -2.07: the power law that spreads
// the low frequencies over the Frequency knob's travel.
extern const double frequencyDialExponent;

inline constexpr int64_t kTickNanoseconds = 20'000'000;

// Knob position 0..1 of parameter id (0 Frequency, 1 Mix) at a plain value.
double dialPosition(const processor& p, uint32_t id, double plain);
// Pointer position 0..64 as the painter takes it.
int dialGlyph(const processor& p, uint32_t id, double plain);
// The normalized value `steps` of the travel away from the current position.
double dialAdjust(const processor& p, uint32_t id, double steps);
// The normalized value for a pointer at (dx, dy) design units from the knob's
// centre (y down), or the current value when that angle is outside the range.
double dialCircular(const processor& p, uint32_t id, double dx, double dy);
// The read-out: shortest form with at most four significant digits, then the unit.
std::string dialCaption(std::string_view unit, double value);
// Pixel size of the panel at a scale factor.
EditorSize zelkScaledSize(double scale);

// What a frame shows: pointer positions and read-outs of Frequency and Mix.
struct editorFrame {
  std::array<int, 2> glyph{};
  std::array<std::string, 2> text;
  bool operator==(const editorFrame&) const = default;
};
editorFrame makeEditorFrame(const processor& p);

// The knob logic: hit tests, drags, resets, the wheel and the edit protocol
// with the host, driven by editor events.
struct zelkControls {
  zelkControls(processor& p, EditorContext ctx);

  // The one entry for input. Any sequence of events, with any values, is
  // safe: nothing crashes, only finite values are sent, and an edit opened by
  // a drag is ended by the release of the dragging button or by a cancel
  // (a libFuzzer target feeds it random sequences). Returns whether the event
  // did something: a drag begun, moved or ended, a reset, a wheel step.
  bool handle(const editorEvent& e);

  // Knob under a position in design units: 0 Frequency, 1 Mix, -1 none.
  int knobAt(double x, double y) const;
  bool dragging() const { return button != editorButton::none; }
  bool retained() const;

  // Applies a normalized value to id: opens an edit on the first change, keeps
  // it open, and closes it when complete. A non-finite value changes nothing.
  void applyEdit(uint32_t id, bool complete, double value);
  // applyEdit of a relative step of the knob's travel.
  void adjustDial(uint32_t id, bool complete, double step);
  // Ends the open edit, if any.
  void finishEdit();
  // Ends a drag, releasing the pointer through `holder` (the window that
  // grabbed it, if it is still there), and any open edit.
  void cancel(zelkPointerGrab* holder);

  processor& proc;
  EditorContext context;
  // The window's pixel size. Positions come from its pixel grid: hit boxes
  // and drag steps are measured on that grid.
  EditorSize size;
  zelkPointerGrab* grab = nullptr;  // the window's pointer grab while attached; none: no drags
  bool editing = false;             // an edit is open with the host
  uint32_t editID = 0;              // the open edit's parameter
  editorButton button = editorButton::none;  // of the drag in progress
  int dial = 0;                              // knob of the drag in progress
  double lastY = 0;                          // pointer y at the last drag step, design units

 private:
  bool press(const editorEvent& e);
  bool move(const editorEvent& e);
  bool wheel(int knob, bool fine, double ticks);
};

// The view's life, one value that the entries check; the window exists
// exactly while the view is not detached.
enum class zelkAttachment : uint8_t {
  detached,   // created, removed, or its window or server went away
  attaching,  // the window is open and its timer being started: the host may call in
  attached,
};

class zelkX11 : public zelkControls,
                public vexa::plugin::EditorView,
                public vexa::plugin::EditorInput,
                public vexa::plugin::ScalableEditor,
                public vexa::plugin::NativeWindowEditor {
 public:
  zelkX11(processor& p, EditorContext ctx);
  ~zelkX11() override;  // removes

  // EditorView
  vexa::Status Attach(std::string_view platform, uintptr_t parent) override;
  EditorSize InitialSize() override { return target; }
  void Remove() override;
  vexa::Status Resize(EditorSize newSize) override;
  bool SupportsPlatform(std::string_view platform) override;
  // EditorInput
  void OnFocus(bool focused) override;
  bool OnKey(vexa::plugin::EditorKey, bool) override { return false; }
  bool OnWheel(float distance) override;
  // ScalableEditor
  vexa::Status SetScaleFactor(float scale) override;
  // NativeWindowEditor: the child window, while there is one.
  uintptr_t NativeWindow() const override;

  // The 20 ms tick for the window it was started with.
  void tick(std::weak_ptr<zelkX11Window> of);
  void draw();
  // Asks the host for `target`; when it refuses and neither the window nor
  // the target changed meanwhile (the host may remove, attach or rescale the
  // view from inside resizeView), the target goes back to `previous`.
  vexa::Status requestTarget(EditorSize previous);

  zelkAttachment attachment = zelkAttachment::detached;
  std::shared_ptr<zelkX11Window> window;          // unless detached
  vexa::plugin::EditorTimerStop stop;             // stops the tick
  vexa::plugin::EditorTimerStop unwatch;          // stops serving the connection's descriptor
  editorFrame frame;                              // what was last presented
  std::unique_ptr<zelkPainter> painter;           // rebuilt after a size change
  std::unique_ptr<zelkCaptionRenderer> captions;  // none: core-font captions
  std::vector<uint32_t> rendered;                 // the painter's pixels with captions drawn in
  EditorSize target;                              // the only size the editor accepts
  bool dirty = false;
};

}  // namespace zelk
