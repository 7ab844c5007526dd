/*
 * Blocks SIGPIPE on construction; on destruction it takes a newly pending one, then restores the
 * saved mask.
 */
#include "framework/base/sigpipe.h"

#include <pthread.h>

#include <ctime>

namespace vexa {

namespace {

sigset_t pipeSet() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGPIPE);
  return s;
}

bool pending() {
  sigset_t s;
  sigemptyset(&s);
  sigpending(&s);
  return sigismember(&s, SIGPIPE) == 1;
}

}  // namespace

SigpipeGuard::SigpipeGuard() : wasPending_(pending()) {
  const sigset_t pipe = pipeSet();
  pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
}

SigpipeGuard::~SigpipeGuard() {
  if (!wasPending_ && pending()) {
    const sigset_t pipe = pipeSet();
    const timespec zero{};
    // The zero timeout only polls. This must precede the unmasking below, which would deliver the
    // signal.
    sigtimedwait(&pipe, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace vexa
