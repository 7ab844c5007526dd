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
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/exit_host.h"

#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using zelkexit::fail;
using zelkexit::phase;
using zelkexit::say;

// ---- the host's objects: plain statics without destructors ----

const char* uri = "";
int channels = 1;
bool ui = false;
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
    const uint32_t before = zelkexit::WindowDigest(display, parentWindow);
    const float mix = -37.5f;
    uiDescriptor->port_event(uiHandle, 1, sizeof mix, 0, &mix);
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      idle(uiHandle);
    }
    say("redrawn", "%d", zelkexit::WindowDigest(display, parentWindow) != before);
    uiDescriptor->cleanup(uiHandle);
    say("cleanup", "1");
    // suil unloads the UI library after cleanup.
    say("dlclose", "%d", ::dlclose(library));
  }
  zelkexit::ReportModuleHandlers(moduleSymbol, "dladdr");
  say("done", "1");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s DSP_BINARY UI_BINARY URI CHANNELS dsp|ui static|atexit\n",
                 argv[0]);
    return 2;
  }
  uri = argv[3];
  channels = std::atoi(argv[4]) == 2 ? 2 : 1;
  ui = !std::strcmp(argv[5], "ui");
  zelkexit::TearDownAtExit(teardown, !std::strcmp(argv[6], "atexit"));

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
    parentWindow = zelkexit::OpenParentWindow(display);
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
  zelkexit::AnswerInMain(answers);
  // The host quits: everything above is torn down by the holder or the atexit handler.
  return 0;
}
