// The comm board fitted from the MULTIPLAYER settings: removal by LINK
// OFF, the lobby switch between types of the same role, the lobby's wait
// and its cancel, and the unit numbers the session gives.
#include <gtest/gtest.h>

#include <string>

#include "link/board/comm_board.h"
#include "tests/support/link/lan_session.h"
#include "tests/support/runtime/switch_env.h"

namespace kt_test {
namespace {

// A session the test plays: it opens every type, keeps the open lobby
// when told, and counts what it is asked.
struct played_session {
  // The session table holds plain functions without a context argument, so these counters are
  // static and keep their values from test to test until SetUp zeroes them. host is left out there
  // because each menu_open sets it again.
  static inline int opened, shut, keep, units, host;
  static int menu_open(int type, int, int, int, int, comm_ring_ops* ops) {
    ++opened;
    // Types 1 and 3 take the host's side and so unit 1; any other type joins as unit 2.
    host = type == 1 || type == 3;
    *ops = comm_ring_ops{};
    ops->name = "played";
    return 0;
  }
  static int lobby_open(int, int) { return keep; }
  static int unit() { return host ? 1 : 2; }
  static int count() { return units; }
  static void shutdown() { ++shut; }
};
// The order of the entries matters: the null first entry is the direct start that KT_LINK uses, so
// a board from this table comes through menu_open.
const comm_board_sessions k_played = {nullptr,
                                      played_session::menu_open,
                                      played_session::lobby_open,
                                      played_session::unit,
                                      played_session::count,
                                      nullptr,
                                      played_session::shutdown};

class CommBoardMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    comm_board_reset_for_tests();
    comm_board_set_sessions(&k_played);
    played_session::opened = played_session::shut = played_session::keep = played_session::units = 0;
  }
  void TearDown() override {
    comm_board_set_sessions(nullptr);
    comm_board_reset_for_tests();
  }
};

TEST_F(CommBoardMenu, LinkOffWithoutABoardPrintsNothing) {
  EXPECT_EQ(log_of([] { comm_board_menu(0, 2, 0, 0, 0); }), "");
  EXPECT_EQ(comm_board_fitted(), 0);
}

TEST_F(CommBoardMenu, AMenuBoardIsFittedAndRemoved) {
  std::string fitted = log_of([] { comm_board_menu(1, 2, 0, 0, 0); });
  EXPECT_EQ(fitted, "[link] communication board fitted (MULTIPLAYER LAN HOST), ring: played\n");
  EXPECT_EQ(comm_board_link_unit(), 1);
  EXPECT_EQ(comm_board_link_units(), 0);
  // With keep at 1, lobby_open answers that the open session stays, so the second call must not
  // reach menu_open again.
  played_session::keep = 1;
  comm_board_menu(1, 2, 0, 0, 0);
  EXPECT_EQ(played_session::opened, 1) << "the open lobby takes the type";
  EXPECT_EQ(log_of([] { comm_board_menu(0, 2, 0, 0, 0); }),
            "[link] MULTIPLAYER: LINK OFF, the communication board is removed\n");
  EXPECT_EQ(played_session::shut, 1);
  EXPECT_EQ(comm_board_fitted(), 0);
}

TEST_F(CommBoardMenu, ALobbySwitchKeepsTheRole) {
  comm_board_menu(1, 2, 0, 0, 0);
  // The new type opens a second session, so opened goes from 1 to 2. The board is still a host
  // afterwards, which is why type 2 is refused below.
  EXPECT_EQ(comm_board_lobby_switch(3, 2, 0, 0, 0), 0) << "LAN HOST to ONLINE HOST";
  EXPECT_EQ(played_session::opened, 2);
  EXPECT_EQ(comm_board_lobby_switch(2, 2, 0, 0, 0), -1) << "LAN HOST to LAN JOIN";
  EXPECT_EQ(comm_board_lobby_switch(5, 2, 0, 0, 0), -1);
  // Even the switch that went through before is refused once count() reaches 2, the number passed
  // as the second argument.
  played_session::units = 2;
  EXPECT_EQ(comm_board_lobby_switch(3, 2, 0, 0, 0), -1) << "the session has its units";
}

TEST_F(CommBoardMenu, TheLobbyWaitsWhileTheGamePollsAndNotAfterCancel) {
  comm_board_menu(2, 2, 0, 0, 0);
  comm_board_state* board = comm_board_runtime();
  ASSERT_NE(board, nullptr);
  // The wait is measured as tick less tick_seen: 10 - 8 = 2 fields still waits, 10 - 7 = 3 does
  // not.
  board->tick = 10;
  board->tick_seen = 8;
  EXPECT_EQ(comm_board_lobby_awaiting(), 1);
  board->tick_seen = 7;
  EXPECT_EQ(comm_board_lobby_awaiting(), 0) << "the game has not polled for 3 fields";
  // tick_seen is brought level with tick first, so that the 0 after the cancel cannot come from a
  // stale poll.
  board->tick_seen = 10;
  comm_board_lobby_cancel();
  EXPECT_EQ(board->mode, uint32_t(k_comm_mode_given_up));
  // 0x4000 is phase 2 in the top three bits, 2 << 13.
  EXPECT_EQ(board->status2 & k_comm_st2_phase, 0x4000);
  EXPECT_EQ(comm_board_lobby_awaiting(), 0);
  EXPECT_EQ(comm_board_lobby_switch(2, 2, 0, 0, 0), -1);
  EXPECT_EQ(comm_board_lobby_switch(4, 2, 0, 0, 0), -1);
}

TEST_F(CommBoardMenu, ASessionThatCannotOpenFitsNoBoard) {
  // The table is static so that its address stays good until TearDown, which runs after this body
  // has ended. The entries after menu_open are null.
  static const comm_board_sessions failing = {nullptr, [](int, int, int, int, int, comm_ring_ops*) { return -1; }};
  comm_board_set_sessions(&failing);
  EXPECT_EQ(log_of([] { comm_board_menu(2, 2, 0, 0, 0); }),
            "[link] MULTIPLAYER: no session (network): no link board\n");
  EXPECT_EQ(comm_board_fitted(), 0);
}

TEST_F(CommBoardMenu, NetplayExcludesTheMenuBoard) {
  scoped_switch netplay("KT_NETPLAY", "host:40000");
  EXPECT_EQ(log_of([] { comm_board_menu(1, 2, 0, 0, 0); }),
            "[link] MULTIPLAYER: the link and KT_NETPLAY exclude each other: no link board\n");
  // The exclusion is checked before a session is opened, so menu_open is not reached.
  EXPECT_EQ(played_session::opened, 0);
}

TEST_F(CommBoardMenu, TheSwitchHostsAndJoinsThroughTheDirectStart) {
  // A lambda without captures converts to a plain function pointer, and it can write these two
  // only because they are static.
  static std::string args;
  static int role;
  static const comm_board_sessions direct = {[](int r, const char* a, comm_ring_ops* ops, int* unit, int* units) {
    role = r;
    args = a;
    *ops = comm_ring_ops{};
    ops->name = "lockstep";
    *unit = r ? 1 : 2;
    *units = 3;
    return 0;
  }};
  comm_board_set_sessions(&direct);
  {
    scoped_switch link("KT_LINK", "host:3");
    EXPECT_EQ(log_of([] { (void)comm_board_runtime(); }),
              "[link] communication board fitted, ring: lockstep (unit 1 of 3)\n");
    EXPECT_EQ(role, 1);
    // The text after the word host is handed over with its colon, so the session gets :3 and not
    // 3.
    EXPECT_EQ(args, ":3");
    EXPECT_EQ(comm_board_link_units(), 3);
    comm_board_menu(0, 2, 0, 0, 0);
    EXPECT_EQ(comm_board_fitted(), 1) << "LINK OFF keeps a board the switch fitted";
  }
  // The switch is read once per reset. Without this call the join text below would go unseen and
  // role would stay 1.
  comm_board_reset_for_tests();
  scoped_switch link("KT_LINK", "join:127.0.0.1");
  (void)comm_board_runtime();
  EXPECT_EQ(role, 0);
  EXPECT_EQ(args, ":127.0.0.1");
  EXPECT_EQ(comm_board_link_unit(), 2);
}

}  // namespace
}  // namespace kt_test
