// The forked sides' idle, through-file and reaping.
#include "tests/support/link/forked_side.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "os/os_udp.h"

namespace kt_test {

void side_idle() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

bool side_file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

int side_reap(pid_t child, uint64_t deadline_ms) {
  int status = 0;
  pid_t reaped = 0;
  while ((reaped = waitpid(child, &status, WNOHANG)) == 0 && os_udp_now_ms() < deadline_ms) side_idle();
  if (reaped == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

}  // namespace kt_test
