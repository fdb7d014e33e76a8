// The process layer the restart stands on: this process's own arguments and
// the start of a new process.
#include "os/os_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

int exit_status_of(int pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(OsProcess, OwnArgumentsAreTheCommandLine) {
  char buf[65536];
  char* argv[256];
  int argc = os_self_args(buf, sizeof buf, argv, 255);
  ASSERT_GE(argc, 1);
  EXPECT_EQ(argv[argc], nullptr);
  char exe[4096];
  ASSERT_GT(os_exe_path(exe, sizeof exe), 0);
  EXPECT_NE(std::string(exe).find(std::string(argv[0]).substr(std::string(argv[0]).rfind('/') + 1)),
            std::string::npos);
  // Arguments that do not fit are refused, never cut short.
  size_t total = 0;
  for (int i = 0; i < argc; i++) total += std::strlen(argv[i]) + 1;
  EXPECT_EQ(os_self_args(buf, total - 1, argv, 255), -1);
  EXPECT_EQ(os_self_args(buf, total, argv, 255), argc);
  EXPECT_EQ(os_self_args(buf, sizeof buf, argv, argc - 1), -1);
}

TEST(OsProcess, SpawnedProgramGetsItsArgumentsButNoOtherDescriptor) {
  char* echo_args[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                       const_cast<char*>("exit $#"), const_cast<char*>("x"),
                       const_cast<char*>("a"), const_cast<char*>("b"), nullptr};
  EXPECT_EQ(exit_status_of(os_spawn("/bin/sh", echo_args)), 2);

  // A descriptor this process leaves inheritable does not reach the child.
  int fd = dup(1);
  ASSERT_GE(fd, 3);
  std::string test = "test -e /proc/self/fd/" + std::to_string(fd) + " && exit 1; exit 0";
  char* check_args[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), test.data(), nullptr};
  EXPECT_EQ(exit_status_of(os_spawn("/bin/sh", check_args)), 0);
  close(fd);

  char* none_args[] = {const_cast<char*>("none"), nullptr};
  int pid = os_spawn("/nonexistent/program", none_args);
  // posix_spawn may report a missing program as a child that exits 127.
  EXPECT_TRUE(pid == -1 || exit_status_of(pid) == 127);
}

}  // namespace
