// The frequency shifter's editor: a fixed-layout panel with the Frequency and
// Mix knobs in an X11 child window. zelkControls turns gestures into parameter
// edits (begin, perform, end); zelkX11 is the view the framework's bridge
// drives: attachment, size and scale, host input, and a 20 ms run-loop tick
// that reads X events and redraws when a knob or a read-out changed.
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

// The editing half: parameter values and the edit protocol with the host.
struct zelkControls {
  processor& proc;
  EditorContext context;
  bool editing = false;
  uint32_t editID = 0;

  zelkControls(processor& p, EditorContext ctx) : proc(p), context(std::move(ctx)) {}
  bool retained() const;
  // Applies a normalized value to id: opens an edit on the first change, keeps
  // it open, and closes it when complete.
  void applyEdit(uint32_t id, bool complete, double value);
  // applyEdit of a relative step of the knob's travel.
  void adjustDial(uint32_t id, bool complete, double step);
  // Ends the open edit, if any.
  void finishEdit();
};

class zelkX11 : public zelkControls,
                public vexa::plugin::EditorView,
                public vexa::plugin::EditorInput,
                public vexa::plugin::ScalableEditor {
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

  // The 20 ms tick for the window it was started with.
  void tick(std::weak_ptr<zelkX11Window> of);
  void draw();
  // Knob under a pixel position: 0 Frequency, 1 Mix, -1 none.
  int dialAt(int x, int y) const;
  // X button b pressed at (x, y) with modifier state.
  void press(int b, int x, int y, uint16_t state);
  // Pointer motion to (x, y) with the event's modifier and button state.
  void move(int x, int y, uint16_t state);
  bool wheel(int knob, bool fine, double ticks);
  void cancel(zelkX11Window* win);
  // Asks the host for `target`; when it refuses and neither the window nor
  // the target changed meanwhile (the host may remove, attach or rescale the
  // view from inside resizeView), the target goes back to `previous`.
  vexa::Status requestTarget(EditorSize previous);

  std::shared_ptr<zelkX11Window> window;          // present while attached
  vexa::plugin::EditorTimerStop stop;             // stops the tick
  editorFrame frame;                              // what was last presented
  std::unique_ptr<zelkPainter> painter;           // rebuilt after a size change
  std::unique_ptr<zelkCaptionRenderer> captions;  // none: core-font captions
  std::vector<uint32_t> rendered;                 // the painter's pixels with captions drawn in
  EditorSize size;    // the size the host last agreed to: 223 x 129, then each Resize
  EditorSize target;  // the only size the editor accepts
  bool dirty = false;
  int button = 0;  // X button of the drag in progress (1 or 3), 0 none
  int dial = 0;    // knob of the drag in progress
  int lastY = 0;   // pointer y at the last drag step, pixels
};

}  // namespace zelk
