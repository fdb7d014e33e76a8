// Fatal errors: the message reaches the console and the log, and the
// installed exit runs once, on the thread that installed it; without one,
// on another thread and for a second fatal error the process ends at once,
// static destructors skipped.
#include "runtime/core/fatal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "runtime/core/log.h"
#include "r3d/base/r3d_alloc.h"
#include "r3d/gpu/r3d_gpu_cache.h"

namespace {

// Stands in for the shut-down: says which status reached it and ends with
// that status plus 100, so the exit code shows it ran.
void recording_exit(int status) {
  std::fprintf(stderr, "[test] exit %d\n", status);
  std::fflush(stderr);
  std::_Exit(status + 100);
}

// A shut-down that meets a fatal error of its own.
void failing_exit(int status) {
  std::fprintf(stderr, "[test] exit %d\n", status);
  kt_fatal(status + 1, "[test] the shut-down failed too\n");
}

class Fatal : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// std::exit would run the destructor of the joinable thread and abort.
TEST_F(Fatal, WithoutAnExitTheProcessEndsAtOnceWithAThreadStillRunning) {
  EXPECT_EXIT(
      {
        static std::thread sleeper([] {
          for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        });
        kt_fatal(1, "[test] out of memory (%d bytes)\n", 64);
      },
      ::testing::ExitedWithCode(1), "\\[test\\] out of memory \\(64 bytes\\)\n");
}

// The log goes to the null device at run time, so the user reads why the
// program stopped on the console: here a second descriptor of standard
// error, which therefore shows the message twice, the log's and the
// console's.
TEST_F(Fatal, TheMessageReachesTheConsole) {
  EXPECT_EXIT(
      {
        kt_console_set(::dup(STDERR_FILENO));
        kt_fatal(2, "[test] no routine for pc %06X\n", 0x600100);
      },
      ::testing::ExitedWithCode(2), "\\[test\\] no routine for pc 600100\n\\[test\\] no routine for pc 600100\n");
}

// A working list of the mesh cache that cannot grow: the message, then the
// installed exit with status 1.
TEST_F(Fatal, AFailedAllocationReachesTheInstalledExitWithItsMessage) {
  EXPECT_EXIT(
      {
        kt_fatal_set_exit(recording_exit);
        r3d_alloc_install({.modules = k_r3d_alloc_cache, .succeed = 0});
        gfree_add(gm_free_vertices(), 0, 4);
      },
      ::testing::ExitedWithCode(101),
      "\\[r3d-gpu\\] out of memory: the free vertex list could not grow to 2048 bytes -- stopping "
      "\\(the log above: what filled the memory\\)\n\\[test\\] exit 1\n");
}

TEST_F(Fatal, AFatalErrorDuringTheExitEndsAtOnce) {
  EXPECT_EXIT(
      {
        kt_fatal_set_exit(failing_exit);
        kt_fatal(1, "[test] first\n");
      },
      ::testing::ExitedWithCode(2), "\\[test\\] first\n\\[test\\] exit 1\n\\[test\\] the shut-down failed too\n");
}

// The shut-down joins the other threads, so only the installing one runs it.
TEST_F(Fatal, AFatalErrorOnAnotherThreadEndsAtOnce) {
  EXPECT_EXIT(
      {
        kt_fatal_set_exit(recording_exit);
        std::thread worker([] { kt_fatal(1, "[test] worker\n"); });
        worker.join();
      },
      ::testing::ExitedWithCode(1), "\\[test\\] worker\n");
}

}  // namespace
