// A CLAP host that tears its plug-in down while the process exits, as hosts
// built on application frameworks do from their singletons: the plug-in lives in
// this program's own static holder (or an atexit handler registered before the
// file was loaded), so every call in the "exit" phase reaches the plug-in after
// its own exit handlers would have run.
//
//   zelk_clap_exit_host CLAP_FILE PLUGIN_ID KIND MODE
//     KIND  entry (init and the factory) | plugin (an instance, processing) |
//           gui (an instance with its editor in $DISPLAY, on the host's timers)
//     MODE  static (teardown in a static destructor) | atexit
//
// Every answer is printed as "PHASE key=value" (PHASE main or exit); the test
// compares the exit answers with the main ones. The program also records every
// exit handler the file registers and reports those of its own code.
//
// Only our declarations of the CLAP ABI (plain structs) and libxcb are used: no
// harness object of ours has a destructor that could run in the wrong order.
// Thread: one.
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/exit_host.h"

#include <dlfcn.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "framework/clap/abi.h"

using namespace vexa::clap;

namespace {

using zelkexit::fail;
using zelkexit::phase;
using zelkexit::say;

// ---- the host's objects: plain statics without destructors ----

const char* path = "";
const char* pluginID = "";
const char* kind = "";
void* library = nullptr;
const clap_plugin_entry_t* entry = nullptr;
const clap_plugin_factory_t* factory = nullptr;
const clap_plugin_t* plugin = nullptr;
const clap_plugin_params_t* params = nullptr;
const clap_plugin_gui_t* gui = nullptr;
const clap_plugin_timer_support_t* pluginTimers = nullptr;
uint32_t channels = 1;

xcb_connection_t* display = nullptr;
uint32_t parentWindow = 0;

// Timers the plug-in registered, by id; 0: free.
clap_id timers[8];
int timerCount = 0;
clap_id nextTimer = 1;

bool registerTimer(const clap_host_t*, uint32_t, clap_id* id) {
  if (!id) return false;
  for (clap_id& t : timers) {
    if (t != 0) continue;
    t = *id = nextTimer++;
    ++timerCount;
    return true;
  }
  return false;
}
bool unregisterTimer(const clap_host_t*, clap_id id) {
  for (clap_id& t : timers) {
    if (t != id || id == 0) continue;
    t = 0;
    --timerCount;
    return true;
  }
  return false;
}
constexpr clap_host_timer_support_t timerSupport = {registerTimer, unregisterTimer};

const void* hostExtension(const clap_host_t*, const char* id) {
  if (id && !std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &timerSupport;
  return nullptr;
}
void hostRequest(const clap_host_t*) {}
const clap_host_t host = {CLAP_VERSION, nullptr,    "zelk_clap_exit_host", "Tevlin Project",
                          "",           "1",        hostExtension,         hostRequest,
                          hostRequest,  hostRequest};

// Event lists: none in, any out.
uint32_t noEvents(const clap_input_events_t*) {
  return 0;
}
const clap_event_header_t* noEvent(const clap_input_events_t*, uint32_t) {
  return nullptr;
}
const clap_input_events_t emptyIn = {nullptr, noEvents, noEvent};
bool dropEvent(const clap_output_events_t*, const clap_event_header_t*) {
  return true;
}
const clap_output_events_t anyOut = {nullptr, dropEvent};

// One host value for parameter 1 (Mix).
clap_event_param_value_t mixEvent;
uint32_t oneEvent(const clap_input_events_t*) {
  return 1;
}
const clap_event_header_t* theMixEvent(const clap_input_events_t*, uint32_t) {
  return &mixEvent.header;
}
const clap_input_events_t mixIn = {nullptr, oneEvent, theMixEvent};

void fireTimers() {
  for (clap_id t : timers) {
    if (t != 0) pluginTimers->on_timer(plugin, t);
  }
}

// ---- what each kind answers ----

constexpr uint32_t kFrames = 256;
float in[2][kFrames], out[2][kFrames];

void processBlock(const char* key) {
  for (uint32_t i = 0; i < kFrames; ++i) in[0][i] = in[1][i] = 0.5f * std::sin(0.05f * i);
  float* ins[2] = {in[0], in[1]};
  float* outs[2] = {out[0], out[1]};
  clap_audio_buffer_t inBuffer{ins, nullptr, channels, 0, 0};
  clap_audio_buffer_t outBuffer{outs, nullptr, channels, 0, 0};
  clap_process_t p{};
  p.steady_time = -1;
  p.frames_count = kFrames;
  p.audio_inputs = &inBuffer;
  p.audio_outputs = &outBuffer;
  p.audio_inputs_count = p.audio_outputs_count = 1;
  p.in_events = &emptyIn;
  p.out_events = &anyOut;
  const clap_process_status status = plugin->process(plugin, &p);
  bool finite = true, sound = false;
  for (uint32_t c = 0; c < channels; ++c) {
    for (float v : out[c]) {
      finite = finite && std::isfinite(v);
      sound = sound || v != 0.0f;
    }
  }
  say(key, "%d finite=%d sound=%d", status, finite, sound);
}

void entryAnswers() {
  say("init", "%d", entry->init(path));
  say("get_factory", "%d", entry->get_factory(CLAP_PLUGIN_FACTORY_ID) == factory);
  say("get_factoryUnknown", "%d", entry->get_factory("no.such.factory") != nullptr);
  const uint32_t count = factory->get_plugin_count(factory);
  say("get_plugin_count", "%u", count);
  for (uint32_t i = 0; i < count; ++i) {
    const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, i);
    if (d && !std::strcmp(d->id, pluginID)) say("descriptor", "%s %s", d->name, d->version);
  }
  say("createUnknown", "%d",
      factory->create_plugin(factory, &host, "org.tevlinproject.no-such-plugin") != nullptr);
  // An instance made and gone within the phase.
  const clap_plugin_t* other = factory->create_plugin(factory, &host, pluginID);
  say("create", "%d", other != nullptr);
  if (!other) return;
  say("otherInit", "%d", other->init(other));
  auto* p = static_cast<const clap_plugin_params_t*>(other->get_extension(other, CLAP_EXT_PARAMS));
  say("paramCount", "%u", p ? p->count(other) : 0u);
  other->destroy(other);
}

void pluginAnswers() {
  processBlock("process");
  // Each call before its print: argument order is unspecified.
  double mix = 0;
  const bool got = params->get_value(plugin, 1, &mix);
  say("get_value", "%d %g", got, mix);
  char text[64] = "";
  const bool formatted = params->value_to_text(plugin, 0, 440, text, sizeof text);
  say("value_to_text", "%d %s", formatted, text);
  double parsed = 0;
  const bool understood = params->text_to_value(plugin, 0, "0.75 kHz", &parsed);
  say("text_to_value", "%d %g", understood, parsed);
}

void guiAnswers() {
  uint32_t w = 0, h = 0;
  const bool sized = gui->get_size(plugin, &w, &h);
  say("get_size", "%d %u %u", sized, w, h);
  say("timers", "%d", timerCount);
}

void answers() {
  if (!std::strcmp(kind, "entry")) entryAnswers();
  if (!std::strcmp(kind, "plugin")) pluginAnswers();
  if (!std::strcmp(kind, "gui")) guiAnswers();
}

// ---- the teardown a host does while the process exits ----

void teardown() {
  phase = "exit";
  say("started", "1");
  answers();
  if (!std::strcmp(kind, "plugin")) {
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
    say("activateAgain", "%d", plugin->activate(plugin, 44100, 1, kFrames));
    say("start_processing", "%d", plugin->start_processing(plugin));
    processBlock("processReactivated");
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
  }
  if (!std::strcmp(kind, "gui")) {
    // A host value, then ticks until the window shows it.
    const uint32_t before = zelkexit::WindowDigest(display, parentWindow);
    mixEvent.header = {sizeof mixEvent, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    mixEvent.param_id = 1;
    mixEvent.note_id = mixEvent.port_index = mixEvent.channel = mixEvent.key = -1;
    mixEvent.value = -37.5;
    params->flush(plugin, &mixIn, &anyOut);
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      fireTimers();
    }
    say("redrawn", "%d", zelkexit::WindowDigest(display, parentWindow) != before);
    gui->destroy(plugin);
    say("timersLeft", "%d", timerCount);
  }
  if (plugin) {
    plugin->destroy(plugin);
    say("destroy", "1");
  }
  entry->deinit();
  say("deinit", "1");
  zelkexit::ReportModuleHandlers(entry, "dladdr");
  say("done", "1");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s CLAP_FILE PLUGIN_ID entry|plugin|gui static|atexit\n", argv[0]);
    return 2;
  }
  path = argv[1];
  pluginID = argv[2];
  kind = argv[3];
  zelkexit::TearDownAtExit(teardown, !std::strcmp(argv[4], "atexit"));
  channels = std::strstr(pluginID, ".stereo") ? 2 : 1;

  library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) fail(::dlerror());
  entry = static_cast<const clap_plugin_entry_t*>(::dlsym(library, "clap_entry"));
  if (!entry) fail("no clap_entry");
  say("init", "%d", entry->init(path));
  factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (!factory) fail("no plug-in factory");
  if (std::strcmp(kind, "entry") != 0) {
    plugin = factory->create_plugin(factory, &host, pluginID);
    if (!plugin) fail("create_plugin");
    say("pluginInit", "%d", plugin->init(plugin));
    params =
        static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    if (!params) fail("no params extension");
  }
  if (!std::strcmp(kind, "plugin")) {
    say("activate", "%d", plugin->activate(plugin, 48000, 1, kFrames));
    say("start_processing", "%d", plugin->start_processing(plugin));
  }
  if (!std::strcmp(kind, "gui")) {
    gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    pluginTimers = static_cast<const clap_plugin_timer_support_t*>(
        plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
    if (!gui || !pluginTimers) fail("no gui or timer-support extension");
    parentWindow = zelkexit::OpenParentWindow(display);
    say("create", "%d", gui->create(plugin, CLAP_WINDOW_API_X11, false));
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parentWindow;
    say("set_parent", "%d", gui->set_parent(plugin, &window));
    say("show", "%d", gui->show(plugin));
    fireTimers();
  }
  zelkexit::AnswerInMain(answers);
  // The host quits: everything above is torn down by the holder or the atexit handler.
  return 0;
}
