// vexa-host editor: opens a class's editor in a top-level window of its own on
// $DISPLAY, as a host does (createView, setFrame, attached, the run loop that
// drives its timers), and either writes what the window shows as PNG once the
// first frame is on screen, or runs until the window is closed and prints each
// parameter edit the editor makes as it happens, then why the run ended.
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/format.h"
#include "host/cli.h"
#include "host/cli_support.h"
#include "host/component_handler.h"
#include "host/instance.h"
#include "host/module.h"
#include "host/png.h"
#include "host/run_loop.h"
#include "host/x11.h"

namespace vexa::host::cli {

namespace {

struct Options {
  std::string bundle, className, png;
  std::optional<double> scale;
  std::optional<double> seconds;
  std::vector<Setting> sets;
};

volatile std::sig_atomic_t interrupted = 0;
void onSignal(int) {
  interrupted = 1;
}

std::expected<double, Error> positive(const std::string& flag, const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end == nullptr || *end != 0 || !std::isfinite(v) || v <= 0)
    return Fail(Errorf("%s takes a positive number, not %q", flag, text));
  return v;
}

std::expected<Options, Error> parseArgs(const std::vector<std::string>& args) {
  auto parsed = ParseArgs(args, {"--class", "--set", "--scale", "--png", "--seconds"});
  if (!parsed) return Fail(parsed.error());
  Options o;
  for (const auto& [name, value] : parsed->options) {
    if (name == "--class") {
      o.className = value;
    } else if (name == "--set") {
      auto setting = ParseSetting(value);
      if (!setting) return Fail(setting.error());
      o.sets.push_back(std::move(*setting));
    } else if (name == "--png") {
      if (value.empty()) return Fail(Error("--png needs a file name"));
      o.png = value;
    } else {
      auto n = positive(name, value);
      if (!n) return Fail(n.error());
      // Bounded so that the end of the run is a time the clock can hold.
      if (name == "--seconds" && *n > 86400)
        return Fail(Errorf("--seconds takes at most 86400 (one day), not %q", value));
      (name == "--scale" ? o.scale : o.seconds) = *n;
    }
  }
  if (parsed->positional.size() != 1)
    return Fail(Error(
        "usage: vexa-host editor BUNDLE --class NAME|INDEX [--scale S] [--set NAME=VALUE ...] "
        "[--png OUT.png] [--seconds N]"));
  if (o.className.empty()) return Fail(Error("--class is required"));
  o.bundle = parsed->positional[0];
  return o;
}

// A display we can talk to, before any module code runs.
Status checkDisplay() {
  const char* d = std::getenv("DISPLAY");
  if (d == nullptr || *d == 0) return Fail(Error("no X display: DISPLAY is not set"));
  SigpipeGuard guard;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool ok = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  if (!ok) return Fail(Errorf("cannot open X display %q", d));
  return {};
}

// Prints the edits recorded since `from` and returns the new count.
size_t printEdits(const Instance& inst, const ComponentHandler& handler, size_t from,
                  const std::map<vst3::ParamID, std::string>& names) {
  const auto calls = handler.calls();
  for (size_t i = from; i < calls.size(); ++i) {
    const auto& c = calls[i];
    auto it = names.find(c.id);
    const std::string name = it != names.end() ? it->second : std::to_string(c.id);
    switch (c.kind) {
      case ComponentHandler::Kind::BeginEdit:
        std::printf("begin   %s\n", name.c_str());
        break;
      case ComponentHandler::Kind::PerformEdit: {
        auto text = inst.ValueText(c.id, c.value);
        std::printf("perform %s %s (%s)\n", name.c_str(), FormatShortest(c.value).c_str(),
                    text ? text->c_str() : "?");
        break;
      }
      case ComponentHandler::Kind::EndEdit:
        std::printf("end     %s\n", name.c_str());
        break;
      default:
        break;
    }
  }
  std::fflush(stdout);
  return calls.size();
}

Status run(const Options& o) {
  if (auto s = checkDisplay(); !s) return s;
  auto module = Module::Load(o.bundle);
  if (!module) return Fail(module.error());
  auto cls = (*module)->FindClass(o.className);
  if (!cls) return Fail(cls.error());
  auto created = (*module)->CreateInstance(*cls);
  if (!created) return Fail(created.error());
  Instance& inst = **created;
  if (auto s = inst.Initialize(); !s) return s;
  if (inst.controller() == nullptr) return Fail(Errorf("class %q has no editor", cls->name));

  auto handler = ComponentHandler::Create();
  if (auto s = inst.SetComponentHandler(handler->ihandler()); !s) return s;
  if (auto set = ApplySettings(inst, o.sets); !set) return Fail(set.error());
  std::map<vst3::ParamID, std::string> names;
  for (const auto& p : inst.Parameters()) names[p.id] = p.title;

  auto view = inst.CreateView("editor");
  if (!view) return Fail(Errorf("class %q has no editor", cls->name));
  vst3::IPlugView* v = view->get();
  if (v->vtbl->isPlatformTypeSupported(v, vst3::kPlatformTypeX11EmbedWindowID) != vst3::kResultOk)
    return Fail(Errorf("the editor of class %q does not embed in X11 windows", cls->name));
  vst3::ViewRect rect{};
  if (auto r = v->vtbl->getSize(v, &rect); r != vst3::kResultOk)
    return Fail(Errorf("getSize returned %s", ResultName(r)));

  auto parent = X11ParentWindow::Create(rect.right - rect.left, rect.bottom - rect.top,
                                        "vexa-host: " + cls->name);
  if (!parent) return Fail(parent.error());
  X11ParentWindow& window = **parent;
  auto loop = RunLoop::Create();
  PlugFrame::Options frameOptions;
  frameOptions.resizeWindow = [&window](const vst3::ViewRect& r) {
    return window.Resize(r.right - r.left, r.bottom - r.top).has_value();
  };
  auto frame = PlugFrame::Create(loop, frameOptions);
  v->vtbl->setFrame(v, frame->iframe());
  if (auto r = v->vtbl->attached(v, reinterpret_cast<void*>(uintptr_t{window.id()}),
                                 vst3::kPlatformTypeX11EmbedWindowID);
      r != vst3::kResultOk) {
    v->vtbl->setFrame(v, nullptr);
    return Fail(Errorf("the editor did not attach (attached returned %s)", ResultName(r)));
  }

  Status result;
  // Scaled after attached, as hosts do when the window's screen changes: the
  // editor asks the frame for its new size and the parent window follows.
  if (o.scale) {
    auto scaling =
        Query<vst3::IPlugViewContentScaleSupport>(v, vst3::IID_IPlugViewContentScaleSupport);
    if (!scaling) {
      result = Fail(Errorf("the editor of class %q cannot scale", cls->name));
    } else if (auto r = scaling->vtbl->setContentScaleFactor(scaling.get(),
                                                             static_cast<float>(*o.scale));
               r != vst3::kResultOk) {
      result = Fail(Errorf("the editor refused scale %v (%s)", *o.scale, ResultName(r)));
    }
  }
  if (result && !o.png.empty()) {
    // attached() presented the first frame; a window manager may take a moment
    // to show the window, and its exposure is answered at the next tick.
    if (!loop->RunUntil([&] { return window.Viewable(); }, std::chrono::seconds(5))) {
      result = Fail(Error("the window did not become visible"));
    } else {
      loop->RunFor(std::chrono::milliseconds(60));
      auto image = window.Capture(window.id(), window.width(), window.height());
      if (!image) {
        result = Fail(image.error());
      } else if (auto s = WritePNG(o.png, image->width, image->height, image->rgb); !s) {
        result = s;
      } else {
        std::printf("wrote %s (%d x %d)\n", o.png.c_str(), image->width, image->height);
      }
    }
  } else if (result) {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    const auto end = o.seconds ? std::chrono::steady_clock::now() +
                                     std::chrono::milliseconds(std::llround(*o.seconds * 1000))
                               : std::chrono::steady_clock::time_point::max();
    size_t printed = 0;
    while (!interrupted && !window.Closed() && std::chrono::steady_clock::now() < end) {
      loop->Step(std::chrono::milliseconds(10));
      printed = printEdits(inst, *handler, printed, names);
    }
    std::puts(window.Closed() ? "window closed" : interrupted ? "interrupted" : "time is up");
    std::fflush(stdout);
  }
  v->vtbl->removed(v);
  v->vtbl->setFrame(v, nullptr);
  view->Reset();
  return result;
}

}  // namespace

int Editor(const std::vector<std::string>& args) {
  auto o = parseArgs(args);
  if (!o) return Report(o.error().Text(), kExitUsage);
  if (auto s = run(*o); !s) return Report(s.error().Text());
  return 0;
}

}  // namespace vexa::host::cli
