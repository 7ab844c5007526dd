// What the tests that drive vexa-host's editor window share: finding the
// window, a user's Ctrl-click on it, and a window manager's close. Gtest
// assertions; call through ASSERT_NO_FATAL_FAILURE. Threads: the test's.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/x11.h"

namespace vexa::host::testing {

// Finds the editor's window (a top-level window with one mapped child, not
// x's own) and returns it in `top`; after `settle`, Ctrl-clicks the child at
// (168, 64), waits up to 10 s for an "end" in the `output` file (the edit
// printed as it happens), and closes `top` as a window manager does, with
// WM_DELETE_WINDOW.
inline void CtrlClickAndClose(X11ParentWindow& x, const std::filesystem::path& output,
                              std::chrono::microseconds settle, xcb_window_t& top) {
  top = 0;
  xcb_window_t child = 0;
  for (int i = 0; i < 2000 && child == 0; ++i) {
    auto tops = x.Children(x.root());
    ASSERT_TRUE(tops);
    for (xcb_window_t w : *tops) {
      if (w == x.id()) continue;
      auto kids = x.Children(w);
      // Mapped, so that a click lands on it and not on its parent.
      if (kids && kids->size() == 1 && x.Viewable((*kids)[0])) {
        top = w;
        child = (*kids)[0];
      }
    }
    if (child == 0) ::usleep(10000);
  }
  ASSERT_NE(child, 0u);
  if (settle.count() > 0) ::usleep(static_cast<useconds_t>(settle.count()));
  ASSERT_TRUE(x.Key(kKeyControlL, true));
  ASSERT_TRUE(x.MovePointer(child, 168, 64));
  ASSERT_TRUE(x.Click(1));
  ASSERT_TRUE(x.Key(kKeyControlL, false));
  auto printed = [&output] {
    std::ifstream in(output, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (int i = 0; i < 1000 && printed().find("end") == std::string::npos; ++i) ::usleep(10000);

  auto protocols = x.GetProperty(top, "WM_PROTOCOLS");
  ASSERT_TRUE(protocols);
  ASSERT_EQ(protocols->Items32().size(), 1u);
  xcb_intern_atom_reply_t* wmp =
      xcb_intern_atom_reply(x.conn(), xcb_intern_atom(x.conn(), 0, 12, "WM_PROTOCOLS"), nullptr);
  ASSERT_NE(wmp, nullptr);
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = top;
  ev.type = wmp->atom;
  ev.data.data32[0] = protocols->Items32()[0];
  std::free(wmp);
  xcb_send_event(x.conn(), 0, top, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  ASSERT_TRUE(x.Sync());
}

}  // namespace vexa::host::testing
