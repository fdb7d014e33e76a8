// The LAN lobby's step on the in-memory net: a host that locks, numbers its
// units, waits for the hellos and sends START; the session list with its
// rows; a joiner that joins and leaves; and a transport that cannot open
// again, which the lobby must neither read nor update.
#include <algorithm>
#include <memory>
#include <vector>

#include "link/lobby/lobby.h"
#include "link/session_messages.h"
#include "link/session_record.h"
#include "link/transport/session.h"
#include "runtime/devices/input.h"
#include "tests/link/lobby/lobby_fixture.h"

namespace kt_test {
namespace {

// Plays the other machines around the lobby under test. The lobby is endpoint 0 of the in-memory
// net; peers and bare sockets use endpoints from 1 up. All share one fake clock that moves only
// when a test moves it, so time limits can be met to the millisecond. Tests either run whole
// rounds with step, which also updates the peers, or move the clock themselves and call
// lobby_field alone.
class LanLobby : public LobbyTest {
 protected:
  void TearDown() override {
    // Members are destroyed only after TearDown returns, so the peers are cleared by hand to go
    // before the base fixture takes its part down.
    peers_.clear();
    LobbyTest::TearDown();
  }
  // One round: the clock 20 ms on, the lobby's step, every peer updated.
  void step() {
    net_fake_advance_ms(20);
    lobby_field();
    // A test may reset a peer to make it leave; its empty slot stays in the vector and is skipped.
    for (auto& p : peers_)
      if (p) p->update();
  }
  // The condition is tested before each round and once more at the end, so one that already holds
  // costs no time. The default of 500 rounds is 10 s on the fake clock, and 20 rounds are 400 ms.
  bool step_until(const std::function<bool()>& done, int rounds = 500) {
    for (int i = 0; i < rounds && !done(); ++i) step();
    return done();
  }
  void add_joiners(int first, int count) {
    for (int i = first; i < first + count; ++i) peers_.push_back(std::make_unique<net_peer>(i, 0, k_tql_bias_join));
  }
  // A host lobby for `players` with one joiner, locked.
  void lock_with_one_joiner() {
    // Two seats are filled by the host and one joiner, so the lobby locks without START being
    // pressed.
    ASSERT_EQ(link_sess_menu_open(1, 2, 0, 0, 0, &ops_), 0);
    add_joiners(1, 1);
    ASSERT_TRUE(step_until([] { return M.phase == k_phase_host_locked; }));
  }
  void hello_from(net_peer& peer) {
    uint8_t bytes[k_link_msg_most];
    const uint8_t lobby[2] = {1, 0};
    // The hello carries the lobby's own version, as a joiner of the same build would send it.
    int n = link_msg_hello_pack(bytes, 0, lobby, S.version);
    peer.send(net_fake_endpoint(0), message_bytes(bytes, bytes + n));
  }
  // A lobby answer for a listed session, sent from an endpoint's socket.
  void answer_from(int endpoint, uint32_t id, int present, int seats, int busy, const char* version = nullptr) {
    link_msg_answer a{};
    a.present = uint8_t(present);
    a.seats = uint8_t(seats);
    a.busy = uint8_t(busy);
    a.session_id = id;
    std::snprintf(a.name, sizeof a.name, "HOST %u", id);
    // Without a version given, the row gets the lobby's own and can be joined; another text makes
    // it a mismatch.
    std::snprintf(a.version, sizeof a.version, "%s", version ? version : S.version);
    uint8_t bytes[k_link_msg_most];
    int n = link_msg_answer_pack(bytes, 1, a);
    tql_addr to = net_fake_endpoint(0);
    (void)net_fake_ops(endpoint)->send(&to, bytes, n);
  }
  void open_sockets(std::initializer_list<int> endpoints) {
    // For endpoints that have no net_peer behind them. Their sockets must be open before
    // answer_from sends through them.
    for (int e : endpoints) ASSERT_EQ(net_fake_ops(e)->open(uint16_t(41000 + e), 0), 0);
  }
  std::vector<std::unique_ptr<net_peer>> peers_;
};

TEST_F(LanLobby, HostWithPlayersTwoLocksAloneAndStartsOnTheHello) {
  lock_with_one_joiner();
  EXPECT_EQ(S.units, 2);
  hello_from(*peers_[0]);
  // 400 ms is far below the five seconds after which the lobby would give up on the hello and open
  // again.
  ASSERT_TRUE(step_until([] { return M.phase == k_phase_in_session; }, 20));
  EXPECT_EQ(S.released, 1);
  std::vector<message_bytes> starts = peers_[0]->of_kind(k_link_msg_start);
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts[0][k_link_start_at_units], 2);
  // The map is indexed by member and holds units: member 0, the host, is unit 1 and member 1 is
  // unit 2.
  EXPECT_EQ(starts[0][k_link_start_at_map], 1);
  EXPECT_EQ(starts[0][k_link_start_at_map + 1], 2);
}

TEST_F(LanLobby, AHostAloneThatPressesStartStaysOpen) {
  ASSERT_EQ(link_sess_menu_open(1, 2, 0, 0, 0, &ops_), 0);
  // Command 1 is the host's START. With no joiner it only leaves a message.
  link_sess_ui_cmd(1, 0);
  step();
  EXPECT_STREQ(M.message, "NOBODY HAS JOINED YET");
  EXPECT_EQ(M.phase, k_phase_host_open);
}

TEST_F(LanLobby, PlayersFourWithThreeLocksOnlyOnStart) {
  ASSERT_EQ(link_sess_menu_open(1, 4, 0, 0, 0, &ops_), 0);
  add_joiners(1, 2);
  ASSERT_TRUE(step_until([] { return tqlink_player_count(S.transport) == 3; }));
  // Fifty rounds are one second with three of four seats taken; a free seat must keep the lobby
  // from locking by itself.
  for (int i = 0; i < 50; ++i) step();
  EXPECT_EQ(M.phase, k_phase_host_open);
  link_sess_ui_cmd(1, 0);
  ASSERT_TRUE(step_until([] { return M.phase == k_phase_host_locked; }));
  // Units are counted from the members present, not from the four seats asked for.
  EXPECT_EQ(S.units, 3);
}

TEST_F(LanLobby, UnitsGoToTheMembersLeftInMemberOrder) {
  ASSERT_EQ(link_sess_menu_open(1, 8, 0, 0, 0, &ops_), 0);
  add_joiners(1, 5);
  ASSERT_TRUE(step_until([] { return tqlink_player_count(S.transport) == 6; }));
  for (auto& p : peers_) {
    // The transport is asked for the member number, so the test does not depend on the order in
    // which the peers joined.
    int member = tqlink_local_player(p->instance());
    if (member == 1 || member == 3 || member == 4) p.reset();
  }
  // Leaving is noticed only after a while, so up to 1,000 rounds, or 20 s of fake time, are
  // allowed.
  ASSERT_TRUE(step_until([] { return tqlink_player_count(S.transport) == 3; }, 1000));
  link_sess_ui_cmd(1, 0);
  ASSERT_TRUE(step_until([] { return M.phase == k_phase_host_locked; }));
  // Members 0, 2 and 5 are left and get units 1, 2 and 3 in that order. The members that left hold
  // 0, so units stay without gaps although member numbers do not.
  const int map[8] = {1, 0, 2, 0, 0, 3, 0, 0};
  EXPECT_TRUE(std::equal(map, map + 8, S.member_unit));
  for (auto& p : peers_)
    if (p) hello_from(*p);
  ASSERT_TRUE(step_until([] { return M.phase == k_phase_in_session; }, 20));
  for (auto& p : peers_) {
    if (!p) continue;
    std::vector<message_bytes> starts = p->of_kind(k_link_msg_start);
    ASSERT_FALSE(starts.empty());
    EXPECT_TRUE(std::equal(map, map + 8, starts[0].begin() + k_link_start_at_map));
  }
}

TEST_F(LanLobby, NoHelloWithinFiveSecondsOpensTheSessionAgain) {
  lock_with_one_joiner();
  uint32_t id = M.session_id;
  // The clock jumps past the five seconds in one move and only the lobby steps, so the joiner has
  // no chance to say hello in between.
  net_fake_advance_ms(5001);
  lobby_field();
  EXPECT_STREQ(M.message, "A JOINER WENT AWAY: SESSION OPEN AGAIN");
  EXPECT_EQ(M.phase, k_phase_host_open);
  EXPECT_NE(S.transport, nullptr);
  EXPECT_EQ(M.session_id, id) << "the session id survives reopening";
}

TEST_F(LanLobby, AHostWhoseReopenFailsTouchesNoTransportUntilItOpens) {
  lock_with_one_joiner();
  // Refused only after the lock: the open socket goes on working, and the failure strikes when the
  // timeout makes the lobby open again.
  net_fake_refuse_open(0, true);
  net_fake_advance_ms(5001);
  lobby_field();
  EXPECT_EQ(S.transport, nullptr);
  EXPECT_STREQ(M.message, "CANNOT OPEN THE NETWORK");
  // These steps run with no transport at all; a lobby that read or updated it here would use a
  // null pointer.
  for (int i = 0; i < 3; ++i) step();
  EXPECT_EQ(S.transport, nullptr);
  link_ui_info info;
  link_sess_ui_info(&info);
  // The host still counts itself when there is no transport to ask.
  EXPECT_EQ(info.count, 1);
  net_fake_refuse_open(0, false);
  // The lobby retries in its own step, so one round after the refusal ends is enough, with no
  // command from the player.
  step();
  EXPECT_NE(S.transport, nullptr);
  EXPECT_EQ(M.phase, k_phase_host_open);
}

TEST_F(LanLobby, TheListKeepsALanAddressAndForgetsTheSilent) {
  ASSERT_EQ(link_sess_menu_open(2, 2, 0, 0, 0, &ops_), 0);
  open_sockets({1, 2, 3});
  net_fake_set_address(2, 0x7F000001);  // a host on this machine answers from 127.0.0.1
  answer_from(1, 11, 1, 2, 0);
  // Endpoints 1 and 2 answer for the same session 11, so they must share one row, and the later
  // loopback answer must not replace the LAN address.
  answer_from(2, 11, 1, 2, 0);
  answer_from(3, 22, 1, 2, 0);
  step();
  ASSERT_EQ(M.count, 2);
  // The order of the rows is not assumed; the row is found by its session id.
  int at = M.entries[0].session_id == 11 ? 0 : 1;
  EXPECT_EQ(M.entries[at].address.address, net_fake_address(1));
  EXPECT_EQ(M.entries[at].version_ok, 1);
  M.cursor = 1;
  // Session 11 keeps answering, 22 falls silent.
  for (int t = 0; t < 3000; t += 500) {
    // Six passes of 500 ms make exactly 3,000 ms. The lobby is stepped directly because step would
    // add 20 ms a round and overshoot the limit.
    net_fake_advance_ms(500);
    answer_from(1, 11, 1, 2, 0);
    lobby_field();
  }
  EXPECT_EQ(M.count, 2) << "3,000 ms unheard is still listed";
  // At 3,001 ms session 22 is dropped while 11, which has just answered, stays.
  net_fake_advance_ms(1);
  answer_from(1, 11, 1, 2, 0);
  lobby_field();
  ASSERT_EQ(M.count, 1);
  EXPECT_EQ(M.entries[0].session_id, 11u);
  EXPECT_EQ(M.cursor, 0) << "a cursor past the rows moves to the last row";
}

TEST_F(LanLobby, StartOnARowThatCannotBeJoinedSaysWhy) {
  ASSERT_EQ(link_sess_menu_open(2, 2, 0, 0, 0, &ops_), 0);
  open_sockets({1, 2, 3});
  // Each answer has a single fault: session 1 has a free seat but is busy, 2 has both seats taken,
  // and 3 differs only in its version.
  answer_from(1, 1, 1, 2, 1);
  answer_from(2, 2, 2, 2, 0);
  answer_from(3, 3, 1, 2, 0, "another build");
  step();
  ASSERT_EQ(M.count, 3);
  struct refused {
    uint32_t id;
    const char* message;
  };
  for (const refused& c : {refused{1, "REFUSED: THAT SESSION IS IN GAME"}, refused{2, "REFUSED: THAT SESSION IS FULL"},
                           refused{3, "REFUSED: VERSION MISMATCH"}, refused{99, "THAT SESSION HAS GONE"}}) {
    // The command names a session by its id, not by its row, so 99, which was never listed, counts
    // as gone.
    link_sess_ui_cmd(3, c.id);
    lobby_field();
    EXPECT_STREQ(M.message, c.message) << c.id;
    EXPECT_EQ(M.phase, k_phase_list);
  }
}

TEST_F(LanLobby, TheDirectRowWrapsToTheFirst) {
  scoped_switch direct("KT_LINK_ADDR", "127.0.0.9");
  static const comm_board_sessions sessions = {nullptr, link_sess_menu_open, link_sess_menu_lobby_open,
                                               link_sess_menu_unit, link_sess_menu_units, nullptr, link_sess_shutdown};
  comm_board_set_sessions(&sessions);
  comm_board_menu(2, 2, 0, 0, 0);
  comm_board_state* board = comm_board_runtime();
  ASSERT_NE(board, nullptr);
  open_sockets({1, 2, 3});
  for (int e = 1; e <= 3; ++e) answer_from(e, uint32_t(e), 1, 2, 0);
  step();
  ASSERT_EQ(M.count, 3);
  // The sessions fill rows 0 to 2, and the direct address is the row after them, at 3. M.count
  // does not include it.
  M.cursor = 3;
  kt_input()->buttons = 0x800;  // VIEW 2 pressed while the game polls the board
  board->tick_seen = board->tick;
  lobby_field();
  EXPECT_EQ(M.cursor, 0);
  // The input state is shared beyond this test, so a button left down could act in a later one.
  kt_input()->buttons = 0;
}

TEST_F(LanLobby, AJoinerJoinsAndLeavesOnViewThree) {
  peers_.push_back(std::make_unique<net_peer>(1, 2, k_tql_bias_host));
  ASSERT_EQ(link_sess_menu_open(2, 2, 0, 0, 0, &ops_), 0);
  answer_from(1, 5, 1, 2, 0);
  // The answer has to be listed first, because the join command looks for its session among the
  // rows.
  step();
  ASSERT_EQ(M.count, 1);
  link_sess_ui_cmd(3, 5);
  step();
  EXPECT_EQ(M.phase, k_phase_joining);
  EXPECT_STREQ(M.chosen.host_name, "HOST 5");
  ASSERT_TRUE(step_until([] { return M.phase == k_phase_joined; }));
  link_sess_ui_cmd(2, 0);
  step();
  EXPECT_STREQ(M.message, "LEFT THE SESSION");
  EXPECT_EQ(M.phase, k_phase_list);
  // Back in the list the lobby has no session transport, which is how leaving differs from merely
  // showing another page.
  EXPECT_EQ(S.transport, nullptr);
}

TEST_F(LanLobby, AJoinerSaysHelloUntilStartAndRejoinsItsHostUnasked) {
  peers_.push_back(std::make_unique<net_peer>(1, 2, k_tql_bias_host));
  net_peer& host = *peers_[0];
  ASSERT_EQ(link_sess_menu_open(2, 2, 0, 0, 0, &ops_), 0);
  answer_from(1, 5, 1, 2, 0);
  step();
  link_sess_ui_cmd(3, 5);
  ASSERT_TRUE(step_until([] { return M.phase == k_phase_joined; }));
  ASSERT_EQ(tqlink_lock_session(host.instance()), 0);
  // Three hellos show that the joiner repeats them while no START has come, so a lost packet does
  // not strand it.
  ASSERT_TRUE(step_until([&] { return host.of_kind(k_link_msg_hello).size() >= 3; }));
  link_msg_start start{};
  start.protocol = k_link_msg_protocol;
  start.delay = 1;
  start.units = 2;
  start.member_unit[0] = 1;
  // The joiner is member 1, so it takes its unit, 2, from this entry.
  start.member_unit[1] = 2;
  uint8_t bytes[k_link_start_size];
  int n = link_msg_start_pack(bytes, 1, start);
  host.send(net_fake_endpoint(0), message_bytes(bytes, bytes + n));
  ASSERT_TRUE(step_until([] { return M.phase == k_phase_in_session; }, 20));
  EXPECT_EQ(S.unit, 2);
  EXPECT_EQ(link_lobby_cmds().last_host_set, 1);

  // Back in a new list, the same host seen again is joined without a press.
  peers_.clear();
  // The old peer is cleared first, since the new one takes the same endpoint.
  peers_.push_back(std::make_unique<net_peer>(1, 2, k_tql_bias_host));
  ASSERT_EQ(link_sess_menu_open(2, 2, 0, 0, 0, &ops_), 0);
  // The id is now 6 and the name "HOST 6", so the host is known again by neither of these; it
  // answers from the same endpoint as before.
  answer_from(1, 6, 1, 2, 0);
  step();
  EXPECT_EQ(M.phase, k_phase_joining);
}

TEST_F(LanLobby, AJoinerWhoseListCannotOpenRetriesIt) {
  peers_.push_back(std::make_unique<net_peer>(1, 2, k_tql_bias_host));
  ASSERT_EQ(link_sess_menu_open(2, 2, 0, 0, 0, &ops_), 0);
  answer_from(1, 5, 1, 2, 0);
  step();
  link_sess_ui_cmd(3, 5);
  step();
  ASSERT_EQ(M.phase, k_phase_joining);
  // Only endpoint 0 is refused. The host peer is untouched, so the failure lies in opening the
  // list after the leave command.
  net_fake_refuse_open(0, true);
  link_sess_ui_cmd(2, 0);
  step();
  EXPECT_EQ(S.transport, nullptr);
  EXPECT_STREQ(M.message, "CANNOT OPEN THE NETWORK");
  // A second round shows that a failed retry leaves the lobby able to try once more.
  step();
  EXPECT_EQ(S.transport, nullptr);
  net_fake_refuse_open(0, false);
  step();
  EXPECT_EQ(M.phase, k_phase_list);
}

}  // namespace
}  // namespace kt_test
