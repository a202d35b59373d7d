// For a test whose code under test could block (a FIFO where a file should be, a lock never
// given back): the body runs in a child process that an alarm ends, so that a block fails the
// test at once instead of hanging it until ctest's time-out.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>

namespace tmu::test {

// Runs body in a forked child ended by SIGALRM after `seconds`. The child's failed checks print
// there and fail the test through its exit status, as does the alarm.
inline void RunWithAlarm(unsigned seconds, const std::function<void()>& body) {
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(seconds);
    body();
    std::fflush(nullptr);
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    ADD_FAILURE() << "blocked for " << seconds << " s";
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "failed in the child (its messages are above), status " << status;
  }
}

}  // namespace tmu::test
