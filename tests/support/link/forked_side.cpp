// The forked sides' idle, through-file and reaping.
#include "tests/support/link/forked_side.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "link/link_session.h"
#include "link/session_record.h"
#include "link/transport/session.h"
#include "os/os_udp.h"

namespace kt_test {

void side_idle() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

bool side_file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

int side_lan_connect(bool host, uint16_t port, const tql_plat_ops* row, int delay, uint64_t deadline_ms) {
  link_session& s = S;
  s.platform = row;
  s.lan_port = port;
  s.seats = 2;
  const tql_addr host_at{0x7F000001, port, {}};
  if (rr_open(host ? 1 : 0, host ? nullptr : &host_at) != 0) return 10;
  while (tqlink_get_state(s.transport) != k_tqlink_connected) {
    if (os_udp_now_ms() > deadline_ms) return 11;
    tqlink_update(s.transport);
    // Only the host locks, and only in a round where its transport counts both players.
    if (host && tqlink_player_count(s.transport) == 2 && tqlink_lock_session(s.transport) != 0) return 12;
    side_idle();
  }
  // The membership as the host's start would give it.
  s.units = 2;
  s.unit = host ? 1 : 2;
  s.delay = delay;
  // Member 0 becomes unit 1 and member 1 becomes unit 2; the two tables must stay each other's
  // inverse.
  for (int i = 0; i < 2; ++i) {
    s.member_unit[i] = i + 1;
    s.unit_member[i + 1] = i;
  }
  s.up = 1;
  return 0;
}

int side_reap(pid_t child, uint64_t deadline_ms) {
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, so 0 after the loop means the
  // deadline passed first.
  pid_t reaped = 0;
  while ((reaped = waitpid(child, &status, WNOHANG)) == 0 && os_udp_now_ms() < deadline_ms) side_idle();
  if (reaped == 0) {
    kill(child, SIGKILL);
    // This wait blocks, but SIGKILL cannot be caught, and collecting the child here keeps it from
    // staying a zombie.
    waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

}  // namespace kt_test
