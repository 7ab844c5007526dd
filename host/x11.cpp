/*
 * Runs an Xvfb server as a child process and drives a parent window over xcb. Xvfb::Start forks
 * the server and learns its display number through a pipe; stop ends and reaps it.
 * X11ParentWindow::Create connects, makes the window and maps it, and the other methods work on
 * that one connection, most by waiting for the server's answer and turning an X error into an
 * Error. Closed instead drains the event queue and remembers in closed_ that the window is gone or
 * was asked to close.
 */
#include "host/x11.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "framework/base/format.h"
#include "plugin-collection/internal/x11/xcb.h"

namespace vexa::host {

namespace {

using x11::xcbPtr;

// The 0 lets the server create an unknown name, so XCB_NONE means that the request itself failed.
xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  xcbPtr<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.data()), nullptr));
  return r ? r->atom : XCB_NONE;
}

// The cookie must come from a _checked request. The check waits for the server, so on success the
// request has been carried out; a broken connection may yield no error object and is tested
// separately.
Status checked(xcb_connection_t* c, xcb_void_cookie_t cookie, std::string_view request) {
  xcbPtr<xcb_generic_error_t> err(xcb_request_check(c, cookie));
  if (err || xcb_connection_has_error(c) != 0) return Fail(x11::ReplyError(c, request, err.get()));
  return {};
}

// 0..mask>>shift scaled to 0..255.
uint32_t expand(uint32_t pixel, uint32_t mask) {
  // A zero mask has no lowest bit: countr_zero would give 32, and shifting by 32 is undefined.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const uint32_t max = mask >> shift;
  // Adding max / 2 rounds to the nearest value. With mask 0xF800, max is 31 and a field of 16
  // gives (4080 + 15) / 31 = 132.
  return (((pixel & mask) >> shift) * 255 + max / 2) / max;
}

}  // namespace

// ---- Xvfb ----

std::expected<std::unique_ptr<Xvfb>, Error> Xvfb::Start(Options options) {
  int fds[2];
  // Close-on-exec from the start keeps a program launched meanwhile by another thread from holding
  // the write end, which would hide the end-of-file of a failed start.
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail(Errorf("Xvfb: pipe: %s", std::strerror(errno)));
  // Built before the fork, because the child of a threaded process must not allocate: another
  // thread may have held the heap's lock.
  const std::string screen = Sprintf("%dx%dx%d", options.width, options.height, options.depth);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return Fail(Errorf("Xvfb: fork: %s", std::strerror(errno)));
  }
  if (pid == 0) {
    // The server goes with the test that started it, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no signal would come. A changed
    // parent ID reveals that.
    if (getppid() != parent) _exit(127);
    // The server's end becomes descriptor 3, without close-on-exec (when it
    // already is 3, dup2 would leave the flag set).
    if (fds[1] == 3)
      fcntl(3, F_SETFD, 0);
    else
      dup2(fds[1], 3);
    // Opened once descriptor 3 is in use, so it cannot be given that number.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    // With -displayfd the server picks a free display and writes its number and a newline to
    // descriptor 3. -noreset keeps it running when its last client leaves.
    const char* argv[] = {"Xvfb",         "-displayfd", "3",   "-screen",  "0",
                          screen.c_str(), "-nolisten",  "tcp", "-noreset", nullptr};
    execvp("Xvfb", const_cast<char* const*>(argv));
    // Reached only when exec fails. _exit skips the exit handlers copied from the test, and the
    // closing pipe tells the parent.
    _exit(127);
  }
  ::close(fds[1]);
  std::unique_ptr<Xvfb> x(new Xvfb());
  // From here the object owns the child, so returning early stops it too.
  x->pid_ = pid;

  std::string number;
  // A fixed end time, so interrupted or partial reads do not extend the 20 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[32];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
    // The number may arrive in pieces; without the newline, the 1 of 12 could be taken for display
    // 1.
    if (number.find('\n') != std::string::npos) break;
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    // Not started (Xvfb missing: exit 127) or not ready in time.
    x->stop(SIGKILL);
    return Fail(Error("Xvfb did not start (is the xvfb package installed?)"));
  }
  x->number_ = std::atoi(number.c_str());
  x->display_ = ":" + std::to_string(x->number_);
  return x;
}

Xvfb::~Xvfb() {
  stop(SIGTERM);
}

// SIGTERM gets 300 polls 10 ms apart, about 3 seconds, before SIGKILL follows. Setting pid_ to -1
// at the end makes a second call do nothing, so the destructor after Kill cannot signal a process
// that has since been given the same ID.
void Xvfb::stop(int signal) {
  if (pid_ <= 0) return;
  // A killed server leaves its socket and lock file behind. They go as soon
  // as it is sent SIGKILL, before it is reaped: once it is gone, a server
  // started meanwhile may take the number and make files of its own.
  const auto killNow = [this] {
    ::kill(pid_, SIGKILL);
    if (number_ >= 0) {
      ::unlink(Sprintf("/tmp/.X11-unix/X%d", number_).c_str());
      ::unlink(Sprintf("/tmp/.X%d-lock", number_).c_str());
    }
  };
  if (signal == SIGKILL)
    killNow();
  else
    ::kill(pid_, signal);
  int status = 0;
  bool reaped = false;
  for (int i = 0; i < 300 && !reaped; ++i) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // An error other than EINTR, such as having no such child, leaves nothing to wait for and
    // counts as reaped.
    if (r == pid_ || (r < 0 && errno != EINTR))
      reaped = true;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!reaped) {
    killNow();
    // Waiting without a limit is acceptable here because SIGKILL cannot be caught or ignored.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

void Xvfb::Kill() {
  stop(SIGKILL);
}

// ---- the parent window ----

std::expected<std::unique_ptr<X11ParentWindow>, Error> X11ParentWindow::Create(
    int width, int height, std::string_view title, std::string_view display) {
  // X sizes are 16 bits wide and zero is not allowed; the casts below would turn 65536 into 0.
  if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF)
    return Fail(Errorf("window size %d x %d out of range", width, height));
  SigpipeGuard guard;
  // Holds the connection for the early returns below, whose destructor call disconnects it.
  // xcb_connect returns an object that must be released even when connecting fails.
  std::unique_ptr<X11ParentWindow> w(new X11ParentWindow());
  const std::string name(display);
  int screenNumber = 0;
  w->conn_ = xcb_connect(name.empty() ? nullptr : name.c_str(), &screenNumber);
  if (xcb_connection_has_error(w->conn_) != 0) {
    const char* d = name.empty() ? std::getenv("DISPLAY") : name.c_str();
    if (d == nullptr || *d == 0) return Fail(Error("no X display (DISPLAY is not set)"));
    return Fail(Errorf("cannot open X display %q", d));
  }
  xcb_connection_t* c = w->conn_;
  const xcb_setup_t* setup = xcb_get_setup(c);
  auto it = xcb_setup_roots_iterator(setup);
  // Steps to the screen the display string names, such as 1 in :0.1.
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return Fail(Error("X display has no such screen"));
  const xcb_screen_t* screen = it.data;
  w->root_ = screen->root;
  // Keeps the root visual, whose colour masks Capture uses to split pixels.
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen->root_visual) w->visual_ = *v.data;

  w->window_ = xcb_generate_id(c);
  // The values must follow the order of the mask bits, back pixel before event mask.
  // STRUCTURE_NOTIFY brings the destroy event that Closed looks for.
  const uint32_t values[] = {screen->black_pixel,
                             XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE};
  if (auto s = checked(
          c,
          xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, w->window_, w->root_, 0, 0,
                                    static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values),
          "CreateWindow");
      !s)
    return Fail(s.error());
  w->width_ = width;
  w->height_ = height;
  if (!title.empty())
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w->window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        title.size(), title.data());
  // Asks the window manager to send a message on close instead of cutting off the client; Closed
  // compares it with deleteWindow_.
  const xcb_atom_t protocols = intern(c, "WM_PROTOCOLS");
  w->deleteWindow_ = intern(c, "WM_DELETE_WINDOW");
  if (protocols != XCB_NONE && w->deleteWindow_ != XCB_NONE)
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w->window_, protocols, XCB_ATOM_ATOM, 32, 1,
                        &w->deleteWindow_);
  if (auto s = checked(c, xcb_map_window_checked(c, w->window_), "MapWindow"); !s)
    return Fail(s.error());
  return w;
}

X11ParentWindow::~X11ParentWindow() {
  if (conn_ == nullptr) return;
  SigpipeGuard guard;
  if (!destroyed_ && window_ != 0) xcb_destroy_window(conn_, window_);
  xcb_disconnect(conn_);
}

Status X11ParentWindow::Resize(int width, int height) {
  SigpipeGuard guard;
  const uint32_t dims[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  if (auto s =
          checked(conn_,
                  xcb_configure_window_checked(
                      conn_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, dims),
                  "ConfigureWindow");
      !s)
    return s;
  // Updated only after the server accepts, so a failed resize keeps the old size.
  width_ = width;
  height_ = height;
  return {};
}

Status X11ParentWindow::Move(int x, int y) {
  SigpipeGuard guard;
  // Negative positions survive the cast: -5 becomes 0xFFFFFFFB, whose low 16 bits the server reads
  // as -5.
  const uint32_t pos[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
  return checked(
      conn_,
      xcb_configure_window_checked(conn_, window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, pos),
      "ConfigureWindow");
}

// Repeating it after a success does nothing. The flag is set only once the server confirms, and it
// keeps the destructor from destroying the window again.
Status X11ParentWindow::Destroy() {
  SigpipeGuard guard;
  if (destroyed_) return {};
  if (auto s = checked(conn_, xcb_destroy_window_checked(conn_, window_), "DestroyWindow"); !s)
    return s;
  destroyed_ = true;
  return {};
}

std::expected<std::vector<xcb_window_t>, Error> X11ParentWindow::Children(
    xcb_window_t window) const {
  SigpipeGuard guard;
  xcb_generic_error_t* raw = nullptr;
  xcbPtr<xcb_query_tree_reply_t> r(
      xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), &raw));
  xcbPtr<xcb_generic_error_t> err(raw);
  if (!r) return Fail(x11::ReplyError(conn_, "QueryTree", err.get()));
  const xcb_window_t* kids = xcb_query_tree_children(r.get());
  // The children lie inside the reply, which is freed on return, so they are copied out.
  return std::vector<xcb_window_t>(kids, kids + xcb_query_tree_children_length(r.get()));
}

// Meaningful for format 32, whose items arrive in the client's byte order. Leftover bytes are
// dropped: 7 bytes give one item.
std::vector<uint32_t> X11ParentWindow::Property::Items32() const {
  std::vector<uint32_t> out(value.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), value.data(), out.size() * 4);
  return out;
}

// A property the window lacks is no error: the result has format 0 and an empty type and value.
// The length is in 32-bit units, so at most 4 MiB is read.
std::expected<X11ParentWindow::Property, Error> X11ParentWindow::GetProperty(
    xcb_window_t window, std::string_view name) const {
  SigpipeGuard guard;
  const xcb_atom_t atom = intern(conn_, name);
  if (atom == XCB_NONE) return Fail(Errorf("X11 InternAtom %q failed", name));
  xcb_generic_error_t* raw = nullptr;
  xcbPtr<xcb_get_property_reply_t> r(xcb_get_property_reply(
      conn_, xcb_get_property(conn_, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
      &raw));
  xcbPtr<xcb_generic_error_t> err(raw);
  if (!r) return Fail(x11::ReplyError(conn_, "GetProperty", err.get()));
  Property p;
  p.format = r->format;
  if (r->type != XCB_NONE) {
    xcbPtr<xcb_get_atom_name_reply_t> n(
        xcb_get_atom_name_reply(conn_, xcb_get_atom_name(conn_, r->type), nullptr));
    if (n) p.type.assign(xcb_get_atom_name_name(n.get()), xcb_get_atom_name_name_length(n.get()));
  }
  const auto* bytes = static_cast<const uint8_t*>(xcb_get_property_value(r.get()));
  p.value.assign(bytes, bytes + xcb_get_property_value_length(r.get()));
  return p;
}

// Copies from the window's top left corner. The server refuses a window that is not viewable.
// Colours are split by the root visual's masks, so the window must use the same pixel layout.
std::expected<X11Image, Error> X11ParentWindow::Capture(xcb_window_t window, int width,
                                                        int height) const {
  SigpipeGuard guard;
  xcb_generic_error_t* raw = nullptr;
  xcbPtr<xcb_get_image_reply_t> r(xcb_get_image_reply(
      conn_,
      xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height), ~0u),
      &raw));
  xcbPtr<xcb_generic_error_t> err(raw);
  if (!r) return Fail(x11::ReplyError(conn_, "GetImage", err.get()));
  const xcb_setup_t* setup = xcb_get_setup(conn_);
  X11Image img;
  img.width = width;
  img.height = height;
  img.depth = r->depth;
  int pad = 32;
  const xcb_format_t* formats = xcb_setup_pixmap_formats(setup);
  for (int i = 0; i < xcb_setup_pixmap_formats_length(setup); ++i) {
    if (formats[i].depth == r->depth) {
      img.bitsPerPixel = formats[i].bits_per_pixel;
      pad = formats[i].scanline_pad;
      break;
    }
  }
  if (img.bitsPerPixel % 8 != 0 || img.bitsPerPixel == 0)
    return Fail(Errorf("GetImage: %d bits per pixel are not supported", img.bitsPerPixel));
  // Rounds a row up to the scanline pad, then to bytes: 5 pixels of 24 bits with pad 32 give 151 /
  // 32 = 4 units, or 16 bytes for 15 of pixels.
  img.stride = (img.bitsPerPixel * width + pad - 1) / pad * (pad / 8);
  const uint8_t* bytes = xcb_get_image_data(r.get());
  img.data.assign(bytes, bytes + xcb_get_image_data_length(r.get()));
  // The loop below relies on this check to stay inside data.
  if (img.data.size() < static_cast<size_t>(img.stride) * height)
    return Fail(Error("GetImage: short image data"));
  const int bpp = img.bitsPerPixel / 8;
  const bool msb = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  img.rgb.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = img.data.data() + static_cast<size_t>(y) * img.stride + x * bpp;
      uint32_t v = 0;
      // Joins the bytes in the server's image order: 11 22 33 44 is 0x44332211 with the least
      // significant byte first, else 0x11223344.
      for (int j = 0; j < bpp; ++j) v |= uint32_t{p[j]} << (msb ? 8 * (bpp - 1 - j) : 8 * j);
      img.rgb[static_cast<size_t>(y) * width + x] = (expand(v, visual_.red_mask) << 16) |
                                                    (expand(v, visual_.green_mask) << 8) |
                                                    expand(v, visual_.blue_mask);
    }
  }
  return img;
}

bool X11ParentWindow::Viewable(xcb_window_t window) const {
  SigpipeGuard guard;
  xcbPtr<xcb_get_window_attributes_reply_t> r(
      xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr));
  // Viewable needs the ancestors mapped as well; a mapped child of an unmapped parent gives false,
  // as does a failed request.
  return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
}

// The focus itself is not used. Its reply can come only after the server has handled this
// connection's earlier requests; other clients may still be reacting to them.
Status X11ParentWindow::Sync() {
  SigpipeGuard guard;
  xcb_generic_error_t* raw = nullptr;
  xcbPtr<xcb_get_input_focus_reply_t> r(
      xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), &raw));
  xcbPtr<xcb_generic_error_t> err(raw);
  if (!r) return Fail(x11::ReplyError(conn_, "GetInputFocus", err.get()));
  return {};
}

// Does not block, and discards events it does not look for. Once true, the answer stays true.
bool X11ParentWindow::Closed() {
  SigpipeGuard guard;
  while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
    // Drops the top bit, which marks events sent by another client, as a window manager's close
    // message is.
    const uint8_t type = ev->response_type & 0x7F;
    if (type == XCB_CLIENT_MESSAGE) {
      auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev);
      if (e->window == window_ && e->format == 32 && e->data.data32[0] == deleteWindow_)
        closed_ = true;
    } else if (type == XCB_DESTROY_NOTIFY) {
      if (reinterpret_cast<xcb_destroy_notify_event_t*>(ev)->window == window_) closed_ = true;
    }
    std::free(ev);
  }
  // A lost server counts as closed, so a loop waiting for this ends.
  if (xcb_connection_has_error(conn_) != 0) closed_ = true;
  return closed_;
}

}  // namespace vexa::host
