// The link overlay on the guest fixture's video memory, read back as text:
// the lines of a phase, centred and cut at 62 characters, written only
// where a cell changes and only while the game polls the board, retired
// 280 ticks after the ring formed; and the dissolves: the LAN host's after
// a race with a parked leaver, and online the attract and stuck-state
// checks of the deciding unit.
#include "link/lobby/overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "link/board/comm_board.h"
#include "link/hub/hub_client.h"
#include "link/link_session.h"
#include "link/lobby/lobby.h"
#include "link/session_record.h"
#include "runtime/devices/bus.h"
#include "tests/support/link/lan_session.h"
#include "tests/support/link/net_fake.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace kt_test {
namespace {

// A row of the text layer as characters (a cell never written reads as a
// blank), blanks at the end left off.
std::string row_text(int row) {
  const uint8_t* vram = bus_vram(nullptr);
  std::string text;
  for (int c = 0; c < k_overlay_columns; ++c) {
    const uint32_t at = (k_overlay_map + uint32_t(row) * k_overlay_row_bytes + uint32_t(c) * 2) ^ 2u;
    text.push_back(vram[at] ? char(vram[at]) : ' ');
  }
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// A line as the overlay centres it in its 62 columns.
std::string centred(const std::string& text) { return std::string((62 - text.size()) / 2, ' ') + text; }

// A session row: marker, name in 16 columns, members of size, state.
std::string session_row(const char* name, const char* state) {
  char row[80];
  std::snprintf(row, sizeof row, "  %-16s 1/2  %s", name, state);
  return centred(row);
}

std::vector<message_bytes> g_sent;
int relay(const uint8_t* message, int length) {
  g_sent.emplace_back(message, message + length);
  return 1;
}

link_overlay_online g_online;
void test_view(link_overlay_online* view) { *view = g_online; }

class Overlay : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    bare_session(3, 1, 1);
    link_lobby_reset([] { return "TESTPC"; });
    S.lobby_mode = 1;
    S.up = 0;
    comm_board_reset_for_tests();
    board_ = comm_board_runtime();
    ASSERT_NE(board_, nullptr);
    board_->tick = 1000;
    board_->tick_seen = 1000;
    g_sent.clear();
    g_online = link_overlay_online{};
    neighbours_.hub_relay = relay;
    link_sess_set_neighbours(&neighbours_);
    link_overlay_set_view(test_view);
  }
  void TearDown() override {
    link_overlay_set_view(nullptr);
    comm_board_reset_for_tests();
    link_sess_reset();
    link_lobby_reset();
  }
  // One field: the board's tick on (the game polls it unless told not to).
  void field(bool polled = true) {
    board_->tick++;
    if (polled) board_->tick_seen = board_->tick;
    overlay_field();
  }
  int over_messages() const {
    int n = 0;
    for (const message_bytes& m : g_sent) n += m.size() >= 8 && m[4] == k_link_msg_over;
    return n;
  }
  // Every unit's page of dirty marks cleared.
  static void clear_dirty() {
    uint64_t pages = 0;
    uint8_t* dirty = bus_vram_dirty(&pages);
    std::fill(dirty, dirty + pages, uint8_t(0));
  }
  static int dirty_pages() {
    uint64_t pages = 0;
    const uint8_t* dirty = bus_vram_dirty(&pages);
    return int(std::count(dirty, dirty + pages, uint8_t(1)));
  }

  scoped_switch loop_{"KT_LINK", "loop"};
  comm_board_state* board_ = nullptr;
  link_sess_neighbours neighbours_{};
};

// ---- the lines ----------------------------------------------------------------------------

TEST_F(Overlay, LinesAreCentredAndCutAt62Characters) {
  struct line_case {
    const char* message;
    std::string shown;
  } cases[] = {
      {"HELLO WORLD", std::string(25, ' ') + "HELLO WORLD"},
      {"123456789012345678901234567890123456789012345678901234567890123",
       "12345678901234567890123456789012345678901234567890123456789012"},
  };
  for (const line_case& c : cases) {
    (void)log_of([&] { lobby_message(c.message); });
    field();
    EXPECT_EQ(row_text(k_overlay_message_row), c.shown) << c.message;
  }
}

TEST_F(Overlay, ALanListShowsFiveOfSevenSessions) {
  M.phase = k_phase_list;
  M.count = 7;
  M.cursor = 6;
  for (int i = 0; i < 7; ++i) {
    link_lobby_entry& e = M.entries[i];
    std::snprintf(e.host_name, sizeof e.host_name, "HOST%d", i + 1);
    e.members = 1;
    e.size = 2;
    e.version_ok = 1;
  }
  M.entries[1].in_game = 1;
  M.entries[2].version_ok = 0;
  field();
  EXPECT_EQ(row_text(30), centred("MULTIPLAYER JOIN  -  SESSIONS ON THE LAN"));
  EXPECT_EQ(row_text(32), session_row("HOST1", "OPEN")) << "the cursor sits on a row not shown";
  EXPECT_EQ(row_text(33), session_row("HOST2", "IN GAME"));
  EXPECT_EQ(row_text(34), session_row("HOST3", "VERSION MISMATCH"));
  EXPECT_EQ(row_text(36), session_row("HOST5", "OPEN"));
  EXPECT_EQ(row_text(37), "");
  EXPECT_EQ(row_text(42), centred("VIEW 1 / VIEW 2: CHOOSE    START: JOIN"));
  // The next phase blanks the rows it has no line for.
  M.phase = k_phase_joining;
  std::snprintf(M.chosen.host_name, sizeof M.chosen.host_name, "HOST2");
  field();
  EXPECT_EQ(row_text(30), centred("MULTIPLAYER JOIN  -  HOST2"));
  EXPECT_EQ(row_text(32), centred("JOINING ..."));
  for (int r : {33, 34, 36, 42}) EXPECT_EQ(row_text(r), "") << r;
}

TEST_F(Overlay, TheHubClientsViewNamesTheChosenHubAndItsRoundTrip) {
  link_overlay_set_view(nullptr);
  hub_client_reset();
  hub_client_state& hb = hub_client_lobby();
  hb.chosen = 1;
  std::snprintf(hb.chosen_label, sizeof hb.chosen_label, "EU");
  hb.chosen_round_trip_us = 12600;
  S.hub_mode = 1;
  M.online = 1;
  M.phase = k_phase_online_host;
  field();
  EXPECT_EQ(row_text(38), centred("HOSTING ON EU 13MS")) << "the chosen hub's round trip before the welcome";
  hub_client_reset();
}

TEST_F(Overlay, WritesOnlyWhatChangedWhileTheGamePolls) {
  M.phase = k_phase_host_open;
  M.players = 4;
  clear_dirty();
  field();
  EXPECT_EQ(row_text(32), centred("PLAYERS 1 OF 4  -  WAITING FOR PLAYERS"));
  EXPECT_EQ(row_text(34), centred("MASTER 1"));
  EXPECT_GT(dirty_pages(), 0) << "the snapshot must copy the pages it changed";
  clear_dirty();
  field();
  EXPECT_EQ(dirty_pages(), 0) << "an unchanged overlay writes nothing";
  // The game left its link entry: two fields later the text stays as it was.
  for (int f = 0; f < 3; ++f) field(false);
  M.phase = k_phase_none;
  field(false);
  EXPECT_EQ(row_text(34), centred("MASTER 1"));
  // The ring forms; 280 ticks later the rows are blanked once, for good.
  board_->status2 = uint16_t(k_comm_phase_formed << k_comm_st2_phase_shift);
  field(false);
  const uint64_t mark = M.ring_mark;
  EXPECT_EQ(mark, board_->tick);
  while (board_->tick - mark < k_overlay_retire_ticks - 1) field(false);
  EXPECT_EQ(row_text(34), centred("MASTER 1"));
  field(false);
  EXPECT_EQ(row_text(34), "");
  EXPECT_EQ(M.retired, 1);
  M.phase = k_phase_host_open;
  field();
  EXPECT_EQ(row_text(34), "") << "retired";
}

// ---- the dissolves --------------------------------------------------------------------------

TEST_F(Overlay, ALanHostDissolvesAfterTheRaceWithAParkedLeaver) {
  S.up = 1;
  S.host = 1;
  S.flags = k_link_flag_leaver_park;
  S.units_state[3].parked = 1;
  link_sess_port_state(21, 0, 0);
  field();
  EXPECT_EQ(M.raced, 1);
  EXPECT_EQ(S.dissolve, 0);
  link_sess_port_state(13, 0, 0);
  const std::string lines = log_of([&] {
    for (int f = 0; f < 40; ++f) field();
  });
  EXPECT_EQ(lines, "[link] the race with a parked leaver is over: dissolving the session\n");
  EXPECT_EQ(M.dissolve_count, 30u);
  EXPECT_EQ(S.dissolve, 1);
}

class OnlineOverlay : public Overlay {
 protected:
  void SetUp() override {
    Overlay::SetUp();
    S.up = 1;
    S.host = 1;
    S.hub_mode = 1;
    S.modern_wanted = 1;
    S.flags = k_link_flag_modern | k_link_flag_leaver_park;
    board_->status2 = uint16_t(k_comm_phase_formed << k_comm_st2_phase_shift);
    field();
    board_->tick += k_overlay_check_ticks;
  }
};

TEST_F(OnlineOverlay, EveryCabinetInTheAttractAfterALeaveDissolvesAfterOneSecond) {
  struct attract_case {
    const char* name;
    int queued, taken;
    std::string lines;
  } cases[] = {
      {"a cabinet left", 0, 0,
       "[link] ONLINE: every cabinet in the attract and a cabinet left: dissolving the ring to re-sync the session "
       "(field 0)\n"},
      {"the queue waits", 2, 3,
       "[link] ONLINE: 2 queued, 3 of 4 seats taken\n[link] ONLINE: every cabinet in the attract and the queue "
       "waiting: dissolving the ring to re-sync the session (field 0)\n"},
  };
  for (const attract_case& c : cases) {
    M.attract_since = 0;
    M.dissolving = 0;
    S.dissolve = 0;
    g_sent.clear();
    g_online.queued_for_us = c.queued;
    g_online.seats_taken = c.taken;
    g_online.seats = 4;
    S.units_state[3].parked = c.queued == 0;
    link_sess_port_state(5, 0, 0);
    EXPECT_EQ(log_of([&] { field(); }), "") << c.name;
    // Its first sight is stamped odd: 1,000 ms may take one more.
    net_fake_advance_ms(998);
    EXPECT_EQ(log_of([&] { field(); }), "") << c.name;
    net_fake_advance_ms(3);
    EXPECT_EQ(log_of([&] { field(); }), c.lines) << c.name;
    EXPECT_EQ(S.dissolve, 1) << c.name;
    EXPECT_EQ(M.dissolving, 1) << c.name;
    EXPECT_EQ(over_messages(), 1) << c.name;
    for (int f = 0; f < 40; ++f) field();
    EXPECT_EQ(over_messages(), 30) << c.name << ": resent until 30";
  }
}

TEST_F(OnlineOverlay, StuckInTheRaceDissolvesSixMinutesAfterTheLaterOfChangeAndPark) {
  link_sess_port_state(21, 0, 0);
  link_frame racing{};
  racing.valid = 1;
  racing.field = 0;
  racing.flags = k_frame_block;
  racing.block[28] = 21;
  plant_frame(2, racing);
  S.units_state[2].latest_valid = 1;
  field();  // the state is noted
  net_fake_advance_ms(60000);
  S.units_state[3].parked = 1;
  S.last_park_ms = link_sess_now_ms() | 1;
  field();
  net_fake_advance_ms(6 * 60000 - 60000);
  EXPECT_EQ(log_of([&] { field(); }), "") << "six minutes after the change, not yet after the park";
  net_fake_advance_ms(60001);
  EXPECT_EQ(log_of([&] { field(); }),
            "[link] ONLINE: a cabinet left and our game has been in state 21 for 360 s (field 0): dissolving the ring "
            "(we go on alone; the session re-syncs after the race)\n");
  EXPECT_EQ(S.dissolve, 1);
}

}  // namespace
}  // namespace kt_test
