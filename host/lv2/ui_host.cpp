/*
 * Loads a plug-in's X11 UI from its shared library and answers the calls that UI makes on its
 * host. Open prepares control values, options and features before instantiate, because a UI may
 * call back while it is still being built. The static callbacks receive the UIHost pointer as
 * their opaque handle and record what the UI did in calls_. Two arrays carry the values: PortEvent
 * stores into both controls_ and sent_, write stores into controls_ alone, and echo resends the
 * input controls where they differ.
 */
#include "host/lv2/ui_host.h"

#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "host/x11.h"

namespace vexa::host::lv2 {

std::expected<std::unique_ptr<UIHost>, Error> UIHost::Open(std::shared_ptr<World> world,
                                                           std::string_view pluginURI,
                                                           UIOptions options) {
  // Each early return below destroys self, whose destructor skips cleanup while handle_ is null
  // and closes the library if it was opened.
  std::unique_ptr<UIHost> self(new UIHost());
  // The URID map and unmap features point into the world, so the shared pointer has to be held for
  // as long as the UI lives.
  self->world_ = world;
  self->options_ = options;
  auto desc = world->Find(pluginURI);
  if (!desc) return std::unexpected(desc.error());
  self->desc_ = std::move(*desc);
  const UIDesc* ui = nullptr;
  for (const UIDesc& u : self->desc_.uis) {
    for (const std::string& c : u.classes) {
      // The null check keeps the first match. The pointer goes into desc_.uis, which must not be
      // changed while ui is in use.
      if (c == LV2_UI__X11UI && ui == nullptr) ui = &u;
    }
  }
  if (ui == nullptr)
    return std::unexpected(Error("lv2: " + std::string(pluginURI) + " has no X11 UI"));
  URIDMap& urids = world->urids();
  self->log_ = std::make_unique<HostLog>(urids);

  self->controls_.assign(self->desc_.ports.size(), 0.0f);
  for (const PortDesc& p : self->desc_.ports) {
    if (p.type == PortDesc::Type::Control) self->controls_[p.index] = p.defaultValue.value_or(0.0f);
  }
  // Equal arrays mean that echo has nothing to send until the UI writes a value.
  self->sent_ = self->controls_;

  self->library_ = ::dlopen(ui->binary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (self->library_ == nullptr) return std::unexpected(Error(std::string("lv2: ") + ::dlerror()));
  auto entry =
      reinterpret_cast<LV2UI_DescriptorFunction>(::dlsym(self->library_, "lv2ui_descriptor"));
  if (entry == nullptr)
    return std::unexpected(Error("lv2: " + ui->binary + " has no lv2ui_descriptor"));
  // One library may describe several UIs, so indices are tried from 0 until the URI matches or the
  // entry point returns null.
  for (uint32_t i = 0;; ++i) {
    const LV2UI_Descriptor* d = entry(i);
    if (d == nullptr) break;
    if (d->URI != nullptr && ui->uri == d->URI) {
      self->descriptor_ = d;
      break;
    }
  }
  if (self->descriptor_ == nullptr)
    return std::unexpected(Error("lv2: no descriptor for " + ui->uri));

  const bool ardour = options.profile == HostProfile::Ardour;
  const LV2_URID atomFloat = urids.Map(LV2_ATOM__Float);
  if (options.scale) {
    // The option holds a pointer to the value, not a copy, so the value is kept in a member that
    // lives as long as the UI.
    self->scale_ = *options.scale;
    self->optionList_.push_back({LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_UI__scaleFactor),
                                 sizeof(float), atomFloat, &self->scale_});
  }
  self->updateRate_ = static_cast<float>(self->idleRate());
  if (!ardour)
    self->optionList_.push_back({LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_UI__updateRate),
                                 sizeof(float), atomFloat, &self->updateRate_});
  // An entry with key 0 and a null value ends the list, which is passed without a length.
  self->optionList_.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});

  UIHost* me = self.get();
  self->resizeFeature_ = {me, resize};
  self->touchFeature_ = {me, touch};
  self->portMap_ = {me, portIndex};
  std::vector<LV2_Feature>& f = self->featureStore_;
  f.reserve(16);
  // suil puts its own plug in place of the host's parent; here the parent is
  // the test's window.
  if (options.parent != 0) f.push_back({LV2_UI__parent, reinterpret_cast<void*>(options.parent)});
  if (options.offerResize) f.push_back({LV2_UI__resize, &self->resizeFeature_});
  if (options.offerIdle) f.push_back({LV2_UI__idleInterface, nullptr});
  f.push_back({LV2_UI__portMap, &self->portMap_});
  if (options.offerURIDMap) {
    f.push_back({LV2_URID__map, urids.map()});
    f.push_back({LV2_URID__unmap, urids.unmap()});
  }
  if (options.offerLog) f.push_back(*self->log_->feature());
  f.push_back({LV2_OPTIONS__options, self->optionList_.data()});
  if (options.offerTouch.value_or(ardour)) f.push_back({LV2_UI__touch, &self->touchFeature_});
  // Addresses are taken only after the last push_back, since growing featureStore_ could move the
  // elements. The null pointer pushed next ends the array.
  for (const LV2_Feature& one : f) self->features_.push_back(&one);
  self->features_.push_back(nullptr);

  // The URI comes from desc_, not from pluginURI, because World::Find also accepts a plug-in name.
  self->handle_ =
      self->descriptor_->instantiate(self->descriptor_, self->desc_.uri.c_str(), ui->bundle.c_str(),
                                     write, me, &self->widget_, self->features_.data());
  if (self->handle_ == nullptr)
    return std::unexpected(Error("lv2: instantiating " + ui->uri + " failed"));
  // suil asks once, right after instantiate.
  if (self->descriptor_->extension_data != nullptr) {
    if (auto* idle = static_cast<const LV2UI_Idle_Interface*>(
            self->descriptor_->extension_data(LV2_UI__idleInterface)))
      self->idle_ = idle->idle;
  }
  if (!ardour) self->SendControls();
  return self;
}

// Cleanup runs first because descriptor_ and the UI's code live inside the library that dlclose
// unloads.
UIHost::~UIHost() {
  Cleanup();
  // suil unloads the UI library after cleanup.
  if (library_ != nullptr) ::dlclose(library_);
}

void UIHost::Cleanup() {
  if (handle_ == nullptr) return;
  // The handle is cleared before the call, so a second Cleanup returns at once, and PortEvent or
  // Idle called meanwhile no longer reaches the UI.
  LV2UI_Handle h = std::exchange(handle_, nullptr);
  descriptor_->cleanup(h);
}

double UIHost::idleRate() const {
  if (options_.idleRate) return *options_.idleRate;
  return options_.profile == HostProfile::Ardour ? 30 : 60;
}

void UIHost::PortEvent(uint32_t port, float value) {
  if (port < controls_.size()) {
    controls_[port] = value;
    sent_[port] = value;
  }
  if (handle_ != nullptr && descriptor_->port_event != nullptr)
    descriptor_->port_event(handle_, port, sizeof value, 0, &value);
}

Status UIHost::PortEvent(std::string_view symbol, float value) {
  const PortDesc* p = desc_.Port(symbol);
  if (p == nullptr) return std::unexpected(Error("lv2: no port " + std::string(symbol)));
  PortEvent(p->index, value);
  return {};
}

void UIHost::SendControls() {
  for (const PortDesc& p : desc_.ports) {
    if (p.type == PortDesc::Type::Control) PortEvent(p.index, controls_[p.index]);
  }
}

int UIHost::Idle() {
  if (handle_ == nullptr || idle_ == nullptr) return 0;
  return idle_(handle_);
}

void UIHost::echo() {
  for (const PortDesc& p : desc_.ports) {
    if (p.type != PortDesc::Type::Control || !p.input) continue;
    if (controls_[p.index] != sent_[p.index]) PortEvent(p.index, controls_[p.index]);
  }
}

int UIHost::RunFor(std::chrono::milliseconds duration) {
  using clock = std::chrono::steady_clock;
  const auto period =
      std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / idleRate()));
  const auto echoPeriod = std::chrono::milliseconds(40);
  const auto end = clock::now() + duration;
  auto nextIdle = clock::now() + period, nextEcho = clock::now() + echoPeriod;
  int calls = 0;
  // The end is tested before the sleep, so the last turn may finish after it.
  while (clock::now() < end) {
    std::this_thread::sleep_until(std::min(nextIdle, nextEcho));
    const auto now = clock::now();
    if (options_.profile == HostProfile::Ardour && now >= nextEcho) {
      echo();
      nextEcho += echoPeriod;
    }
    if (now >= nextIdle) {
      Idle();
      ++calls;
      // Adding to the planned time, not to now, keeps a late turn from shifting the later ones.
      nextIdle += period;
    }
  }
  return calls;
}

float UIHost::Control(uint32_t port) const {
  return port < controls_.size() ? controls_[port] : 0.0f;
}

// Leaves sent_ alone, which is how echo notices the change. Anything but a plain float (format 0,
// four bytes) for a known port is dropped without a record.
void UIHost::write(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format,
                   const void* buffer) {
  auto* self = static_cast<UIHost*>(controller);
  if (format != 0 || size != sizeof(float) || buffer == nullptr || port >= self->controls_.size())
    return;
  float v;
  // Copying the bytes assumes nothing about the alignment of the UI's buffer.
  std::memcpy(&v, buffer, sizeof v);
  self->controls_[port] = v;
  self->calls_.push_back({Call::Kind::Write, port, v});
}

void UIHost::touch(LV2UI_Feature_Handle handle, uint32_t port, bool grabbed) {
  auto* self = static_cast<UIHost*>(handle);
  self->calls_.push_back({grabbed ? Call::Kind::TouchBegin : Call::Kind::TouchEnd, port});
}

// Only records the request and reports success with 0; the parent's size is changed in Embed.
int UIHost::resize(LV2UI_Feature_Handle handle, int width, int height) {
  auto* self = static_cast<UIHost*>(handle);
  self->calls_.push_back({Call::Kind::Resize, 0, 0, width, height});
  return 0;
}

uint32_t UIHost::portIndex(LV2UI_Feature_Handle handle, const char* symbol) {
  auto* self = static_cast<UIHost*>(handle);
  const PortDesc* p = symbol ? self->desc_.Port(symbol) : nullptr;
  return p ? p->index : LV2UI_INVALID_PORT_INDEX;
}

std::expected<std::pair<int, int>, Error> UIHost::Embed(X11ParentWindow& parent) {
  const auto child = static_cast<xcb_window_t>(widget());
  auto kids = parent.Children();
  if (!kids) return std::unexpected(kids.error());
  if (std::find(kids->begin(), kids->end(), child) == kids->end())
    return std::unexpected(Error("lv2: the UI's widget is not a direct child of ui:parent"));
  auto hints = parent.GetProperty(child, "WM_NORMAL_HINTS");
  if (!hints) return std::unexpected(hints.error());
  const std::vector<uint32_t> h = hints->Items32();
  int w = 0, hgt = 0;
  // The property is a list of 18 items: flags first, base width and height at 15 and 16. Bit 0x100
  // says that the base size is set; with 600 and 400 there, the parent becomes 600 by 400.
  // Otherwise the widget's current geometry is used.
  if (h.size() >= 18 && (h[0] & 0x100) != 0) {
    w = static_cast<int>(h[15]);
    hgt = static_cast<int>(h[16]);
  } else {
    xcb_connection_t* c = parent.conn();
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, child), nullptr);
    if (g == nullptr) return std::unexpected(Error("lv2: the UI's widget has no geometry"));
    w = g->width;
    hgt = g->height;
    std::free(g);
  }
  if (auto s = parent.Resize(w, hgt); !s) return std::unexpected(s.error());
  return std::pair{w, hgt};
}

}  // namespace vexa::host::lv2
