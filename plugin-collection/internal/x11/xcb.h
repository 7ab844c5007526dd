// What every libxcb client here shares (the editor's window and the host
// harness): ownership of the replies and errors libxcb hands out, and the texts
// of X protocol errors and broken connections. No state; any thread.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "framework/base/error.h"

namespace x11 {

// Replies and errors from libxcb are malloc'ed.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using xcbPtr = std::unique_ptr<T, FreeDeleter>;

// "BadWindow" and the other core protocol error names; "X error" for the rest.
const char* ErrorName(uint8_t code);
// The text of an X protocol error answering `request`.
vexa::Error RequestError(std::string_view request, const xcb_generic_error_t& error);
// The text of a broken or refused connection (xcb_connection_has_error's code).
vexa::Error ConnectionError(int code);
// Why `request` got no reply: its X error, else the broken connection (a lost
// connection looks like a missing reply), else "no reply".
vexa::Error ReplyError(xcb_connection_t* conn, std::string_view request,
                       const xcb_generic_error_t* error);

}  // namespace x11
