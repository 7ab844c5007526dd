// The host's side of an X11 editor: an Xvfb server of the harness's own, the
// top-level window a host hands to attached() as the editor's parent, what that
// window shows, and real pointer and key input through XTest. libxcb only.
//
// Threads: one thread (the host's UI thread) uses a window and its connection.
// Writing to a server that went away must not kill the host: every call here
// blocks SIGPIPE on the calling thread while it talks to the server.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"
#include "framework/base/sigpipe.h"

namespace vexa::host {

// An Xvfb on a free display number, chosen by the server (-displayfd). The
// destructor stops it; Kill() makes it go away at once, as a crashed server does.
class Xvfb {
 public:
  struct Options {
    int width = 1280, height = 1024, depth = 24;
  };
  static std::expected<std::unique_ptr<Xvfb>, Error> Start(Options options);
  static std::expected<std::unique_ptr<Xvfb>, Error> Start() { return Start(Options{}); }
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }  // ":N"
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // SIGKILL, reaped; the server's socket and lock file are removed.
  void Kill();

 private:
  Xvfb() = default;
  void stop(int signal);
  pid_t pid_ = -1;
  int number_ = -1;
  std::string display_;
};

// Pixels read back from a window.
struct X11Image {
  int width = 0, height = 0;
  uint8_t depth = 0;
  uint8_t bitsPerPixel = 0;
  int stride = 0;             // bytes per row as the server sent them
  std::vector<uint8_t> data;  // ZPixmap rows
  std::vector<uint32_t> rgb;  // 0x00RRGGBB per pixel (8-bit channels scaled up)
};

// A top-level InputOutput window on a connection of its own, mapped, in the
// screen's root visual: the parent window a host gives an editor.
class X11ParentWindow {
 public:
  // display "" means $DISPLAY.
  static std::expected<std::unique_ptr<X11ParentWindow>, Error> Create(
      int width, int height, std::string_view title = "", std::string_view display = "");
  ~X11ParentWindow();
  X11ParentWindow(const X11ParentWindow&) = delete;
  X11ParentWindow& operator=(const X11ParentWindow&) = delete;

  xcb_connection_t* conn() const { return conn_; }
  xcb_window_t id() const { return window_; }
  xcb_window_t root() const { return root_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // ConfigureWindow, waited for.
  Status Resize(int width, int height);
  // Places the window at (x, y) on the screen (where no window manager does).
  Status Move(int x, int y);
  // DestroyWindow, waited for; id() stays as it was.
  Status Destroy();
  // The window's children (QueryTree).
  std::expected<std::vector<xcb_window_t>, Error> Children(xcb_window_t window) const;
  std::expected<std::vector<xcb_window_t>, Error> Children() const { return Children(window_); }
  // A property's type name and value bytes; empty type when it is not set.
  struct Property {
    std::string type;
    uint8_t format = 0;
    std::vector<uint8_t> value;
    std::vector<uint32_t> Items32() const;
  };
  std::expected<Property, Error> GetProperty(xcb_window_t window, std::string_view name) const;
  // What a viewable window shows (GetImage, ZPixmap).
  std::expected<X11Image, Error> Capture(xcb_window_t window, int width, int height) const;
  // Whether a window is mapped and all its ancestors are (GetImage needs it).
  bool Viewable(xcb_window_t window) const;
  bool Viewable() const { return Viewable(window_); }

  // XTest input (library vexa_host_xtest): absolute pointer motion to a
  // position inside `window`, buttons (1 left, 2 middle, 3 right, 4/5 wheel)
  // and keys by keysym. Each call waits until the server has processed the
  // fake event.
  Status MovePointer(xcb_window_t window, int x, int y);
  Status Button(int button, bool down);
  Status Click(int button);
  Status Key(uint32_t keysym, bool down);
  // A round trip on this connection.
  Status Sync();
  // Drains this connection's events; true once the window was closed by the
  // user (WM_DELETE_WINDOW) or destroyed.
  bool Closed();

 private:
  X11ParentWindow() = default;
  std::expected<uint8_t, Error> keycode(uint32_t keysym);
  Status fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0);

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_window_t root_ = 0;
  xcb_visualtype_t visual_{};
  xcb_atom_t deleteWindow_ = 0;
  int width_ = 0, height_ = 0;
  bool destroyed_ = false;
  bool closed_ = false;
};

// Common keysyms for Key().
inline constexpr uint32_t kKeyShiftL = 0xFFE1;
inline constexpr uint32_t kKeyControlL = 0xFFE3;

}  // namespace vexa::host
