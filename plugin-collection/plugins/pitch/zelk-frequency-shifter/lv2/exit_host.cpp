// An LV2 host that tears its plug-in down while the process exits, as hosts
// built on application frameworks do from their singletons: the instance lives
// in this program's own static holder (or an atexit handler registered before
// the binary was loaded), so every call in the "exit" phase reaches the binary
// after its own exit handlers would have run.
//
//   zelk_lv2_exit_host DSP_BINARY UI_BINARY URI EDITION_CHANNELS KIND MODE
//     KIND  dsp (the DSP binary's instance) | ui (the UI binary's, in $DISPLAY)
//     MODE  static (teardown in a static destructor) | atexit
//
// Every answer is printed as "PHASE key=value" (PHASE main or exit); the test
// compares the exit answers with the main ones. The program also records every
// exit handler the binary registers and reports those of its own code.
//
// Only the LV2 headers and libxcb are used: no harness object of ours has a
// destructor that could run in the wrong order. Thread: one.
#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/exit_handlers.h"

namespace {

const char* phase = "setup";

void say(const char* key, const char* format, ...) {
  char value[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(value, sizeof value, format, ap);
  va_end(ap);
  std::printf("%s %s=%s\n", phase, key, value);
  std::fflush(stdout);
}

[[noreturn]] void fail(const char* what) {
  std::printf("%s FAIL %s\n", phase, what);
  std::fflush(stdout);
  std::_Exit(3);
}

// ---- the host's objects: plain statics without destructors ----

const char* uri = "";
int channels = 1;
bool ui = false;
bool teardownInAtexit = false;
void* library = nullptr;
void* moduleSymbol = nullptr;  // the descriptor function: where the binary lies

const LV2_Descriptor* dsp = nullptr;
LV2_Handle instance = nullptr;
float controls[4] = {100, 100, 12, 0.1f};
constexpr int kFrames = 256;
float in[2][kFrames], out[2][kFrames];

const LV2UI_Descriptor* uiDescriptor = nullptr;
LV2UI_Handle uiHandle = nullptr;
LV2UI_Widget widget = nullptr;
int (*idle)(LV2UI_Handle) = nullptr;
int writes = 0;
xcb_connection_t* display = nullptr;
uint32_t parentWindow = 0;
LV2_Feature parentFeature{LV2_UI__parent, nullptr};
LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
const LV2_Feature* uiFeatures[] = {&parentFeature, &idleFeature, nullptr};
const LV2_Feature* noFeatures[] = {nullptr};

void uiWrite(LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {
  ++writes;
}

// FNV-1a of what the parent window shows.
uint32_t windowDigest() {
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      display, xcb_get_image(display, XCB_IMAGE_FORMAT_Z_PIXMAP, parentWindow, 0, 0, 223, 129, ~0u),
      nullptr);
  if (!image) return 0;
  const uint8_t* p = xcb_get_image_data(image);
  uint32_t h = 2166136261u;
  for (int i = 0; i < xcb_get_image_data_length(image); ++i) h = (h ^ p[i]) * 16777619u;
  std::free(image);
  return h;
}

// ---- what each kind answers ----

void runBlock(const char* key) {
  for (int i = 0; i < kFrames; ++i) in[0][i] = in[1][i] = 0.5f * std::sin(0.05f * i);
  for (uint32_t p = 0; p < 4; ++p) dsp->connect_port(instance, p, &controls[p]);
  for (int c = 0; c < channels; ++c) {
    dsp->connect_port(instance, 4 + c, in[c]);
    dsp->connect_port(instance, 4 + channels + c, out[c]);
  }
  dsp->run(instance, kFrames);
  bool finite = true, sound = false;
  for (int c = 0; c < channels; ++c) {
    for (float v : out[c]) {
      finite = finite && std::isfinite(v);
      sound = sound || v != 0.0f;
    }
  }
  say(key, "finite=%d sound=%d", finite, sound);
}

void dspAnswers() {
  auto entry = reinterpret_cast<LV2_Descriptor_Function>(::dlsym(library, "lv2_descriptor"));
  int count = 0;
  while (entry(count) != nullptr) ++count;
  say("descriptors", "%d", count);
  runBlock("run");
  // A second instance, made and gone within the phase.
  LV2_Handle other = dsp->instantiate(dsp, 44100, "", noFeatures);
  say("instantiateAnother", "%d", other != nullptr);
  if (other) dsp->cleanup(other);
}

void uiAnswers() {
  auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(::dlsym(library, "lv2ui_descriptor"));
  int count = 0;
  while (entry(count) != nullptr) ++count;
  say("descriptors", "%d", count);
  const void* idleData = uiDescriptor->extension_data(LV2_UI__idleInterface);
  say("idleInterface", "%d", idleData != nullptr);
  say("widget", "%d", widget != nullptr);
}

void answers() {
  if (ui) {
    uiAnswers();
  } else {
    dspAnswers();
  }
}

// ---- the teardown a host does while the process exits ----

void printOwnHandler(const char* name) {
  std::printf("%s moduleExitHandler %s\n", phase, name);
}

void teardown() {
  phase = "exit";
  say("started", "1");
  answers();
  if (!ui) {
    dsp->deactivate(instance);
    dsp->activate(instance);
    runBlock("runReactivated");
    dsp->deactivate(instance);
    dsp->cleanup(instance);
    say("cleanup", "1");
  } else {
    // A host value, then idle calls until the window shows it.
    const uint32_t before = windowDigest();
    const float mix = -37.5f;
    uiDescriptor->port_event(uiHandle, 1, sizeof mix, 0, &mix);
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      idle(uiHandle);
    }
    say("redrawn", "%d", windowDigest() != before);
    uiDescriptor->cleanup(uiHandle);
    say("cleanup", "1");
    // suil unloads the UI library after cleanup.
    say("dlclose", "%d", ::dlclose(library));
  }
  zelkexit::handlerCount count;
  if (!zelkexit::CountModuleHandlers(moduleSymbol, count, printOwnHandler)) fail("dladdr");
  say("moduleExitHandlers", "%d", count.own);
  say("runtimeExitHandlers", "%d", count.runtime);
  say("done", "1");
}

struct hostHolder {
  ~hostHolder() {
    if (!teardownInAtexit) teardown();
  }
};

}  // namespace

// Registered before main and before the binary is loaded, so it is destroyed
// after every exit handler the binary registers.
hostHolder holder;

// Every exit handler in the process passes through here, the binary's too.
extern "C" __attribute__((visibility("default"))) int __cxa_atexit(void (*func)(void*), void* arg,
                                                                   void* dso) noexcept {
  using real_t = int (*)(void (*)(void*), void*, void*);
  static real_t real = reinterpret_cast<real_t>(::dlsym(RTLD_NEXT, "__cxa_atexit"));
  zelkexit::Record(func, arg);
  return real(func, arg, dso);
}

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s DSP_BINARY UI_BINARY URI CHANNELS dsp|ui static|atexit\n",
                 argv[0]);
    return 2;
  }
  uri = argv[3];
  channels = std::atoi(argv[4]) == 2 ? 2 : 1;
  ui = !std::strcmp(argv[5], "ui");
  teardownInAtexit = !std::strcmp(argv[6], "atexit");
  if (teardownInAtexit) std::atexit(teardown);

  library = ::dlopen(ui ? argv[2] : argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) fail(::dlerror());
  moduleSymbol = ::dlsym(library, ui ? "lv2ui_descriptor" : "lv2_descriptor");
  if (!moduleSymbol) fail("no descriptor function");
  if (!ui) {
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(moduleSymbol);
    for (uint32_t i = 0; (dsp = entry(i)) != nullptr; ++i) {
      if (!std::strcmp(dsp->URI, uri)) break;
    }
    if (!dsp) fail("no descriptor for the URI");
    instance = dsp->instantiate(dsp, 48000, "", noFeatures);
    say("instantiate", "%d", instance != nullptr);
    if (!instance) fail("instantiate");
    for (uint32_t p = 0; p < 4; ++p) dsp->connect_port(instance, p, &controls[p]);
    dsp->activate(instance);
  } else {
    const std::string uiURI = std::string(uri) + "#ui";
    auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(moduleSymbol);
    for (uint32_t i = 0; (uiDescriptor = entry(i)) != nullptr; ++i) {
      if (uiURI == uiDescriptor->URI) break;
    }
    if (!uiDescriptor) fail("no UI descriptor for the URI");
    display = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(display)) fail("no X display");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(display)).data;
    parentWindow = xcb_generate_id(display);
    xcb_create_window(display, XCB_COPY_FROM_PARENT, parentWindow, screen->root, 0, 0, 223, 129, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(display, parentWindow);
    std::free(xcb_get_input_focus_reply(display, xcb_get_input_focus(display), nullptr));
    parentFeature.data = reinterpret_cast<void*>(uintptr_t{parentWindow});
    uiHandle =
        uiDescriptor->instantiate(uiDescriptor, uri, "", uiWrite, nullptr, &widget, uiFeatures);
    say("instantiate", "%d", uiHandle != nullptr);
    if (!uiHandle) fail("instantiate");
    auto* iface = static_cast<const LV2UI_Idle_Interface*>(
        uiDescriptor->extension_data(LV2_UI__idleInterface));
    if (!iface) fail("no idle interface");
    idle = iface->idle;
    idle(uiHandle);
  }
  phase = "main";
  answers();
  phase = "setup";
  // The host quits: everything above is torn down by the holder or the atexit handler.
  return 0;
}
