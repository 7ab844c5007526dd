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
constexpr uint16_t kShiftMask = XCB_MOD_MASK_SHIFT;
constexpr uint16_t kControlMask = XCB_MOD_MASK_CONTROL;
constexpr uint32_t kXEmbedFocusOut = 5;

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
  if (p.editorEdition == editorRetained) return static_cast<int>(__builtin_roundeven(64 * pos));
  return std::min(static_cast<int>(65 * pos), 64);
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
  const double t = std::fmod(a - 225 + 720, 360);
  const double span = prm.Max - prm.Min + 1;
  double value = t * span / 270;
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
  if (current.Found && std::abs(value - current.Normalized) > 1e-9) {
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

// ---- the view ----

zelkX11::zelkX11(processor& p, EditorContext ctx)
    : zelkControls(p, std::move(ctx)), size(zelkScaledSize(1)), target(size) {}

zelkX11::~zelkX11() {
  Remove();
}

bool zelkX11::SupportsPlatform(std::string_view platform) {
  return platform == vexa::plugin::kPlatformX11EmbedWindowID;
}

vexa::Status zelkX11::Attach(std::string_view platform, uintptr_t parent) {
  // X window ids are 32-bit; anything wider is not a window.
  if (platform != vexa::plugin::kPlatformX11EmbedWindowID || parent == 0 || parent > 0xFFFFFFFFu ||
      window)
    return vexa::Fail(vexa::Error(std::string(kInvalidAttachment)));
  // Hosts that scale before attaching make their window at the size they last
  // agreed to (getSize), not at the scaled one: ask for the scaled size now,
  // and if the host refuses, stay at the size its window has. The window opens
  // at `size`, the size the host agreed to, either way.
  if (target != size) (void)requestTarget(size);
  // A host that attached the view again from inside resizeView keeps that attachment.
  if (window) return vexa::Fail(vexa::Error(std::string(kInvalidAttachment)));
  auto opened = openZelkX11Window(static_cast<uint32_t>(parent), size);
  if (!opened)
    return vexa::Fail(vexa::Errorf("create Zelk Frequency Shifter X11 child: %w", opened.error()));
  std::shared_ptr<zelkX11Window> win = std::move(*opened);
  captions =
      openZelkCaptionRenderer(win->pixels.masks[0], win->pixels.masks[1], win->pixels.masks[2]);
  window = win;

  std::weak_ptr<zelkX11Window> of = win;
  auto started = context.StartTimer(kTickNanoseconds, [this, of] { tick(of); });
  if (!started) {
    if (window == win) Remove();
    return vexa::Fail(started.error());
  }
  if (window != win) {
    if (*started) (*started)();
    return vexa::Fail(
        vexa::Error("Zelk Frequency Shifter editor closed during timer registration"));
  }
  stop = std::move(*started);
  if (win->alive()) {
    draw();
    return {};
  }
  Remove();
  return vexa::Fail(vexa::Error("Zelk Frequency Shifter X11 parent destroyed during attachment"));
}

void zelkX11::Remove() {
  if (!window) return;
  std::shared_ptr<zelkX11Window> old = std::exchange(window, nullptr);
  auto stopTick = std::exchange(stop, nullptr);
  painter.reset();
  captions.reset();
  rendered = {};
  if (stopTick) stopTick();
  cancel(old.get());
  old->close();
}

vexa::Status zelkX11::Resize(EditorSize newSize) {
  if (newSize != target) return vexa::Fail(vexa::Error("fixed Zelk Frequency Shifter editor size"));
  if (newSize == size) return {};
  if (window) {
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
  if (window && target != size) return requestTarget(previous);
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

void zelkX11::OnFocus(bool focused) {
  if (focused) return;
  cancel(window.get());
}

bool zelkX11::OnWheel(float distance) {
  if (!retained() || !window) return false;
  auto at = window->pointerInside();
  if (!at) return false;
  const bool handled = wheel(dialAt(at->x, at->y), (at->mask & kShiftMask) != 0, distance);
  if (handled) draw();
  return handled;
}

// ---- gestures ----

int zelkX11::dialAt(int x, int y) const {
  const auto Y = [&](double u) { return std::round(u * size.Height / kDesignHeight); };
  const auto X = [&](double u) { return std::round(size.Width * u / kDesignWidth); };
  if (y < Y(40) || y >= Y(88)) return -1;
  const double left = retained() ? 38 : 40, right = retained() ? 86 : 88;
  if (X(left) <= x && x < X(right)) return 0;
  if (X(144) <= x && x < X(192)) return 1;
  return -1;
}

void zelkX11::press(int b, int x, int y, uint16_t state) {
  const int knob = dialAt(x, y);
  if (knob < 0) return;
  const bool shift = (state & kShiftMask) != 0, control = (state & kControlMask) != 0;
  if (b == 4 || b == 5) {
    wheel(knob, shift, b == 4 ? 1 : -1);
    return;
  }
  if (b != 1 && b != 3) return;
  if (button != 0) {
    // Another button during a drag changes nothing. A second press of the
    // dragging button means its release went elsewhere (the grab was lost
    // with the window's visibility): that drag is over, this one starts anew.
    if (b != button) return;
    cancel(window.get());
  }
  const auto id = static_cast<uint32_t>(knob);
  if (!retained() && control) {
    applyEdit(id, true, param(proc, id).Normalize(20));
    return;
  }
  if (retained() && control && b == 3) {
    applyEdit(id, true, param(proc, id).Normalize(0));
    return;
  }
  if (retained() && b == 3) return;
  if (!window || !window->capture()) return;
  button = b;
  dial = knob;
  lastY = y;
}

void zelkX11::move(int x, int y, uint16_t state) {
  if (button == 0 || size.Width <= 0 || size.Height <= 0) return;
  // Motion without the dragging button: its release went elsewhere.
  if ((state & (XCB_BUTTON_MASK_1 << (button - 1))) == 0) {
    cancel(window.get());
    return;
  }
  const bool fine = (state & kShiftMask) != 0;
  const auto id = static_cast<uint32_t>(dial);
  if (button == 1) {
    const double dy = static_cast<double>(lastY - y) * kDesignHeight / size.Height;
    lastY = y;
    if (dy != 0) adjustDial(id, false, fine ? dy / 4000 : dy / 400);
    return;
  }
  const double cx = dial == 1 ? 168 : 64;
  applyEdit(id, false,
            dialCircular(proc, id, static_cast<double>(kDesignWidth) * x / size.Width - cx,
                         static_cast<double>(y) * kDesignHeight / size.Height - 64));
}

bool zelkX11::wheel(int knob, bool fine, double ticks) {
  if (!retained() || knob < 0 || !std::isfinite(ticks) || ticks == 0) return false;
  adjustDial(static_cast<uint32_t>(knob), true, ticks * (fine ? 0.00075 : 0.0075));
  return true;
}

void zelkX11::cancel(zelkX11Window* win) {
  if (button != 0) {
    button = 0;
    if (win != nullptr) win->ungrab();
  }
  finishEdit();
}

// ---- tick and drawing ----

void zelkX11::tick(std::weak_ptr<zelkX11Window> of) {
  std::shared_ptr<zelkX11Window> win = of.lock();
  if (!win || win != window) return;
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
    const uint8_t type = ev->response_type & 0x7F;
    switch (type) {
      case XCB_BUTTON_PRESS: {
        auto* e = reinterpret_cast<xcb_button_press_event_t*>(ev);
        press(e->detail, e->event_x, e->event_y, e->state);
        break;
      }
      case XCB_MOTION_NOTIFY: {
        auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
        move(e->event_x, e->event_y, e->state);
        break;
      }
      case XCB_BUTTON_RELEASE: {
        auto* e = reinterpret_cast<xcb_button_release_event_t*>(ev);
        if (button != 0 && e->detail == button) cancel(win.get());
        break;
      }
      case XCB_EXPOSE:
        if (reinterpret_cast<xcb_expose_event_t*>(ev)->count == 0) dirty = true;
        break;
      case XCB_FOCUS_OUT: {
        auto* e = reinterpret_cast<xcb_focus_out_event_t*>(ev);
        if (e->mode == XCB_NOTIFY_MODE_NORMAL && e->detail != XCB_NOTIFY_DETAIL_INFERIOR)
          cancel(win.get());
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev);
        if (e->type == win->embed && e->format == 32 && e->data.data32[1] == kXEmbedFocusOut)
          cancel(win.get());
        break;
      }
      case XCB_UNMAP_NOTIFY:
        if (reinterpret_cast<xcb_unmap_notify_event_t*>(ev)->window == win->child)
          cancel(win.get());
        break;
      case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<xcb_destroy_notify_event_t*>(ev)->window == win->child) {
          win->child = 0;  // already gone with its parent
          std::free(ev);
          Remove();
          return;
        }
        break;
      default:
        break;
    }
    std::free(ev);
    if (window != win) return;
  }
  if (window == win) draw();
}

void zelkX11::draw() {
  if (!window) return;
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
