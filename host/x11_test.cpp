// The harness's own Xvfb, started from processes with unusual descriptors.
#include "host/x11.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace vexa::host {
namespace {

// A test runner without standard input: with descriptor 0 closed and 3 free,
// the server's end of the display pipe lands on 3 itself, the descriptor the
// server is told to write its display number to.
TEST(Xvfb, StartsWithStandardInputClosed) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(0);
    ::close(3);
    int code = 1;
    {
      auto x = Xvfb::Start();
      if (x)
        code = (*x)->running() && !(*x)->display().empty() ? 0 : 2;
      else
        std::fprintf(stderr, "%s\n", x.error().Text().c_str());
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vexa::host
