// A lobby on endpoint 0 of the in-memory net: the lobby's platform the
// net's row, the tests' LAN port, the computer name the test gives, the
// session's neighbours the lobby's; everything forgotten after the test.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "link/board/comm_board.h"
#include "link/link_session.h"
#include "link/lobby/lobby.h"
#include "tests/support/link/lan_session.h"
#include "tests/support/link/net_fake.h"
#include "tests/support/runtime/switch_env.h"

namespace kt_test {

class LobbyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link_sess_reset();
    net_fake_reset(7);
    link_lobby_reset(computer_name);
    link_lobby_set_platform(net_fake_ops(0), fake_plat_options::on(0));
    link_sess_set_neighbours(link_lobby_neighbours());
    link_sess_set_us_clock(net_fake_now_us);
    g_name = "TESTPC";
  }
  void TearDown() override {
    comm_board_set_sessions(nullptr);
    comm_board_reset_for_tests();
    link_sess_reset();
    link_lobby_reset();
  }
  static const char* computer_name() { return g_name.c_str(); }
  static inline std::string g_name;
  scoped_switch port_{"KT_LINK_PORT", "40265"};
  comm_ring_ops ops_{};
};

}  // namespace kt_test
