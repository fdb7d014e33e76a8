// The lockstep ring on one session (the process's record): the test plays
// the other units, by planting their frames in the ring or by sending them
// over the in-memory net, and drives the board's side of each field.
#include "link/ring/lockstep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/board/comm_board.h"
#include "link/leavers.h"
#include "link/link_session.h"
#include "link/session_record.h"
#include "tests/support/link/lan_session.h"
#include "link/transport/packets.h"
#include "tests/support/link/net_fake.h"
#include "tests/support/runtime/switch_env.h"

namespace kt_test {
namespace {

using token_bytes = std::vector<uint8_t>;

link_frame frame_of(uint32_t field, uint8_t flags, const token_bytes& token = {}, uint8_t mark = 0) {
  link_frame f{};
  f.valid = 1;
  f.field = field;
  f.flags = flags;
  for (size_t i = 0; i < token.size() && i < 8; ++i) f.token[i] = token[i];
  if (flags & k_frame_block) std::memset(f.block, mark, 32);
  return f;
}


// What the board's side of one field got.
struct field_result {
  int token = -1;
  uint8_t token_bytes[8] = {};
  int block = -1;
  uint8_t first_block_byte = 0xFF;
};

// One field as a slave board's ring step would run it: the token sent and
// received, the block sent and ring index 0 received.
field_result run_field(uint8_t mark) {
  field_result r;
  ls_begin(&S);
  uint8_t token[8] = {0x00, 0x90, 0x68, 0x09, mark, 0, mark, 0};
  ls_token_send(&S, token);
  r.token = ls_token_recv(&S, r.token_bytes);
  uint8_t block[k_ring_block_bytes] = {};
  std::memset(block, mark, 16);
  ls_block_send(&S, block);
  r.block = ls_block_recv(&S, 0, block);
  r.first_block_byte = block[0];
  ls_end(&S);
  return r;
}

class Lockstep : public ::testing::Test {
 protected:
  void TearDown() override {
    ls_set_yield(nullptr);
    link_sess_reset();
  }
};

TEST_F(Lockstep, AOneUnitRingNeverWaitsAndGetsItsOwnTokenAndBlock) {
  bare_session(1, 1, 2);
  for (uint8_t f = 0; f < 10; ++f) {
    field_result r = run_field(uint8_t(0x40 + f));
    if (f < 2) continue;
    EXPECT_EQ(r.token, k_ring_ready) << int(f);
    EXPECT_EQ(r.token_bytes[4], 0x40 + f - 2) << "its own token of field f - D";
    EXPECT_EQ(r.block, k_ring_ready);
    EXPECT_EQ(r.first_block_byte, 0x40 + f - 2);
  }
  EXPECT_EQ(S.waits, 0u);
  EXPECT_EQ(S.field, 10u);
  EXPECT_EQ(link_sess_frame(1, 9)->flags, k_frame_token_sent | k_frame_token_received | k_frame_block);
}

TEST_F(Lockstep, TheFirstDFieldsAnswerNoTokenAndZeroBlocks) {
  bare_session(2, 1, 3);
  // The other unit's frames are all there already; nothing is waited for
  // before field D, and nothing is used either.
  for (uint32_t f = 0; f < 6; ++f) plant_frame(2, frame_of(f, k_frame_token_received | k_frame_block, {}, 0x77));
  for (uint32_t f = 0; f < 3; ++f) {
    field_result r = run_field(0x11);
    EXPECT_EQ(r.token, k_ring_wait) << f;
    EXPECT_EQ(r.block, k_ring_ready) << f;
    EXPECT_EQ(r.first_block_byte, 0) << f;
  }
  field_result r = run_field(0x11);
  EXPECT_EQ(r.token, k_ring_ready);
  EXPECT_EQ(r.first_block_byte, 0x77) << "unit 2's block of field 0";
  EXPECT_EQ(S.waits, 0u);
}

TEST_F(Lockstep, BlocksComeInRingOrder) {
  struct order_case {
    int units, unit;
    std::vector<int> order;
  };
  const order_case cases[] = {
      {2, 1, {2, 1}}, {2, 2, {1, 2}}, {3, 1, {3, 2, 1}}, {3, 2, {1, 3, 2}}, {8, 3, {2, 1, 8, 7, 6, 5, 4, 3}},
  };
  for (const order_case& c : cases) {
    for (int i = 0; i < c.units; ++i)
      EXPECT_EQ(ls_ring_unit(c.unit, c.units, i), c.order[size_t(i)]) << c.unit << " of " << c.units << ", index " << i;
    // Through the receive: each unit's block carries its number.
    bare_session(c.units, c.unit, 1);
    for (int u = 1; u <= c.units; ++u) plant_frame(u, frame_of(0, k_frame_block, {}, uint8_t(u)));
    S.field = 1;
    for (int i = 0; i < c.units; ++i) {
      uint8_t block[k_ring_block_bytes];
      EXPECT_EQ(ls_block_recv(&S, i, block), k_ring_ready);
      EXPECT_EQ(block[0], c.order[size_t(i)]);
    }
  }
}

TEST_F(Lockstep, BlocksPassTheRosterFilterWhileAUnitIsOutOfTheRoster) {
  bare_session(3, 1, 1);
  link_frame f = frame_of(0, k_frame_block);
  // Record bytes 15 (the count) and 16-18 (units 1, 3, 2) in the block's order.
  f.block[15 ^ 3] = 3;
  f.block[16 ^ 3] = 1;
  f.block[17 ^ 3] = 3;
  f.block[18 ^ 3] = 2;
  plant_frame(2, f);
  S.field = 1;
  uint8_t block[k_ring_block_bytes];
  ASSERT_EQ(ls_block_recv(&S, 1, block), k_ring_ready);
  EXPECT_EQ(block[15 ^ 3], 3) << "nobody is out of the roster";
  link_sess_unit_state(3)->out_of_roster = 1;
  ASSERT_EQ(ls_block_recv(&S, 1, block), k_ring_ready);
  EXPECT_EQ(block[15 ^ 3], 2);
  EXPECT_EQ(block[17 ^ 3], 2);
  EXPECT_EQ(S.roster_filtered, 1u);
  EXPECT_EQ(link_sess_frame(2, 0)->block[15 ^ 3], 3) << "the frame ring keeps the block as sent";
}

TEST_F(Lockstep, TheTokenIsPassedThroughTheUnitsBeforeThisOne) {
  struct relay_case {
    const char* name;
    token_bytes sent;      // unit 1's token
    token_bytes received;  // what unit 1 of 3 gets: passed through units 2 and 3
  };
  const relay_case cases[] = {
      {"marked 0x00", {0x00, 0x90, 0x68, 0x00, 5, 7, 9, 0}, {0x00, 0x90, 0x68, 0x00, 7, 7, 11, 0}},
      {"marked 0x09", {0x00, 0x90, 0x68, 0x09, 1, 2, 1, 0}, {0x00, 0x90, 0x68, 0x09, 3, 2, 3, 0}},
      {"marked 0xEC", {0x12, 0x34, 0x68, 0xEC, 1, 3, 1, 6}, {0x00, 0x90, 0x68, 0xEC, 3, 3, 3, 0}},
      // Another kind restarts the count at the first unit; the second then adds one.
      {"another kind", {0x00, 0x90, 0x68, 0x33, 9, 9, 9, 9}, {0x00, 0x90, 0x68, 0x00, 2, 0, 2, 0}},
      // Unmarked: kind 0 and the counts rise; the second pass sees it marked.
      {"unmarked", {0xAA, 0xBB, 0x00, 0x44, 4, 5, 6, 7}, {0x00, 0x90, 0x68, 0x00, 6, 5, 8, 0}},
  };
  for (const relay_case& c : cases) {
    bare_session(3, 1, 1);
    plant_frame(1, frame_of(0, k_frame_token_sent, c.sent));
    plant_frame(2, frame_of(0, k_frame_token_received));
    plant_frame(3, frame_of(0, k_frame_token_received));
    S.field = 1;
    uint8_t token[8];
    ASSERT_EQ(ls_token_recv(&S, token), k_ring_ready) << c.name;
    EXPECT_EQ(token_bytes(token, token + 8), c.received) << c.name;
    // Unit 2 of the same ring gets unit 1's token as it was sent.
    S.unit = 2;
    ASSERT_EQ(ls_token_recv(&S, token), k_ring_ready) << c.name;
    EXPECT_EQ(token_bytes(token, token + 8), c.sent) << c.name;
  }
  // A unit between whose board took no token, or a unit 1 that sent none,
  // stops the token.
  bare_session(3, 1, 1);
  plant_frame(1, frame_of(0, k_frame_token_sent, cases[0].sent));
  plant_frame(2, frame_of(0, k_frame_token_received));
  plant_frame(3, frame_of(0, k_frame_block));
  S.field = 1;
  uint8_t token[8];
  EXPECT_EQ(ls_token_recv(&S, token), k_ring_wait);
  S.unit = 3;
  EXPECT_EQ(ls_token_recv(&S, token), k_ring_ready) << "unit 3 needs only unit 2 between";
  plant_frame(1, frame_of(0, k_frame_block));
  EXPECT_EQ(ls_token_recv(&S, token), k_ring_wait);
}

TEST_F(Lockstep, FaultRxErrEndsTheRingFromItsField) {
  scoped_switch rxerr("KT_LINK_FAULT_RXERR", "3");
  bare_session(1, 1, 1);
  std::vector<int> tokens, blocks;
  for (int f = 0; f < 6; ++f) {
    field_result r = run_field(1);
    tokens.push_back(r.token);
    blocks.push_back(r.block);
  }
  EXPECT_EQ(tokens, (std::vector<int>{0, 1, 1, 2, 2, 2}));
  EXPECT_EQ(blocks, (std::vector<int>{1, 1, 1, 2, 2, 2}));
}

TEST_F(Lockstep, ACutRingAnswersWaitAndDoesNothingMore) {
  bare_session(2, 1, 1);
  S.dissolve = 1;
  std::string line = log_of([] { run_field(1); });
  EXPECT_EQ(line, "[link] session dissolved at field 0: the ring is cut (the game's own loss path)\n");
  EXPECT_EQ(S.cut, 1);
  uint8_t block[k_ring_block_bytes];
  EXPECT_EQ(ls_block_recv(&S, 0, block), k_ring_wait);
  uint8_t token[8];
  EXPECT_EQ(ls_token_recv(&S, token), k_ring_wait);
}

// The MODERN back end: once this board runs and every other unit's frame
// of field f - D shows a running board, the MODERN receive takes over.
int g_modern_begins;
uint32_t g_modern_switched_at;
const link_sess_neighbours k_modern_hooks = {
    .modern_begin = [] { g_modern_begins++; },
    .modern_switch_on = [](uint32_t field) { g_modern_switched_at = field; },
};

TEST_F(Lockstep, ModernTakesOverOnceEveryBoardRuns) {
  scoped_switch loop("KT_LINK", "loop");
  comm_board_reset_for_tests();
  comm_board_state* board = comm_board_runtime();
  ASSERT_NE(board, nullptr);
  board->mode = k_comm_mode_slave_forming;
  bare_session(2, 1, 1);
  link_sess_set_neighbours(&k_modern_hooks);
  g_modern_begins = 0;
  g_modern_switched_at = 0;
  S.modern_wanted = 1;
  link_frame running = frame_of(0, k_frame_block);
  running.mode = k_comm_mode_master_running;
  for (uint32_t f = 0; f < 8; ++f) {
    running.field = f;
    plant_frame(2, running);
  }
  run_field(1);
  std::string line = log_of([] { run_field(1); });
  EXPECT_EQ(line, "") << "this board is still forming";
  EXPECT_EQ(S.modern_on, 0);
  EXPECT_EQ(link_sess_frame(1, 1)->mode, k_comm_mode_slave_forming) << "the frame carries the board's mode";
  board->mode = k_comm_mode_slave_running;
  line = log_of([] { run_field(1); });
  EXPECT_EQ(line.rfind("[link] MODERN from field 2 (every board running): the ring no longer waits; formation "
                       "(lockstep, D 1) took ",
                       0),
            0u)
      << line;
  EXPECT_EQ(S.modern_on, 1);
  EXPECT_EQ(g_modern_switched_at, 2u);
  run_field(1);
  EXPECT_EQ(g_modern_begins, 1) << "the next field begins as MODERN";
  link_sess_set_neighbours(nullptr);
  comm_board_reset_for_tests();
}

TEST(LockstepState, UnitStateIsOwnOrTheLatestBlocksByte) {
  bare_session(3, 1, 1);
  link_sess_port_state(17, 0, 0);
  EXPECT_EQ(unit_state(1), 17);
  EXPECT_EQ(unit_state(2), -1) << "nothing received";
  link_frame f = frame_of(4, k_frame_block);
  f.block[k_block_at_state] = 22;
  plant_frame(2, f);
  link_unit* u = link_sess_unit_state(2);
  u->latest_field = 4;
  u->latest_valid = 1;
  EXPECT_EQ(unit_state(2), 22);
  plant_frame(3, frame_of(5, k_frame_token_sent));
  link_sess_unit_state(3)->latest_field = 5;
  link_sess_unit_state(3)->latest_valid = 1;
  EXPECT_EQ(unit_state(3), -1) << "a frame without a block";
  link_sess_reset();
}

// ---- the wait, over the net -----------------------------------------------------------

class LockstepWait : public Lockstep {
 protected:
  void SetUp() override {
    lan = lan_session::host(2, 1);
    ASSERT_TRUE(lan && lan->ok());
    two = lan->member(1);
    ASSERT_NE(two, nullptr);
    g_self = this;
  }
  void TearDown() override {
    g_self = nullptr;
    ls_set_yield(nullptr);
    lan.reset();
  }
  // Unit 2's frame of field f, sent to the session.
  void send_frame_of_two(uint32_t f) {
    link_frame frame = frame_of(f, k_frame_token_received | k_frame_block, {}, 2);
    frame.mode = frame_mode;
    two->send(net_fake_endpoint(0), frame_message(2, frame));
  }
  // The wait's sleep: a millisecond of the net's clock, the peer's transport
  // kept alive, and unit 2's frame at the planned moment.
  static void tick() {
    net_fake_advance_ms(1);
    g_self->two->update();
    g_self->ticks++;
    if (g_self->ticks == g_self->frame_after) g_self->send_frame_of_two(g_self->frame_field);
    if (g_self->ticks == g_self->keepalive_after)
      g_self->two->send(net_fake_endpoint(0), session_message(k_link_msg_keepalive, 2, {}));
  }
  std::unique_ptr<lan_session> lan;
  net_peer* two = nullptr;
  int ticks = 0;
  int frame_after = -1;
  uint32_t frame_field = 0;
  int keepalive_after = -1;
  uint8_t frame_mode = 0;
  static LockstepWait* g_self;
};
LockstepWait* LockstepWait::g_self = nullptr;

TEST_F(LockstepWait, AFrameThatIsThereIsNotWaitedFor) {
  ls_set_yield(tick);
  run_field(1);
  send_frame_of_two(0);
  field_result r = run_field(1);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(S.waits, 0u);
  EXPECT_EQ(r.first_block_byte, 2);
}

TEST_F(LockstepWait, ALateFrameIsWaitedForAndOwnFramesResentMeanwhile) {
  ls_set_yield(tick);
  run_field(1);
  frame_after = 70;
  frame_field = 0;
  two->update();
  two->messages.clear();
  field_result r = run_field(1);
  EXPECT_EQ(r.first_block_byte, 2);
  EXPECT_EQ(S.waits, 1u);
  EXPECT_EQ(S.waited_ms, 70u);
  EXPECT_EQ(S.cut, 0);
  // Field 0's frame again every 20 ms of the wait: three resends in 70 ms.
  two->update();
  int of_zero = 0;
  for (const message_bytes& m : two->of_kind(k_link_msg_frame))
    if (tql_get32(m.data() + k_link_frame_at_body) == 0) of_zero++;
  EXPECT_EQ(of_zero, 3);
}

TEST_F(LockstepWait, ASilentPeerCutsTheRingAfterThePeerTimeout) {
  ls_set_yield(tick);
  run_field(1);
  uint64_t t0 = net_fake_now_ms();
  std::string line = log_of([] { run_field(1); });
  EXPECT_EQ(line, "[link] no frame from a peer for KT_LINK_TIMEOUT_MS at field 1: the ring is cut\n");
  EXPECT_EQ(S.cut, 1);
  EXPECT_EQ(net_fake_now_ms() - t0, 5001u) << "cut once the silence passes 5,000 ms";
  EXPECT_EQ(S.waits, 1u);
}

TEST_F(LockstepWait, AKeepAliveHoldsOffThePeerTimeout) {
  S.peer_timeout_ms = 100;
  ls_set_yield(tick);
  run_field(1);
  uint64_t t0 = net_fake_now_ms();
  keepalive_after = 80;
  (void)log_of([] { run_field(1); });
  EXPECT_EQ(S.cut, 1);
  // The silence counts from the keep-alive (noted with its lowest bit set).
  EXPECT_EQ(net_fake_now_ms(), ((t0 + 80) | 1) + 101);
}

TEST_F(LockstepWait, ALostTransportCutsTheRing) {
  ls_set_yield([] {
    net_fake_advance_ms(1);  // the peer stays quiet: the transport loses it
  });
  run_field(1);
  std::string line = log_of([] { run_field(1); });
  EXPECT_EQ(line, "[link] peer gone (tqlink LOST) at field 1: the ring is cut\n");
  EXPECT_EQ(S.cut, 1);
}

// Units switch to the MODERN receive at fields of their own, and one that
// has switched resends only its latest frames: a newer frame showing its
// board running ends the wait for a lost older one, a forming board's does
// not.
TEST_F(LockstepWait, ANewerFrameOfARunningBoardEndsTheWaitWithModern) {
  scoped_switch loop("KT_LINK", "loop");
  for (uint8_t mode : {uint8_t(k_comm_mode_master_running), uint8_t(k_comm_mode_slave_forming)}) {
    SCOPED_TRACE(int(mode));
    lan.reset();
    lan = lan_session::host(2, 1);
    ASSERT_TRUE(lan && lan->ok());
    two = lan->member(1);
    ticks = 0;
    comm_board_reset_for_tests();
    ASSERT_NE(comm_board_runtime(), nullptr);
    comm_board_runtime()->mode = k_comm_mode_slave_running;
    link_sess_set_neighbours(&k_modern_hooks);
    S.modern_wanted = 1;
    S.peer_timeout_ms = 400;
    ls_set_yield(tick);
    run_field(1);
    // Unit 2's frame of field 0 was lost; its frame of field 3 comes.
    frame_mode = mode;
    frame_after = 50;
    frame_field = 3;
    (void)log_of([] { run_field(1); });
    const bool running = mode == k_comm_mode_master_running;
    EXPECT_EQ(S.modern_on, running ? 1 : 0);
    EXPECT_EQ(S.cut, running ? 0 : 1) << "a forming board's frame leaves the wait to the peer timeout";
    EXPECT_EQ(S.waits, 1u);
    if (running) EXPECT_EQ(S.waited_ms, 50u);
    link_sess_set_neighbours(nullptr);
    comm_board_reset_for_tests();
  }
}

}  // namespace
}  // namespace kt_test
