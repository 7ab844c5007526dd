#include "framework/base/sigpipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace vexa {
namespace {

bool blocked() {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGPIPE) == 1;
}

bool pending() {
  sigset_t s;
  sigpending(&s);
  return sigismember(&s, SIGPIPE) == 1;
}

// A write to a pipe nobody reads: an error, not the end of the process; and
// afterwards the thread's mask and pending signals are as they were.
void writeToClosedPipe() {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

TEST(SigpipeGuard, TurnsABrokenPipeIntoAnError) {
  ASSERT_FALSE(blocked());
  {
    SigpipeGuard guard;
    EXPECT_TRUE(blocked());
    writeToClosedPipe();
  }
  EXPECT_FALSE(blocked());
  EXPECT_FALSE(pending());
}

TEST(SigpipeGuard, LeavesTheCallersPendingSignal) {
  sigset_t pipe, previous;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &previous);
  ASSERT_EQ(pthread_kill(pthread_self(), SIGPIPE), 0);  // the caller's own, blocked
  {
    SigpipeGuard guard;
    writeToClosedPipe();
  }
  EXPECT_TRUE(blocked());
  EXPECT_TRUE(pending());
  const timespec zero{};
  EXPECT_EQ(sigtimedwait(&pipe, nullptr, &zero), SIGPIPE);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace
}  // namespace vexa
