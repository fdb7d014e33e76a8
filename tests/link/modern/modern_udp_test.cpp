// Two processes on 127.0.0.1 run a MODERN ring over real sockets, each
// losing a fifth of what it sends: a forked host and joiner find each
// other, lock, form the ring in lockstep while their boards come up, and
// then run paced MODERN fields with a moving car in each block. Each side
// checks that it went live, was never cut, took the other's frames and
// dead-reckoned its car, and that the frames it sent carried trimmed
// blocks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "link/board/comm_board.h"
#include "link/link_session.h"
#include "link/modern/modern_receive.h"
#include "link/ring/lockstep.h"
#include "link/session_record.h"
#include "link/transport/session.h"
#include "os/os_udp.h"
#include "runtime/ppc/bits.h"
#include "tests/support/link/forked_side.h"
#include "tests/support/link/udp_port.h"
#include "tests/support/runtime/switch_env.h"

namespace kt_test {
namespace {

constexpr uint32_t k_loopback = 0x7F000001;
constexpr uint32_t k_fields = 240;
// The fields before this unit's board runs: the ring forms in lockstep.
constexpr uint32_t k_board_up_at = 20;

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


// This unit's block of field f: its car 0.5 m further on each field, the
// rest of the block zero but its first bytes.
void make_block(uint8_t* block, uint32_t f, int unit) {
  std::memset(block, 0, k_ring_block_bytes);
  block[0] = uint8_t(f);
  block[1] = uint8_t(unit);
  block[28] = 20;  // racing
  link_dr_image car(block + k_link_dr_image_at, k_link_dr_image_bytes);
  link_dr_wr32(car, k_dr_at_x, kt_float_bits(float(0.5 * f)));
  link_dr_wr32(car, k_dr_at_z, kt_float_bits(float(10 * unit)));
  link_dr_wr32(car, k_dr_at_vx, kt_float_bits(0.5f));
}

int connect(bool host, uint16_t port, uint64_t deadline) {
  link_session& s = S;
  s.platform = &g_lossy;
  s.lan_port = port;
  s.seats = 2;
  tql_addr host_at{k_loopback, port, {}};
  if (rr_open(host ? 1 : 0, host ? nullptr : &host_at) != 0) return 10;
  while (tqlink_get_state(s.transport) != k_tqlink_connected) {
    if (os_udp_now_ms() > deadline) return 11;
    tqlink_update(s.transport);
    if (host && tqlink_player_count(s.transport) == 2 && tqlink_lock_session(s.transport) != 0) return 12;
    side_idle();
  }
  s.units = 2;
  s.unit = host ? 1 : 2;
  s.delay = 1;
  s.flags = k_link_flag_modern | k_link_flag_leaver_park;
  for (int i = 0; i < 2; ++i) {
    s.member_unit[i] = i + 1;
    s.unit_member[i + 1] = i;
  }
  s.up = 1;
  return 0;
}

// Lingers until the other side is through, servicing the network.
void linger(bool host, const std::string& dir, uint64_t deadline) {
  std::ofstream(dir + (host ? "/host.done" : "/join.done")).put('1');
  const std::string other = dir + (host ? "/join.done" : "/host.done");
  while (!side_file_exists(other) && os_udp_now_ms() < deadline) {
    tqlink_update(S.transport);
    side_idle();
  }
  for (int i = 0; i < 100; ++i, side_idle()) tqlink_update(S.transport);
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
  if (int failed = connect(host, port, deadline)) return failed;
  mp_release();
  g_losing = true;
  const int other = host ? 2 : 1;
  for (uint32_t f = 0; f < k_fields; ++f) {
    if (os_udp_now_ms() > deadline) return 13;
    if (f == k_board_up_at) board->mode = host ? k_comm_mode_master_running : k_comm_mode_slave_running;
    ls_begin(&S);
    uint8_t block[k_ring_block_bytes];
    make_block(block, f, S.unit);
    ls_block_send(&S, block);
    for (int index = 0; index < 2; ++index) (void)ls_block_recv(&S, index, block);
    ls_end(&S);
    if (S.cut) return 14;
  }
  const md_sender& r = *md_sender_of(other);
  int result = 0;
  if (!S.modern_on) result = 15;
  else if (r.frames < k_fields / 2) result = 16;
  else if (r.dr.presentations < k_fields / 2) result = 17;
  else if (!r.a_valid) result = 18;
  else if (g_trimmed_frames < k_fields / 2) result = 19;
  linger(host, dir, deadline);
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
