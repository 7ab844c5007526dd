// Writing to a peer that went away (an X server, a pipe) raises SIGPIPE, whose
// default action ends the process: a plug-in must not take its host down that
// way. SigpipeGuard blocks the signal on the calling thread for its life and
// discards one raised meanwhile; a SIGPIPE already pending when it was made is
// left for its owner. Scope it to the writes themselves: the host's own code
// must not run inside it (its signals would be blocked and lost).
#pragma once

#include <signal.h>

namespace vexa {

class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t previous_;
  bool wasPending_ = false;
};

}  // namespace vexa
