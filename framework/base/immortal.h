// Process-wide objects that host calls reach (constant errors, registries,
// tables, decoded data) are made once and never destroyed: hosts call in from
// their own static destructors and atexit handlers, which run after a module's
// exit-time destructors would have. A module built with these registers no
// destructor of its own at exit.
//
// Threads: as safe as the initialisation it is used in (a function-local static
// is initialised once under the compiler's guard; a namespace-scope one before
// any entry point is served).
#pragma once

#include <new>
#include <utility>

namespace vexa {

// A new T that lives until the process ends. Bind it to a static reference:
// the object stays reachable from there, so leak checkers do not count it.
template <typename T, typename... Args>
T& Immortal(Args&&... args) {
  return *::new T(std::forward<Args>(args)...);
}

}  // namespace vexa
