// Two processes on 127.0.0.1 run a MODERN ring over real sockets, each
// losing a fifth of what it sends: a forked host and joiner find each
// other, lock, form the ring in lockstep while their boards come up, and
// then run paced MODERN fields with a moving car in each block. Each side
// checks that it went live, was never cut, took the other's frames and
// dead-reckoned its car, and that the frames it sent carried trimmed
// blocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "link/board/comm_board.h"
#include "link/link_session.h"
#include "link/modern/modern_receive.h"
#include "link/session_record.h"
#include "os/os_udp.h"
#include "tests/support/link/forked_side.h"
#include "tests/link/modern/modern_sides.h"
#include "tests/support/link/udp_port.h"
#include "tests/support/runtime/switch_env.h"

namespace kt_test {
namespace {

constexpr uint32_t k_loopback = 0x7F000001;
constexpr uint32_t k_fields = 240;

tql_plat_ops g_lossy;
bool g_losing;
std::mt19937 g_loss_draw;
uint64_t g_trimmed_frames;

int lossy_send(const tql_addr* to, const uint8_t* bytes, int length) {
  if (to->address != k_loopback) return length;
  // A frame message (kind 4) with bit 3 of its flags: its block trimmed.
  if (length > 12 && std::memcmp(bytes, "VNLK", 4) == 0 && bytes[4] == k_link_msg_frame && (bytes[12] & 0x08))
    g_trimmed_frames++;
  if (g_losing && g_loss_draw() % 5 == 0) return length;
  return tql_plat_vorn()->send(to, bytes, length);
}

// One side's whole run; the exit status says what went wrong (0 none).
int modern_side(bool host, uint16_t port, const std::string& dir) {
  set_switch("KT_LINK", "loop");
  set_switch("KT_LINK_PACE", "1");
  link_sess_reset();
  link_sess_clear();
  comm_board_reset_for_tests();
  comm_board_state* board = comm_board_runtime();
  if (!board) return 9;
  board->mode = host ? k_comm_mode_master_forming : k_comm_mode_slave_forming;
  link_sess_neighbours neighbours{};
  md_neighbours_fill(&neighbours);
  link_sess_set_neighbours(&neighbours);
  g_lossy = *tql_plat_vorn();
  g_lossy.send = lossy_send;
  g_loss_draw.seed(host ? 7 : 9);
  const uint64_t deadline = os_udp_now_ms() + 40000;
  if (int failed = side_lan_connect(host, port, &g_lossy, 1, deadline)) return failed;
  S.flags = k_link_flag_modern | k_link_flag_leaver_park;
  mp_release();
  g_losing = true;
  if (int failed = modern_side_fields(board, host, k_fields, deadline)) return failed;
  int result = modern_side_verdict(host ? 2 : 1, k_fields);
  if (!result && !md_sender_of(host ? 2 : 1)->a_valid) result = 18;
  if (!result && g_trimmed_frames < k_fields / 2) result = 19;
  modern_side_linger(host, dir, deadline);
  link_sess_shutdown();
  link_sess_set_neighbours(nullptr);
  return result;
}

TEST(ModernUdp, TwoMachinesGoLiveAndDeadReckonEachOtherAtAFifthLost) {
  char dir_template[] = "/tmp/vorn_modern_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const uint16_t port = loopback_free_port();
  ASSERT_NE(port, 0);
  std::fflush(stderr);
  const pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) _exit(modern_side(true, port, dir));
  const pid_t joiner = fork();
  if (joiner == 0) _exit(modern_side(false, port, dir));
  const uint64_t deadline = os_udp_now_ms() + 60000;
  const int joiner_status = joiner > 0 ? side_reap(joiner, deadline) : -3;
  const int host_status = side_reap(host, deadline);
  EXPECT_EQ(host_status, 0) << "the host's run";
  EXPECT_EQ(joiner_status, 0) << "the joiner's run";
  for (const char* name : {"/host.done", "/join.done"}) std::remove((dir + name).c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace kt_test
