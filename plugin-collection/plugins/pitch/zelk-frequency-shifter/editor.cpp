#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "framework/base/format.h"
#include "framework/base/sigpipe.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/captions.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_paint.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_x11.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/processor.h"

namespace zelk {

const double frequencyDialExponent = std::exp2(static_cast<double>(-2.07f));

namespace {

constexpr std::string_view kInvalidAttachment = "invalid Zelk Frequency Shifter X11 attachment";

// Farther than any window can report (16-bit pixels at the smallest scale):
// positions beyond are not pointer positions.
constexpr double kFarthest = 1 << 20;

bool usablePosition(const editorEvent& e) {
  return std::isfinite(e.x) && std::isfinite(e.y) && std::abs(e.x) <= kFarthest &&
         std::abs(e.y) <= kFarthest;
}

const vexa::param::Parameter& param(const processor& p, uint32_t id) {
  return *p.controls[id];
}

// The plain value the knob of id shows.
double dialPlain(const processor& p, uint32_t id) {
  return id == kFrequency ? p.frequency() : static_cast<double>(p.legacyPlain(id));
}

}  // namespace

// ---- knob laws ----

double dialPosition(const processor& p, uint32_t id, double plain) {
  const auto& prm = param(p, id);
  double pos = std::clamp((plain - prm.Min) / (prm.Max - prm.Min), 0.0, 1.0);
  if (id == kFrequency) pos = std::pow(pos, frequencyDialExponent);
  return pos;
}

int dialGlyph(const processor& p, uint32_t id, double plain) {
  const double pos = dialPosition(p, id, plain);
  if (p.editorEdition == editorRetained)
    return static_cast<int>(__builtin_roundeven(kPointerSteps * pos));
  return std::min(static_cast<int>((kPointerSteps + 1) * pos), kPointerSteps);
}

double dialAdjust(const processor& p, uint32_t id, double steps) {
  const auto& prm = param(p, id);
  double pos = std::clamp(dialPosition(p, id, dialPlain(p, id)) + steps, 0.0, 1.0);
  if (id == kFrequency) pos = std::pow(pos, 1 / frequencyDialExponent);
  return prm.Normalize(static_cast<float>((prm.Max - prm.Min) * pos + prm.Min));
}

double dialCircular(const processor& p, uint32_t id, double dx, double dy) {
  const auto& prm = param(p, id);
  const double a = std::atan2(dx, -dy) * 180 / M_PI;
  const double t = std::fmod(a - kKnobStartAngle + 720, 360);
  const double span = prm.Max - prm.Min + 1;
  double value = t * span / kKnobSweep;
  if (value > prm.Max) value -= span;
  if (value < prm.Min) value += span;
  if (value < prm.Min || value > prm.Max) return prm.GetNormalized();
  return prm.Normalize(static_cast<float>(value));
}

std::string dialCaption(std::string_view unit, double value) {
  std::string text = value == 0 ? "0" : vexa::Sprintf("%.4g", value);
  text += unit;
  return text;
}

EditorSize zelkScaledSize(double scale) {
  return {static_cast<int32_t>(std::round(kDesignWidth * scale)),
          static_cast<int32_t>(std::round(kDesignHeight * scale))};
}

editorFrame makeEditorFrame(const processor& p) {
  const double f = p.frequency();
  const double m = p.legacyPlain(kMix);
  return {{dialGlyph(p, kFrequency, f), dialGlyph(p, kMix, m)},
          {dialCaption("Hz", f), dialCaption("%", m)}};
}

// ---- edits ----

zelkControls::zelkControls(processor& p, EditorContext ctx)
    : proc(p), context(std::move(ctx)), size(zelkScaledSize(1)) {}

bool zelkControls::retained() const {
  return proc.editorEdition == editorRetained;
}

void zelkControls::applyEdit(uint32_t id, bool complete, double value) {
  const auto& params = context.Parameters;
  if (editing && editID != id) {
    (void)params.EndEdit(editID);
    editing = false;
  }
  const auto current = params.Normalized(id);
  if (current.Found && std::isfinite(value) && std::abs(value - current.Normalized) > 1e-9) {
    if (!editing) {
      // The host refused the gesture: drop this change; the next one tries again.
      if (!params.BeginEdit(id)) return;
      editing = true;
      editID = id;
    }
    (void)params.PerformEdit(id, value);
  }
  if (complete) finishEdit();
}

void zelkControls::adjustDial(uint32_t id, bool complete, double step) {
  if (retained()) step *= 2;
  applyEdit(id, complete, dialAdjust(proc, id, step));
}

void zelkControls::finishEdit() {
  if (!editing) return;
  editing = false;
  (void)context.Parameters.EndEdit(editID);
}

// ---- input ----

bool zelkControls::handle(const editorEvent& e) {
  switch (e.kind) {
    case editorEventKind::press:
      return press(e);
    case editorEventKind::release:
      // Only the dragging button's release ends the drag.
      if (!dragging() || e.button != button) return false;
      cancel(grab);
      return true;
    case editorEventKind::motion:
      return move(e);
    case editorEventKind::wheel:
      return usablePosition(e) && wheel(knobAt(e.x, e.y), e.shift, e.ticks);
    case editorEventKind::cancel:
      cancel(grab);
      return true;
  }
  return false;
}

int zelkControls::knobAt(double x, double y) const {
  const int w = size.Width, h = size.Height;
  if (w <= 0 || h <= 0) return -1;
  // The box's edges on the pixel grid the positions come from, as positions:
  // a pixel is inside exactly when it lies between the edges' pixels.
  const auto edgeX = [w](double u) { return zelkDesignX(zelkPixelX(u, w), w); };
  const auto edgeY = [h](double u) { return zelkDesignY(zelkPixelY(u, h), h); };
  for (int k = 0; k < 2; ++k) {
    const double cx = zelkKnobX(k, retained()), cy = zelkKnobs[k].y;
    if (y < edgeY(cy - kKnobHitReach) || y >= edgeY(cy + kKnobHitReach)) continue;
    if (edgeX(cx - kKnobHitReach) <= x && x < edgeX(cx + kKnobHitReach)) return k;
  }
  return -1;
}

bool zelkControls::press(const editorEvent& e) {
  if (e.button == editorButton::none || !usablePosition(e)) return false;
  const int knob = knobAt(e.x, e.y);
  if (knob < 0) return false;
  const editorButton b = e.button;
  if (dragging()) {
    // Another button during a drag changes nothing. A second press of the
    // dragging button means its release went elsewhere (the grab was lost
    // with the window's visibility): that drag is over, this one starts anew.
    if (b != button) return false;
    cancel(grab);
  }
  const auto id = static_cast<uint32_t>(knob);
  if (!retained() && e.control) {
    applyEdit(id, true, param(proc, id).Normalize(20));
    return true;
  }
  if (retained() && e.control && b == editorButton::right) {
    applyEdit(id, true, param(proc, id).Normalize(0));
    return true;
  }
  if (retained() && b == editorButton::right) return false;
  if (grab == nullptr || !grab->capture()) return false;
  button = b;
  dial = knob;
  lastY = e.y;
  return true;
}

bool zelkControls::move(const editorEvent& e) {
  if (!dragging() || size.Width <= 0 || size.Height <= 0) return false;
  // Motion without the dragging button: its release went elsewhere.
  if (!(button == editorButton::left ? e.leftDown : e.rightDown)) {
    cancel(grab);
    return true;
  }
  if (!usablePosition(e)) return false;
  const auto id = static_cast<uint32_t>(dial);
  if (button == editorButton::left) {
    // The step is the whole pixels the pointer moved, in design units: the
    // difference of two converted positions would carry their rounding.
    const double pixels = zelkPixelY(lastY, size.Height) - zelkPixelY(e.y, size.Height);
    const double dy = zelkDesignY(pixels, size.Height);
    lastY = e.y;
    if (dy != 0) adjustDial(id, false, e.shift ? dy / 4000 : dy / 400);
    return true;
  }
  applyEdit(id, false,
            dialCircular(proc, id, e.x - zelkKnobX(dial, retained()), e.y - zelkKnobs[dial].y));
  return true;
}

bool zelkControls::wheel(int knob, bool fine, double ticks) {
  if (!retained() || knob < 0 || !std::isfinite(ticks) || ticks == 0) return false;
  adjustDial(static_cast<uint32_t>(knob), true, ticks * (fine ? 0.00075 : 0.0075));
  return true;
}

void zelkControls::cancel(zelkPointerGrab* holder) {
  if (dragging()) {
    button = editorButton::none;
    if (holder != nullptr) holder->ungrab();
  }
  finishEdit();
}

// ---- the view ----

zelkX11::zelkX11(processor& p, EditorContext ctx) : zelkControls(p, std::move(ctx)), target(size) {}

zelkX11::~zelkX11() {
  Remove();
}

bool zelkX11::SupportsPlatform(std::string_view platform) {
  return platform == vexa::plugin::kPlatformX11EmbedWindowID;
}

vexa::Status zelkX11::Attach(std::string_view platform, uintptr_t parent) {
  // X window ids are 32-bit; anything wider is not a window.
  if (platform != vexa::plugin::kPlatformX11EmbedWindowID || parent == 0 || parent > 0xFFFFFFFFu ||
      attachment != zelkAttachment::detached)
    return vexa::Fail(vexa::Error(std::string(kInvalidAttachment)));
  // Hosts that scale before attaching make their window at the size they last
  // agreed to (getSize), not at the scaled one: ask for the scaled size now,
  // and if the host refuses, stay at the size its window has. The window opens
  // at `size`, the size the host agreed to, either way.
  if (target != size) (void)requestTarget(size);
  // A host that attached the view again from inside resizeView keeps that attachment.
  if (attachment != zelkAttachment::detached)
    return vexa::Fail(vexa::Error(std::string(kInvalidAttachment)));
  auto opened = openZelkX11Window(static_cast<uint32_t>(parent), size);
  if (!opened)
    return vexa::Fail(vexa::Errorf("create Zelk Frequency Shifter X11 child: %w", opened.error()));
  std::shared_ptr<zelkX11Window> win = std::move(*opened);
  captions =
      openZelkCaptionRenderer(win->pixels.masks[0], win->pixels.masks[1], win->pixels.masks[2]);
  window = win;
  grab = win.get();
  attachment = zelkAttachment::attaching;

  // The host may remove the view, and attach it again, from inside registerTimer.
  std::weak_ptr<zelkX11Window> of = win;
  auto started = context.StartTimer(kTickNanoseconds, [this, of] { tick(of); });
  if (!started) {
    if (attachment == zelkAttachment::attaching) Remove();
    return vexa::Fail(started.error());
  }
  if (attachment != zelkAttachment::attaching) {
    if (*started) (*started)();
    return vexa::Fail(
        vexa::Error("Zelk Frequency Shifter editor closed during timer registration"));
  }
  stop = std::move(*started);
  if (win->alive()) {
    attachment = zelkAttachment::attached;
    // Input is then handled when it arrives; without it, at the next tick.
    auto watched = context.WatchFd(xcb_get_file_descriptor(win->conn), [this, of] { tick(of); });
    if (watched && attachment == zelkAttachment::attached && window == win) {
      unwatch = std::move(*watched);
    } else if (watched && *watched) {
      (*watched)();
    }
    draw();
    return {};
  }
  Remove();
  return vexa::Fail(vexa::Error("Zelk Frequency Shifter X11 parent destroyed during attachment"));
}

void zelkX11::Remove() {
  if (attachment == zelkAttachment::detached) return;
  attachment = zelkAttachment::detached;
  std::shared_ptr<zelkX11Window> old = std::exchange(window, nullptr);
  grab = nullptr;
  auto stopTick = std::exchange(stop, nullptr);
  auto unwatchFd = std::exchange(unwatch, nullptr);
  painter.reset();
  captions.reset();
  rendered = {};
  if (stopTick) stopTick();
  if (unwatchFd) unwatchFd();
  cancel(old.get());
  old->close();
}

vexa::Status zelkX11::Resize(EditorSize newSize) {
  if (newSize != target) return vexa::Fail(vexa::Error("fixed Zelk Frequency Shifter editor size"));
  if (newSize == size) return {};
  if (attachment != zelkAttachment::detached) {
    if (auto s = window->resize(newSize); !s)
      return vexa::Fail(vexa::Errorf("resize Zelk Frequency Shifter X11 editor: %w", s.error()));
  }
  size = newSize;
  painter.reset();
  draw();
  return {};
}

vexa::Status zelkX11::SetScaleFactor(float scale) {
  if (!(scale >= 0.5f && scale <= 8.0f))
    return vexa::Fail(vexa::Error("invalid Zelk Frequency Shifter scale"));
  const EditorSize previous = target;
  target = zelkScaledSize(scale);
  if (attachment != zelkAttachment::detached && target != size) return requestTarget(previous);
  return {};
}

vexa::Status zelkX11::requestTarget(EditorSize previous) {
  // Held, not compared by address: a window opened by a new attachment inside
  // resizeView may be given the old one's address.
  const std::shared_ptr<zelkX11Window> win = window;
  const EditorSize asked = target;
  auto s = context.RequestResize(asked);
  if (!s && window == win && target == asked) target = previous;
  return s;
}

uintptr_t zelkX11::NativeWindow() const {
  return window ? window->child : 0;
}

void zelkX11::OnFocus(bool focused) {
  if (focused) return;
  handle({.kind = editorEventKind::cancel});
}

bool zelkX11::OnWheel(float distance) {
  if (!retained() || attachment == zelkAttachment::detached) return false;
  auto at = window->pointerInside();
  if (!at) return false;
  const bool handled = handle(window->wheelAt(*at, distance));
  if (handled) draw();
  return handled;
}

// ---- tick and drawing ----

void zelkX11::tick(std::weak_ptr<zelkX11Window> of) {
  std::shared_ptr<zelkX11Window> win = of.lock();
  if (attachment == zelkAttachment::detached || !win || win != window) return;
  xcb_connection_t* c = win->conn;
  bool lost;
  {
    vexa::SigpipeGuard guard;
    xcb_generic_error_t* err = nullptr;
    auto* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), &err);
    lost = focus == nullptr || err != nullptr;
    std::free(focus);
    std::free(err);
  }
  if (lost) {
    Remove();
    return;
  }
  // Reading events writes nothing to the server; the window's own requests
  // (grab, ungrab) and draw guard themselves, and the edits are the host's.
  for (int i = 0; i < 128; ++i) {
    xcb_generic_event_t* ev = xcb_poll_for_event(c);
    if (ev == nullptr) break;
    const zelkX11Notice notice = win->translate(*ev);
    std::free(ev);
    switch (notice.what) {
      case zelkX11Notice::kind::gesture:
        handle(notice.event);
        break;
      case zelkX11Notice::kind::exposed:
        dirty = true;
        break;
      case zelkX11Notice::kind::destroyed:
        win->child = 0;  // already gone with its parent
        Remove();
        return;
      case zelkX11Notice::kind::none:
        break;
    }
    // An edit may have let the host remove the view, or replace its window.
    if (attachment == zelkAttachment::detached || window != win) return;
  }
  if (window == win) draw();
}

void zelkX11::draw() {
  if (attachment == zelkAttachment::detached) return;
  vexa::SigpipeGuard guard;
  editorFrame next = makeEditorFrame(proc);
  if (!painter) {
    painter = newZelkPainter(size.Width, size.Height, proc.editorEdition);
    painter->update(next.glyph[0], next.glyph[1]);
  } else if (next.glyph != frame.glyph) {
    painter->update(next.glyph[0], next.glyph[1]);
  } else if (next.text == frame.text && !dirty) {
    return;
  }
  frame = std::move(next);
  dirty = false;
  if (captions) {
    rendered.assign(painter->pixels.begin(), painter->pixels.end());
    if (captions->paint(rendered, size.Width, size.Height, retained(), frame.text[0],
                        frame.text[1])) {
      window->present(rendered, nullptr, retained());
      return;
    }
  }
  window->present(painter->pixels, &frame.text, retained());
}

// ---- the processor's editor ----

std::unique_ptr<vexa::plugin::EditorView> NewEditor(processor& p, const EditorContext& ctx) {
  return std::make_unique<zelkX11>(p, ctx);
}

}  // namespace zelk
