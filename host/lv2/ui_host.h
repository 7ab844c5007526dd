// The host side of an LV2 X11 UI, as jalv (suil's X11-in-GTK3 wrapper) and
// Ardour (X11-in-GTK2) drive one: the UI binary loaded with dlopen, its
// descriptor found by URI, instantiate with the features these hosts and suil
// pass (ui:parent being the host's own window, ui:resize, ui:idleInterface
// with null data, ui:portMap, urid:map and unmap, log, options; ui:touch only
// in Ardour), then port_event for control values, idle at the host's rate,
// and cleanup. Every write and touch the UI makes, and every size it asks
// for, is recorded in order; the host keeps its own control values as the
// writes set them. In Ardour's manner the host also echoes the UI's own
// writes back through port_event (on a 25 Hz tick, only values that changed).
//
// Threads: one thread, the host's UI thread, makes every call.
#pragma once

#include <lv2/ui/ui.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"
#include "host/lv2/instance.h"
#include "host/lv2/world.h"

namespace vexa::host {
class X11ParentWindow;
}

namespace vexa::host::lv2 {

struct UIOptions {
  HostProfile profile = HostProfile::Jalv;
  // ui:parent: the host's window (0: not offered).
  uintptr_t parent = 0;
  // ui:scaleFactor (jalv 1.6.6 passes none; Ardour its GUI scaling).
  std::optional<float> scale = std::nullopt;
  // ui:touch: Ardour only, unless set here.
  std::optional<bool> offerTouch = std::nullopt;
  bool offerResize = true, offerIdle = true, offerURIDMap = true, offerLog = true;
  // Idle calls per second: jalv about 60 (30 to 60), Ardour 30 (33 ms).
  std::optional<double> idleRate = std::nullopt;
};

class UIHost {
 public:
  struct Call {
    enum class Kind : uint8_t { Write, TouchBegin, TouchEnd, Resize };
    Kind kind;
    uint32_t port = 0;
    float value = 0;            // Write
    int width = 0, height = 0;  // Resize
    bool operator==(const Call&) const = default;
  };

  // Instantiates the plug-in's UI (its first X11UI) and, in jalv's manner,
  // sends every control port's value right after instantiate.
  static std::expected<std::unique_ptr<UIHost>, Error> Open(std::shared_ptr<World> world,
                                                            std::string_view pluginURI,
                                                            UIOptions options);
  // Cleans up (also while the parent is being destroyed), then unloads.
  ~UIHost();
  UIHost(const UIHost&) = delete;
  UIHost& operator=(const UIHost&) = delete;

  const PluginDesc& desc() const { return desc_; }
  const HostLog& log() const { return *log_; }
  uintptr_t widget() const { return reinterpret_cast<uintptr_t>(widget_); }
  bool hasIdle() const { return idle_ != nullptr; }

  // port_event with one float (format 0); the host's value follows.
  void PortEvent(uint32_t port, float value);
  Status PortEvent(std::string_view symbol, float value);
  // Every control port's value, as jalv sends after instantiate and Ardour
  // on the first tick after the window maps.
  void SendControls();
  // One idle call; its result.
  int Idle();
  // Idle calls at the profile's rate for a while, with Ardour's echo of
  // changed control values every 40 ms; returns the number of idle calls.
  int RunFor(std::chrono::milliseconds duration);
  double idleRate() const;

  // What the UI did, in order; Clear forgets it.
  const std::vector<Call>& calls() const { return calls_; }
  void Clear() { calls_.clear(); }
  // The host's value of a control port.
  float Control(uint32_t port) const;

  // What suil does with the widget once instantiate returns: find it among
  // the parent's children (it must be a direct child), read its
  // WM_NORMAL_HINTS (base size, else its size) and give the parent that size.
  // Returns the size.
  std::expected<std::pair<int, int>, Error> Embed(X11ParentWindow& parent);
  // Cleanup now (the destructor then only unloads).
  void Cleanup();

 private:
  UIHost() = default;
  static void write(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format,
                    const void* buffer);
  static void touch(LV2UI_Feature_Handle handle, uint32_t port, bool grabbed);
  static int resize(LV2UI_Feature_Handle handle, int width, int height);
  static uint32_t portIndex(LV2UI_Feature_Handle handle, const char* symbol);
  void echo();

  std::shared_ptr<World> world_;
  PluginDesc desc_;
  UIOptions options_;
  std::unique_ptr<HostLog> log_;
  void* library_ = nullptr;
  const LV2UI_Descriptor* descriptor_ = nullptr;
  LV2UI_Handle handle_ = nullptr;
  LV2UI_Widget widget_ = nullptr;
  int (*idle_)(LV2UI_Handle) = nullptr;
  std::vector<float> controls_, sent_;  // host values and what port_event last told
  std::vector<Call> calls_;
  float scale_ = 1, updateRate_ = 60;
  LV2UI_Resize resizeFeature_{};
  LV2UI_Touch touchFeature_{};
  LV2UI_Port_Map portMap_{};
  std::vector<LV2_Options_Option> optionList_;
  std::vector<LV2_Feature> featureStore_;
  std::vector<const LV2_Feature*> features_;
};

}  // namespace vexa::host::lv2
