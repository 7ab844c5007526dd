/*
 * Builds a plug-in's editor inside a host window and moves parameter values both ways. Create
 * reads the host's features, makes a private processor, its port layout and the view, then
 * attaches the view and hands back its window. From then on the host drives it: PortEvent stores
 * incoming values, Idle fires the timers, and edits leave through the parameters backend. That
 * backend and the editor's callbacks hold plain references to the instance, so the view must go
 * before the members they use.
 */
#include "framework/lv2/ui.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "framework/base/format.h"
#include "framework/base/immortal.h"
#include "framework/plugin/engine.h"
#include "framework/plugin/panic.h"
#include "framework/vst3/errors.h"

namespace vexa::lv2 {

// The editor's parameters: the UI processor's values; edits stored there and
// written to the host as plain port values, gestures as touches.
class uiInstance::parameters final : public plugin::EditorParameterBackend {
 public:
  explicit parameters(uiInstance& ui) : ui_(ui) {}

  plugin::EditorParameters::Value Normalized(uint32_t id) const override {
    const Port* p = ui_.layout_.ControlFor(id);
    if (p == nullptr) return {};
    return {p->Parameter->GetNormalized(), true};
  }

  Status BeginEdit(uint32_t id) override { return touch(id, true); }
  Status EndEdit(uint32_t id) override { return touch(id, false); }

  Status PerformEdit(uint32_t id, double normalized) override {
    const Port* p = ui_.layout_.ControlFor(id);
    // The finite test has to come before the clamp, because clamping NaN gives NaN back, which
    // would reach both the parameter and the host.
    if (p == nullptr || !std::isfinite(normalized)) return Fail(vst3::ErrInvalidArgument);
    const double value = std::clamp(normalized, 0.0, 1.0);
    p->Parameter->SetNormalized(value);
    const float plain = static_cast<float>(p->Parameter->Denormalize(value));
    if (ui_.write_ != nullptr) ui_.write_(ui_.controller_, p->Index, sizeof plain, 0, &plain);
    return {};
  }

 private:
  // An unknown id is an error even when the host has no touch support, but a known id without that
  // support succeeds silently, so an editor need not care which kind of host it runs in.
  Status touch(uint32_t id, bool grabbed) {
    const Port* p = ui_.layout_.ControlFor(id);
    if (p == nullptr) return Fail(vst3::ErrInvalidArgument);
    if (ui_.touch_ != nullptr && ui_.touch_->touch != nullptr)
      ui_.touch_->touch(ui_.touch_->handle, p->Index, grabbed);
    return {};
  }

  uiInstance& ui_;
};

uiInstance* uiInstance::Create(const Plugin& plugin, LV2UI_Write_Function write,
                               LV2UI_Controller controller, LV2UI_Widget* widget,
                               const LV2_Feature* const* features) {
  // Owned here until the release at the end, so each failing return destroys the half-built
  // instance, with the view if it exists.
  std::unique_ptr<uiInstance> self(new uiInstance(features));
  auto fail = [&](const Error& e) -> uiInstance* {
    self->log_.Error(Sprintf("instantiate %s: %s", plugin.UIURI(), e.Text()));
    return nullptr;
  };
  // X window IDs: the feature's data pointer is the ID itself.
  const auto parent = reinterpret_cast<uintptr_t>(FeatureData(features, LV2_UI__parent));
  if (parent == 0) return fail(Error("the host offers no ui:parent window"));
  if (!HasFeature(features, LV2_UI__idleInterface))
    return fail(Error("the host offers no ui:idleInterface (the editor would never update)"));
  if (widget == nullptr) return fail(Error("no widget to return"));

  const Product* product = Registered();
  if (product == nullptr) return fail(Error("no product registered"));
  self->plugin_ = &plugin;
  self->write_ = write;
  self->controller_ = controller;
  self->hostResize_ = static_cast<const LV2UI_Resize*>(FeatureData(features, LV2_UI__resize));
  if (self->hostResize_ != nullptr && self->hostResize_->ui_resize == nullptr)
    self->hostResize_ = nullptr;
  self->touch_ = static_cast<const LV2UI_Touch*>(FeatureData(features, LV2_UI__touch));

  self->processor_ = plugin.Class->CreateProcessor();
  if (!self->processor_) return fail(Error("no processor"));
  auto layout = MakeLayout(*self->processor_, *product);
  if (!layout) return fail(layout.error());
  self->layout_ = std::move(*layout);
  auto* provider = dynamic_cast<plugin::EditorProvider*>(self->processor_.get());
  if (provider == nullptr) return fail(Error("the plug-in offers no editor"));

  uiInstance* ui = self.get();
  plugin::EditorContext ctx;
  ctx.Parameters = plugin::EditorParameters(std::make_shared<parameters>(*ui));
  ctx.resize = [ui](plugin::EditorSize size) { return ui->resize(size); };
  ctx.startTimer = [ui](int64_t intervalNs, std::function<void()> tick) {
    return ui->startTimer(intervalNs, std::move(tick));
  };
  // LV2 hosts follow port values themselves: nothing else makes a project dirty.
  ctx.markDirty = []() -> Status { return {}; };
  // While this call runs view_ is still null, so a resize request made from inside it gets
  // ErrNotImplemented.
  self->view_ = provider->CreateEditor(ctx);
  if (!self->view_) return fail(Error("the plug-in offers no editor"));
  self->size_ = self->view_->InitialSize();

  const Options options(features);
  if (auto scale = options.Number(LV2_UI__scaleFactor)) {
    if (auto* scalable = dynamic_cast<plugin::ScalableEditor*>(self->view_.get())) {
      // The editor asks for its new size (through resize) when it attaches.
      if (auto ok = scalable->SetScaleFactor(static_cast<float>(*scale)); !ok)
        self->log_.Error(
            Sprintf("%s: ui:scaleFactor %v: %s", plugin.UIURI(), *scale, ok.error().Text()));
    }
  }
  auto* native = dynamic_cast<plugin::NativeWindowEditor*>(self->view_.get());
  if (native == nullptr) return fail(Error("the editor has no window of its own to embed"));
  if (!self->view_->SupportsPlatform(plugin::kPlatformX11EmbedWindowID))
    return fail(Error("the editor does not embed in X11 windows"));
  if (auto ok = self->view_->Attach(plugin::kPlatformX11EmbedWindowID, parent); !ok)
    return fail(ok.error());
  const uintptr_t window = native->NativeWindow();
  if (window == 0) return fail(Error("the editor's window went away while it was opened"));
  // Until now resize only recorded sizes; clearing the flag after Attach means the host hears one
  // final size below rather than each step on the way.
  self->instantiating_ = false;
  // Ardour makes this the window's size; suil's GTK wrappers read the
  // window's size hints besides.
  if (self->hostResize_ != nullptr)
    self->hostResize_->ui_resize(self->hostResize_->handle, self->size_.Width, self->size_.Height);
  *widget = reinterpret_cast<LV2UI_Widget>(window);
  return self.release();
}

uiInstance::~uiInstance() {
  // Goes first, while the timers, layout and processor still exist, since the editor may stop
  // timers or read parameters as it closes. reset() nulls view_ before deleting, so a late resize
  // call is refused.
  view_.reset();
}

Status uiInstance::resize(plugin::EditorSize size) {
  if (size.Width < 1 || size.Height < 1) return Fail(vst3::ErrInvalidArgument);
  if (!view_) return Fail(vst3::ErrNotImplemented);
  // The UI's window is the UI's own: the size the editor asks for is its size.
  if (auto ok = view_->Resize(size); !ok) return ok;
  size_ = size;
  if (!instantiating_ && hostResize_ != nullptr)
    hostResize_->ui_resize(hostResize_->handle, size.Width, size.Height);
  return {};
}

std::expected<plugin::EditorTimerStop, Error> uiInstance::startTimer(int64_t intervalNs,
                                                                     std::function<void()> tick) {
  if (intervalNs <= 0 || !tick) return std::unexpected(vst3::ErrInvalidArgument);
  auto t = std::make_shared<timer>();
  t->interval = std::chrono::nanoseconds(intervalNs);
  t->tick = std::move(tick);
  t->next = std::chrono::steady_clock::now() + t->interval;
  timers_.push_back(t);
  // The weak reference lets the stop function return early, without touching this, after the first
  // call or once the instance and its timers are gone.
  std::weak_ptr<timer> weak = t;
  return [this, weak] {
    std::shared_ptr<timer> t = weak.lock();
    if (!t || !t->live) return;
    // Erasing alone would not be enough: Idle may be walking its own copy of the list, and this
    // flag is what makes it skip the timer.
    t->live = false;
    std::erase(timers_, t);
  };
}

int uiInstance::Idle() {
  const auto now = std::chrono::steady_clock::now();
  // A tick may stop timers or start new ones.
  const std::vector<std::shared_ptr<timer>> due = timers_;
  // The copy also keeps a tick's function alive while it stops its own timer. Timers started by a
  // tick are not in the copy and wait for a later idle call.
  for (const std::shared_ptr<timer>& t : due) {
    if (!t->live || now < t->next) continue;
    // On schedule while idle comes often enough; never a burst to catch up.
    t->next += t->interval;
    // With a 30 ms interval due at 100, an idle call at 110 moves next to 130. A call at 170 would
    // also give 130, already past, so next becomes 200 and the missed ticks are dropped.
    if (t->next <= now) t->next = now + t->interval;
    t->tick();
  }
  auto* native = dynamic_cast<plugin::NativeWindowEditor*>(view_.get());
  return native != nullptr && native->NativeWindow() != 0 ? 0 : 1;
}

// Accepts only a float in format 0 for a control port and drops the rest quietly. It sets the
// parameter directly rather than through PerformEdit, so a host value is not written back to the
// host.
void uiInstance::PortEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  if (format != 0 || size != sizeof(float) || buffer == nullptr || port >= layout_.Ports.size())
    return;
  const Port& p = layout_.Ports[port];
  if (p.PortKind != Port::Kind::Control || !p.Parameter) return;
  float v;
  std::memcpy(&v, buffer, sizeof v);
  if (!std::isfinite(v)) return;
  // The host's echo of the value the editor holds (Ardour sends the UI's own
  // writes back) leaves the exact normalized value alone.
  const double held = p.Parameter->GetNormalized();
  // If a port ran linearly from 0 to 100, a held 1/3 would go out as about 33.333332; normalizing
  // that echo would give about 0.33333332 and lose the double's precision. This repeats the
  // conversion in PerformEdit, so an echo has equal bits.
  if (std::bit_cast<uint32_t>(static_cast<float>(p.Parameter->Denormalize(held))) ==
      std::bit_cast<uint32_t>(v))
    return;
  p.Parameter->SetNormalized(p.Parameter->Normalize(v));
}

// ---- the descriptor's entries (UI thread) ----

namespace {

uiInstance* self(LV2UI_Handle h) {
  return static_cast<uiInstance*>(h);
}

LV2UI_Handle instantiate(const LV2UI_Descriptor* descriptor, const char*, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
  return plugin::guard("lv2 ui instantiate", LV2UI_Handle{nullptr}, [&]() -> LV2UI_Handle {
    const Product* product = Registered();
    // The descriptors share this one function, so the URI is what tells the plug-ins apart.
    const Plugin* plugin = product != nullptr && descriptor != nullptr && descriptor->URI != nullptr
                               ? product->FindUI(descriptor->URI)
                               : nullptr;
    if (plugin == nullptr) {
      Logger(features).Error("instantiate: unknown UI");
      return nullptr;
    }
    return uiInstance::Create(*plugin, write, controller, widget, features);
  });
}

void cleanup(LV2UI_Handle h) {
  plugin::guardVoid("lv2 ui cleanup", [&] { delete self(h); });
}

void portEvent(LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  plugin::guardVoid("lv2 ui port_event", [&] { self(h)->PortEvent(port, size, format, buffer); });
}

int idle(LV2UI_Handle h) {
  return plugin::guard("lv2 ui idle", 1, [&] { return self(h)->Idle(); });
}

const LV2UI_Idle_Interface idleInterface{idle};

const void* extensionData(const char* uri) {
  if (uri != nullptr && std::string_view(uri) == LV2_UI__idleInterface) return &idleInterface;
  return nullptr;
}

struct descriptorTable {
  std::vector<std::string> uris;  // reserved up front: the descriptors point into them
  std::vector<LV2UI_Descriptor> descriptors;
};

const descriptorTable& table() {
  // Built on the first call and cached, even when empty, so the product must be registered before
  // the host first asks.
  static const descriptorTable& t = []() -> const descriptorTable& {
    auto& made = Immortal<descriptorTable>();
    if (const Product* product = Registered()) {
      // A short string may keep its characters inside the object, so growing the vector would move
      // them and leave earlier c_str() pointers dangling.
      made.uris.reserve(product->Plugins.size());
      for (const Plugin& p : product->Plugins) {
        std::unique_ptr<plugin::Processor> processor = p.Class->CreateProcessor();
        // Plug-ins without an editor are skipped, so an index counts UIs, not plug-ins: with the
        // second of three skipped, index 1 is the third.
        if (!processor || !plugin::HasEditor(*processor)) continue;
        const std::string& uri = made.uris.emplace_back(p.UIURI());
        made.descriptors.push_back({uri.c_str(), instantiate, cleanup, portEvent, extensionData});
      }
    }
    return made;
  }();
  return t;
}

}  // namespace

const LV2UI_Descriptor* UIDescriptor(uint32_t index) {
  return plugin::guard("lv2ui_descriptor", static_cast<const LV2UI_Descriptor*>(nullptr), [&] {
    const descriptorTable& t = table();
    return index < t.descriptors.size() ? &t.descriptors[index] : nullptr;
  });
}

}  // namespace vexa::lv2
