// vexa-host editor: opens a class's editor in a top-level window of its own on
// $DISPLAY, as a host of its format does (VST 3: createView, setFrame,
// attached, the run loop that drives its timers; CLAP: the gui extension on
// the host's timers; LV2: the X11 UI made in the window, idle calls), and
// either writes what the window shows as PNG once the first frame is on
// screen, or runs until the window is closed and prints each parameter edit
// the editor makes as it happens, then why the run ended.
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
#include "host/plugin.h"
#include "host/png.h"
#include "host/x11.h"

namespace vexa::host::cli {

namespace {

struct Options {
  std::string bundle, className, png;
  std::optional<double> scale;
  std::optional<double> seconds;
  std::vector<plugin::Setting> sets;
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
      o.sets.push_back({setting->name, setting->text});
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
size_t printEdits(const plugin::Instance& inst, const plugin::Editor& editor, size_t from,
                  const std::map<uint32_t, std::string>& names) {
  const auto edits = editor.Edits();
  for (size_t i = from; i < edits.size(); ++i) {
    const auto& e = edits[i];
    auto it = names.find(e.param);
    const std::string name = it != names.end() ? it->second : std::to_string(e.param);
    switch (e.kind) {
      case plugin::Edit::Kind::Begin:
        std::printf("begin   %s\n", name.c_str());
        break;
      case plugin::Edit::Kind::Perform: {
        auto text = inst.Text(e.param, e.value);
        std::printf("perform %s %s (%s)\n", name.c_str(), FormatShortest(e.value).c_str(),
                    text ? text->c_str() : "?");
        break;
      }
      case plugin::Edit::Kind::End:
        std::printf("end     %s\n", name.c_str());
        break;
    }
  }
  std::fflush(stdout);
  return edits.size();
}

Status run(const Options& o) {
  if (auto s = checkDisplay(); !s) return s;
  auto library = plugin::Library::Load(o.bundle);
  if (!library) return Fail(library.error());
  auto cls = (*library)->FindClass(o.className);
  if (!cls) return Fail(cls.error());
  auto created = (*library)->Create(*cls);
  if (!created) return Fail(created.error());
  plugin::Instance& inst = **created;
  if (!inst.hasEditor()) return Fail(Errorf("class %q has no editor", cls->name));

  if (auto set = plugin::ApplySettings(inst, o.sets); !set) return Fail(set.error());
  std::map<uint32_t, std::string> names;
  for (const auto& p : inst.Params()) names[p.id] = p.name;

  auto opened = inst.OpenEditor(o.scale);
  if (!opened) return Fail(opened.error());
  plugin::Editor& editor = **opened;

  auto parent = X11ParentWindow::Create(editor.width(), editor.height(), "vexa-host: " + cls->name);
  if (!parent) return Fail(parent.error());
  X11ParentWindow& window = **parent;

  Status result = editor.Attach(window);
  if (result && !o.png.empty()) {
    // The editor presented its first frame; a window manager may take a moment
    // to show the window, and its exposure is answered at the next tick.
    if (!editor.RunUntil([&] { return window.Viewable(); }, std::chrono::seconds(5))) {
      result = Fail(Error("the window did not become visible"));
    } else {
      editor.RunFor(std::chrono::milliseconds(60));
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
      editor.Step(std::chrono::milliseconds(10));
      printed = printEdits(inst, editor, printed, names);
    }
    std::puts(window.Closed() ? "window closed" : interrupted ? "interrupted" : "time is up");
    std::fflush(stdout);
  }
  opened->reset();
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
