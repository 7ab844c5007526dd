// What the exit-time hosts share: the "PHASE key=value" answers they print, the
// static holder or atexit handler that runs their teardown while the process
// exits, the report of the module's exit handlers, and the __cxa_atexit that
// records every handler. Include it in the one source file of an exit host:
// it defines the program's holder and its __cxa_atexit. Plain statics and
// plain functions only, so nothing of ours is destroyed in the wrong order.
// Thread: one.
#pragma once

#include <dlfcn.h>
#include <xcb/xcb.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/exit_handlers.h"

namespace zelkexit {

// setup (main, before the answers), main (the answers in main), exit.
inline const char* phase = "setup";

inline void say(const char* key, const char* format, ...) {
  char value[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(value, sizeof value, format, ap);
  va_end(ap);
  std::printf("%s %s=%s\n", phase, key, value);
  std::fflush(stdout);
}

[[noreturn]] inline void fail(const char* what) {
  std::printf("%s FAIL %s\n", phase, what);
  std::fflush(stdout);
  std::_Exit(3);
}

// Asks the questions of the main phase; the exit phase asks them again.
inline void AnswerInMain(void (*answers)()) {
  phase = "main";
  answers();
  phase = "setup";
}

// Prints each exit handler the module holding `symbol` registered from its own
// code, and how many there are of its own and of its C++ runtime's; fails with
// `failure` when the module cannot be found.
inline void ReportModuleHandlers(const void* symbol, const char* failure) {
  handlerCount count;
  if (!CountModuleHandlers(symbol, count, [](const char* name) {
        std::printf("%s moduleExitHandler %s\n", phase, name);
      }))
    fail(failure);
  say("moduleExitHandlers", "%d", count.own);
  say("runtimeExitHandlers", "%d", count.runtime);
}

// FNV-1a of what the 223x129 parent window shows.
inline uint32_t WindowDigest(xcb_connection_t* display, uint32_t window) {
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      display, xcb_get_image(display, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, 223, 129, ~0u),
      nullptr);
  if (!image) return 0;
  const uint8_t* p = xcb_get_image_data(image);
  uint32_t h = 2166136261u;
  for (int i = 0; i < xcb_get_image_data_length(image); ++i) h = (h ^ p[i]) * 16777619u;
  std::free(image);
  return h;
}

// Connects to $DISPLAY and maps a 223x129 parent window there, waited for;
// fails without a display.
inline uint32_t OpenParentWindow(xcb_connection_t*& display) {
  display = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(display)) fail("no X display");
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(display)).data;
  const uint32_t window = xcb_generate_id(display);
  xcb_create_window(display, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 223, 129, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_map_window(display, window);
  std::free(xcb_get_input_focus_reply(display, xcb_get_input_focus(display), nullptr));
  return window;
}

// ---- the teardown while the process exits ----

inline void (*hostTeardown)() = nullptr;
inline bool teardownInAtexit = false;

// Runs the host's teardown at exit: from an atexit handler registered now (before
// the module is loaded) when `inAtexit`, else from the holder's destructor.
inline void TearDownAtExit(void (*teardown)(), bool inAtexit) {
  hostTeardown = teardown;
  teardownInAtexit = inAtexit;
  if (inAtexit) std::atexit(teardown);
}

struct hostHolder {
  ~hostHolder() {
    if (!teardownInAtexit && hostTeardown) hostTeardown();
  }
};

}  // namespace zelkexit

// Registered before main and before the module is loaded, so it is destroyed
// after every exit handler the module registers.
zelkexit::hostHolder zelkExitHolder;

// Every exit handler in the process passes through here, the module's too.
extern "C" __attribute__((visibility("default"))) int __cxa_atexit(void (*func)(void*), void* arg,
                                                                   void* dso) noexcept {
  using real_t = int (*)(void (*)(void*), void*, void*);
  static real_t real = reinterpret_cast<real_t>(::dlsym(RTLD_NEXT, "__cxa_atexit"));
  zelkexit::Record(func, arg);
  return real(func, arg, dso);
}
