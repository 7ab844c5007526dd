#include "framework/plugin/panic.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vexa::plugin {

void reportPanic(const char* entry, const char* what) {
  // The trace goes straight to the descriptor: after a fault, allocating for
  // symbol names is the last thing to rely on.
  std::fprintf(stderr, "vexa: panic in %s: %s\n", entry, what);
  std::fflush(stderr);
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace vexa::plugin
