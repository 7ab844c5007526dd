// The editor's native window on Linux: a child window embedded (XEmbed) in the
// window the host gives, on a connection of its own to the X server (libxcb,
// never Xlib). It converts painter frames (0x00RRGGBB) to the server's pixel
// format, uploads them tiled under the server's request limit into an
// off-screen canvas, draws captions with core fonts when asked, and copies the
// canvas to the window; it also grabs and queries the pointer for drags. X
// input is translated here, once, into editor events (editor_event.h): the
// controls never see a button number, a modifier mask or a pixel.
//
// Threads: everything runs on the host's UI thread; the window has no thread of
// its own. Errors (X errors, a lost connection) are values, never exits; a
// write to a server that went away must not raise SIGPIPE in the host: the
// entries the editor calls (openZelkX11Window, close, alive, resize, capture,
// ungrab, pointerInside) hold a vexa::SigpipeGuard while they talk to the
// server, and present (with upload and label) is called inside the editor's.
// Layout positions are design units of the 223 x 129 panel scaled to the size.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"
#include "framework/editor/editor.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_event.h"

namespace zelk {

using vexa::plugin::EditorSize;

// The server's pixmap format for the parent's depth.
struct zelkX11PixmapFormat {
  uint8_t depth = 0;
  uint8_t bitsPerPixel = 0;
  uint8_t scanlinePad = 0;
};

// The server's pixel format and the tables that convert 0x00RRGGBB to it.
struct zelkX11Pixels {
  zelkX11PixmapFormat format;
  int64_t maxData = 0;  // most image bytes one PutImage may carry
  uint32_t opaque = 0;  // bits set in every pixel (the alpha bits of depth 32)
  std::array<uint32_t, 3> masks{};
  std::array<std::array<uint32_t, 256>, 3> channels{};  // red, green, blue
  std::array<unsigned, 4> shifts{};  // right shift that extracts byte j of a pixel
  std::vector<uint8_t> packed;       // upload buffer, grown on demand, never shrunk

  int bytesPerPixel() const { return format.bitsPerPixel / 8; }
  // One 0x00RRGGBB colour in the server's format.
  uint32_t pixel(uint32_t rgb) const;
  // Converts source pixels into out (bytesPerPixel each); bytes of out past the
  // last pixel (the scanline pad) are zeroed. out must hold every source pixel.
  void packRow(std::span<uint8_t> out, std::span<const uint32_t> source) const;

  // How packRow may go: the tables are plain 8-bit channels at byte positions
  // when `direct` is set, so a pixel is its source bits moved by those shifts.
  bool direct = false;
  std::array<int, 3> directShift{};
};

// Fills the conversion for `visual` at `depth` from the setup's pixmap formats,
// the image byte order and the server's maximum request length (4-byte units).
std::expected<zelkX11Pixels, vexa::Error> zelkX11Format(std::span<const xcb_format_t> formats,
                                                        uint8_t imageByteOrder,
                                                        uint16_t maxRequestUnits,
                                                        const xcb_visualtype_t& visual,
                                                        uint8_t depth);
std::expected<zelkX11Pixels, vexa::Error> zelkX11Format(const xcb_setup_t* setup,
                                                        const xcb_visualtype_t& visual,
                                                        uint8_t depth);
// The TrueColor visual of the parent (its root, depth and visual id) and its format.
std::expected<zelkX11Pixels, vexa::Error> openZelkX11Pixels(const xcb_setup_t* setup,
                                                            xcb_window_t root, uint8_t depth,
                                                            xcb_visualid_t visual);

struct zelkX11Font {
  uint32_t id = 0;  // 0: no font
  int ascent = 0;
  int descent = 0;
};

// What QueryPointer told about a pointer inside the window.
struct zelkX11Pointer {
  int x = 0, y = 0;   // window-relative
  uint16_t mask = 0;  // modifier and button state
};

// What one X event means to the editor: a gesture for the controls, or news
// of the window itself.
struct zelkX11Notice {
  enum class kind : uint8_t {
    none,       // nothing the editor follows
    gesture,    // `event` for the controls
    exposed,    // the window must be presented again
    destroyed,  // the child window is gone (with its parent)
  };
  kind what = kind::none;
  editorEvent event;
  bool operator==(const zelkX11Notice&) const = default;
};

// Translates one event of the editor's connection for a child window of
// `size` pixels: buttons 1 and 3 are the left and right buttons, 4 and 5 a
// wheel notch up and down (others are not used); positions become design
// units. `embed` is the "_XEMBED" atom.
zelkX11Notice zelkX11Translate(const xcb_generic_event_t& ev, EditorSize size, xcb_window_t child,
                               xcb_atom_t embed);

class zelkX11Window final : public zelkPointerGrab {
 public:
  ~zelkX11Window();  // closes
  zelkX11Window(const zelkX11Window&) = delete;
  zelkX11Window& operator=(const zelkX11Window&) = delete;

  xcb_connection_t* conn = nullptr;
  xcb_window_t child = 0;
  xcb_atom_t embed = 0;  // "_XEMBED"
  xcb_gcontext_t gc = 0;
  xcb_pixmap_t canvas = 0;
  EditorSize size;
  zelkX11Pixels pixels;
  std::array<zelkX11Font, 2> fonts{};  // 0 titles (bold), 1 value texts (medium)

  // Converts and uploads a frame of size.Width * size.Height pixels into the canvas.
  void upload(std::span<const uint32_t> frame);
  // Core fonts for the current height.
  void loadFonts();
  // The first of the names that opens, or no font.
  zelkX11Font loadFont(const std::array<std::string, 3>& names);
  // Core-font text in a box given in design units.
  void label(const zelkX11Font& font, std::string_view text, int left, int right, int top,
             int bottom, bool center);
  // Uploads the frame, draws titles and the two value texts when captions are
  // given, and copies the canvas to the window (waiting for the server).
  void present(std::span<const uint32_t> frame, const std::array<std::string, 2>* captions,
               bool retained);
  vexa::Status setEmbedInfo();
  // Destroys the child (unless it is already gone) and closes the connection.
  void close();
  // Whether the child still exists and the server answers.
  bool alive();
  // New canvas, window size, size hints (WM_NORMAL_HINTS: the size as base,
  // least and largest size, which hosts that embed the window by its ID read)
  // and, when the height changed, fonts. Sizes stop at
  // 32767: image and text positions are 16-bit signed in the protocol.
  vexa::Status resize(EditorSize newSize);
  // Grabs the pointer for a drag; whether the grab succeeded.
  bool capture() override;
  void ungrab() override;
  // The pointer when it is inside the window on the same screen, else none.
  std::optional<zelkX11Pointer> pointerInside();

  // An event of this window's connection, translated for the editor.
  zelkX11Notice translate(const xcb_generic_event_t& ev) const {
    return zelkX11Translate(ev, size, child, embed);
  }
  // The host's wheel, `ticks` notches over the pointer found by pointerInside.
  editorEvent wheelAt(const zelkX11Pointer& at, double ticks) const;

 private:
  friend std::expected<std::unique_ptr<zelkX11Window>, vexa::Error> openZelkX11Window(
      uint32_t parent, EditorSize size);
  zelkX11Window() = default;
  int scaleX(int units) const;
  int scaleY(int units) const;
  // Waits for a checked request; the error as a value.
  vexa::Status check(xcb_void_cookie_t cookie, std::string_view request);
  std::expected<uint32_t, vexa::Error> newID();
};

// Opens a connection to the default display and builds the child window of
// `size` in `parent`, mapped.
std::expected<std::unique_ptr<zelkX11Window>, vexa::Error> openZelkX11Window(uint32_t parent,
                                                                             EditorSize size);

}  // namespace zelk
