// The front end's phases field by field against a fake game: whether it is
// on, start-up, the splash's coin-setting correction, the way from the
// attract through the menu into a game and back, the hand-off's START
// presses, the pause hold, the update offer's wait and the multiplayer
// hand-over with quick join.
#include "menus/ui.h"

#include <cstdio>
#include <string>
#include <vector>

#include "menus/ui_front.h"
#include "menus/ui_pages.h"
#include "menus/ui_shot.h"
#include "tests/menus/front_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::fake;
using kt_test::FrontEnd;
using kt_test::scoped_switch;

constexpr uint32_t k_a = 0x1, k_b = 0x2, k_down = 0x20, k_start = 0x40;

// ---- on or off -------------------------------------------------------------------------

struct on_case {
  const char* what;
  int ui_default, scripted, gfx_ok;
  const char* forced;  // KT_UI
  int on;
};

TEST_F(FrontEnd, OnlyTheSettingScriptsTheSwitchAndTheDataDecideWhetherItRuns) {
  const on_case cases[] = {
      {"on by default", 1, 0, 1, nullptr, 1},
      {"the ui setting 0", 0, 0, 1, nullptr, 0},
      {"scripted input", 1, 1, 1, nullptr, 0},
      {"KT_UI forces it on", 0, 1, 1, "1", 1},
      {"KT_UI forces it off", 1, 0, 1, "0", 0},
      {"the art is missing", 1, 0, 0, nullptr, 0},
  };
  for (const on_case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    scoped_switch ui("KT_UI", c.forced);
    fake().ui_default = c.ui_default;
    fake().scripted = c.scripted;
    fake().gfx_ok = c.gfx_ok;
    start();
    EXPECT_EQ(ui_enabled(), c.on);
    EXPECT_EQ(ui_covering(), c.on);  // SPLASH covers
    EXPECT_EQ(ui_audio_muted(), c.on);
    if (c.on) continue;
    // Off, nothing of it runs: the game's own START reaches the game.
    fake().state = 5;
    fake().buttons = k_start;
    kt_input_record rec = field(0x10);
    EXPECT_EQ(rec.buttons, 0x10u);
    EXPECT_EQ(g_fe.phase, k_fe_off);
    EXPECT_EQ(ui_owns_input() | ui_sim_paused() | ui_link_owned(), 0);
  }
}

TEST_F(FrontEnd, StartUpSetsTheCoinSettingAndClearsLinkInOneCommit) {
  fake().ee[0x17] = 3;
  fake().ee[0x41] = 2;
  start();
  ASSERT_EQ(fake().commits.size(), 1u);
  EXPECT_EQ(fake().commits[0], (std::vector<std::pair<int, int>>{{0x17, 27}, {0x41, 0}}));
  EXPECT_EQ(fake().commit_ram[0], 0);
  EXPECT_EQ(g_fe.phase, k_fe_splash);

  // A device without a valid block is left alone.
  TearDown();
  SetUp();
  fake().ee[0x17] = 3;
  fake().ee_valid = 0;
  start();
  EXPECT_TRUE(fake().commits.empty());
}

TEST_F(FrontEnd, TheSplashCorrectsTheCoinSettingWithOneRestartAtMost) {
  fake().ee_valid = 0;  // not corrected at start-up
  fake().ee[0x17] = 3;
  start();
  fake().state = 0;
  field();
  fake().state = 4;
  field();
  EXPECT_EQ(g_fe.phase, k_fe_splash);
  EXPECT_EQ(fake().restarts, 1);
  ASSERT_EQ(fake().commits.size(), 1u);
  EXPECT_EQ(fake().commits[0], (std::vector<std::pair<int, int>>{{0x17, 27}}));
  EXPECT_EQ(fake().commit_ram[0], 1);
  // The game overwrote it again: no second restart, on to the attract.
  fake().ee[0x17] = 3;
  fake().state = 1;
  field();
  fake().state = 4;
  field();
  EXPECT_EQ(g_fe.phase, k_fe_attract);
  EXPECT_EQ(fake().restarts, 1);
}

TEST_F(FrontEnd, TheSplashGivesUpWaitingAfter6961Fields) {
  start();
  fake().state = 200;  // never low
  EXPECT_FALSE(run_to_phase(k_fe_attract, 6961));
  EXPECT_TRUE(run_to_phase(k_fe_attract, 1));
}

// ---- attract, menu, game ------------------------------------------------------------------

TEST_F(FrontEnd, TheFirstStartOpensTheMenuAfterAMenuGameStartIsTheGamesAndQuitToMenuRestoresIt) {
  open_menu();
  EXPECT_EQ(page_top(), k_pg_main);
  EXPECT_TRUE(ui_covering());
  // B on MAIN returns to the attract; START opens MAIN again.
  press(k_b);
  EXPECT_EQ(g_fe.phase, k_fe_attract);
  press(k_start);
  ASSERT_EQ(g_fe.phase, k_fe_menu);
  EXPECT_EQ(page_top(), k_pg_main);

  // SINGLE PLAYER, down to START, A: the language is unchanged.
  press(k_a);
  ASSERT_EQ(page_top(), k_pg_single);
  for (int i = 0; i < 4; ++i) press(k_down);
  press(k_a);
  EXPECT_EQ(g_fe.phase, k_fe_handoff);
  EXPECT_EQ(g_fe.menu_seen, 1);
  fake().state = 16;
  field();
  EXPECT_EQ(g_fe.phase, k_fe_game);
  EXPECT_FALSE(ui_covering());

  // Back in the attract, START is the game's.
  fake().state = 5;
  field();
  ASSERT_EQ(g_fe.phase, k_fe_attract);
  fake().buttons = k_start;
  kt_input_record rec = field();
  EXPECT_EQ(rec.buttons & 0x10, 0x10u);
  EXPECT_EQ(g_fe.phase, k_fe_attract);
  fake().buttons = 0;

  // A race, a START tap: the pause; QUIT TO MENU restarts the game into MAIN.
  fake().state = 20;
  field();
  ASSERT_EQ(g_fe.phase, k_fe_game);
  fake().us += 200000;
  press(k_start);
  ASSERT_TRUE(g_fe.pause);
  EXPECT_TRUE(ui_sim_paused());
  press(k_down);
  const int restarts = fake().restarts;
  press(k_a);
  EXPECT_EQ(g_fe.phase, k_fe_menu);
  EXPECT_EQ(fake().restarts, restarts + 1);
  EXPECT_EQ(g_fe.menu_seen, 0);
  EXPECT_TRUE(ui_audio_muted());  // until the game went low and came back
  fake().state = 2;
  field();
  fake().state = 5;
  field();
  EXPECT_FALSE(ui_audio_muted());
  // B on MAIN, then START: the menu again, not the game.
  press(k_b);
  ASSERT_EQ(g_fe.phase, k_fe_attract);
  press(k_start);
  EXPECT_EQ(g_fe.phase, k_fe_menu);
}

TEST_F(FrontEnd, AChangedLanguageRestartsTheGameBeforeTheHandOff) {
  open_menu();
  press(k_a);  // SINGLE PLAYER
  press(k_down);
  press(k_down);
  press(0x8);  // RIGHT: LANGUAGE 0 -> 1
  EXPECT_EQ(g_fe.val[k_v_language], 1u);
  press(k_down);
  press(k_down);
  const int restarts = fake().restarts;
  press(k_a);
  EXPECT_EQ(g_fe.phase, k_fe_restart);
  EXPECT_EQ(fake().restarts, restarts + 1);
  EXPECT_TRUE(ui_audio_muted());
  EXPECT_EQ(fake().ee[0x18], 1);
  fake().state = 3;
  field();
  EXPECT_EQ(g_fe.phase, k_fe_handoff);
}

TEST_F(FrontEnd, TheHandOffPressesStartFourFieldsOnFourOffAtMost1741Fields) {
  open_menu();
  set_phase(k_fe_handoff);
  const uint64_t began = g_fe.phase_at;
  std::string pattern;
  for (int i = 0; i < 16; ++i) pattern += field().buttons == 0x10 ? '1' : '0';
  // The press a field's end decides reaches the game at the next latch.
  EXPECT_EQ(pattern, "0111100001111000");
  EXPECT_TRUE(run_to_phase(k_fe_game, 1741));
  EXPECT_EQ(g_fe.phase_at - began, 1741u);
}

TEST_F(FrontEnd, ThePauseNeverHoldsTheGameWithALinkBoardFitted) {
  open_menu();
  set_phase(k_fe_game);
  fake().state = 20;
  press(k_start);
  ASSERT_TRUE(g_fe.pause);
  EXPECT_TRUE(ui_sim_paused());
  {
    scoped_switch no_hold("KT_UI_SIMPAUSE", "0");
    EXPECT_FALSE(ui_sim_paused());
  }
  fake().fitted = 1;
  EXPECT_FALSE(ui_sim_paused());
  field();
  EXPECT_TRUE(g_fe.pause);  // the overlay still shows
  EXPECT_TRUE(ui_owns_input());
  fake().fitted = 0;
  g_fe.mp_mode = 1;
  EXPECT_FALSE(ui_sim_paused());
}

TEST_F(FrontEnd, AnUpdateOfferDuringARaceWaitsForAQuietField) {
  boot_to_attract();
  field();
  ASSERT_EQ(fake().checks, std::vector<int>{0});  // the silent boot check
  set_phase(k_fe_game);
  fake().state = 20;
  fake().update.state = UPDATE_AVAILABLE;
  std::snprintf(fake().update.server_version, sizeof fake().update.server_version, "v0.1.0");
  fake().update.generation = 1;
  field();
  EXPECT_EQ(g_fe.upd, k_ud_closed);
  EXPECT_EQ(g_fe.upd_pending, 1);
  fake().state = 5;
  field();  // back in the attract
  field();
  EXPECT_EQ(g_fe.upd, k_ud_result);
  EXPECT_STREQ(g_fe.upd_title, "UPDATE AVAILABLE");
  EXPECT_STREQ(g_fe.upd_l1, "YOU HAVE V0.0.15 - NEW IS V0.1.0");
  EXPECT_TRUE(ui_owns_input());
  // A closes the result; with an installer the offer is the prompt.
  press(k_a);
  EXPECT_EQ(g_fe.upd, k_ud_closed);
}

TEST_F(FrontEnd, AnInstalledUpdateQuitsNinetyFieldsLater) {
  open_menu();
  fake().can_install = 1;
  fake().update = {};
  fake().update.state = UPDATE_AVAILABLE;
  fake().update.generation = 1;
  field();
  ASSERT_EQ(g_fe.upd, k_ud_prompt);
  press(k_a);  // UPDATE
  ASSERT_EQ(g_fe.upd, k_ud_progress);
  EXPECT_EQ(fake().installs, 1);
  fake().update.state = UPDATE_INSTALLED;
  fake().update.generation = 2;
  field();
  EXPECT_EQ(g_fe.upd_restart_at, fake().field - 1 + 90);
  fields(88);
  EXPECT_TRUE(fake().quits.empty());
  fields(2);
  EXPECT_EQ(fake().quits, std::vector<int>{0});
}

// ---- multiplayer --------------------------------------------------------------------------

link_ui_row session(int members, int size, int in_game, int version_ok, int ping, uint32_t id) {
  link_ui_row r{};
  r.members = members, r.size = size, r.in_game = in_game, r.version_ok = version_ok, r.ping = ping;
  r.session_id = id;
  return r;
}

struct pick_case {
  const char* what;
  std::vector<link_ui_row> rows;
  int pick;
};

TEST(QuickJoin, PicksTheFullestOpenSessionNeverAFullOneAndPrefersAKnownLowerPing) {
  const pick_case cases[] = {
      {"nothing listed", {}, -1},
      {"only a full open session and another version", {session(4, 4, 0, 1, 10, 1), session(1, 4, 0, 0, 10, 2)}, -1},
      {"open beats racing", {session(7, 8, 1, 1, 10, 1), session(1, 4, 0, 1, 10, 2)}, 1},
      {"the fullest open one", {session(1, 4, 0, 1, 10, 1), session(3, 4, 0, 1, 10, 2), session(2, 4, 0, 1, 10, 3)}, 1},
      {"a racing full session still counts", {session(4, 4, 1, 1, -1, 1)}, 0},
      {"a tie: the lower ping", {session(2, 4, 0, 1, 80, 1), session(2, 4, 0, 1, 20, 2)}, 1},
      {"a tie: a known ping beats an unknown", {session(2, 4, 0, 1, -1, 1), session(2, 4, 0, 1, 90, 2)}, 1},
      {"a tie: an unknown ping keeps the first", {session(2, 4, 0, 1, 30, 1), session(2, 4, 0, 1, -1, 2)}, 0},
  };
  for (const pick_case& c : cases) {
    SCOPED_TRACE(c.what);
    link_ui_info mi{};
    mi.sessions_count = int(c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i) mi.sessions[i] = c.rows[i];
    EXPECT_EQ(quick_join_pick(mi), c.pick);
  }
}

class Multiplayer : public FrontEnd {
 protected:
  // From MAIN to the ONLINE page with a name set.
  void to_online_page() {
    fake().name = "RACER";
    open_menu();
    press(k_down);
    press(k_a);  // MULTIPLAYER
    press(k_a);  // ONLINE
    ASSERT_EQ(page_top(), k_pg_online_mp);
  }
  // QUICK JOIN, and the game restarted into an online join lobby in state.
  void quick_join_into(int state) {
    press(k_a);
    fake().boots++;
    fake().fitted = 1;
    fake().info.kind = 4;
    fake().info.state = state;
  }
};

TEST_F(Multiplayer, QuickJoinWithNothingJoinableShowsQuickJoinWithBackAndHost) {
  to_online_page();
  const int boots = fake().boots;
  press(k_a);  // QUICK JOIN: a choice, the game restarts into the link
  EXPECT_EQ(g_fe.phase, k_fe_mpwait);
  EXPECT_EQ(g_fe.mp_mode, 4);
  EXPECT_TRUE(ui_link_owned());
  EXPECT_EQ(fake().commits.back(), (std::vector<std::pair<int, int>>{{0x41, 4}, {0x44, 1}}));
  fake().boots = boots + 1;
  fake().fitted = 1;
  fake().info.kind = 4;
  fake().info.state = 2;
  field();
  ASSERT_EQ(g_fe.phase, k_fe_menu);
  ASSERT_EQ(page_top(), k_pg_browser);
  EXPECT_EQ(g_fe.mp_quick, 1);
  EXPECT_EQ(fake().cmds.back(), (std::pair<int, uint32_t>{4, 0}));
  // The list comes: one full open session.
  fake().info.list_rounds = 1;
  fake().info.sessions_count = 1;
  fake().info.sessions[0] = session(4, 4, 0, 1, 10, 77);
  field();
  EXPECT_EQ(page_top(), k_pg_nosess);
  EXPECT_EQ(g_fe.stack[g_fe.sp - 1], k_pg_online_mp);
  EXPECT_EQ(k_pages_table[k_pg_nosess].count, 2);
  EXPECT_STREQ(k_pages_table[k_pg_nosess].rows[0].label, "BACK");
  EXPECT_STREQ(k_pages_table[k_pg_nosess].rows[1].label, "HOST");
  for (const auto& cmd : fake().cmds) EXPECT_NE(cmd.first, 3);
}

TEST_F(Multiplayer, QuickJoinEndsOnTheServiceStatusOrAfter871Fields) {
  to_online_page();
  quick_join_into(2);
  fake().info.service = 3;  // contacting
  field();
  ASSERT_EQ(page_top(), k_pg_browser);
  fields(869);
  EXPECT_EQ(page_top(), k_pg_browser);
  fields(2);
  EXPECT_EQ(page_top(), k_pg_mpmsg);
  EXPECT_STREQ(g_fe.mp_err, "NO ANSWER FROM THE ONLINE SERVICE");
  EXPECT_EQ(g_fe.stack[g_fe.sp - 1], k_pg_online_mp);  // the list page gave way

  press(k_b);
  press(k_a);  // QUICK JOIN again: the lobby lists, the list page at once
  ASSERT_EQ(page_top(), k_pg_browser);
  fake().info.service = 4;
  field();
  EXPECT_STREQ(g_fe.mp_err, "THE ONLINE SERVICE REFUSED THIS VERSION");
}

TEST_F(Multiplayer, AFittedBoardTakesAnotherChoiceInPlaceOrCancelsItsLobby) {
  to_online_page();
  quick_join_into(2);
  field();
  ASSERT_EQ(page_top(), k_pg_browser);
  press(k_b);  // back to ONLINE, the quick join stopped
  ASSERT_EQ(page_top(), k_pg_online_mp);
  const int restarts = fake().restarts;
  fake().switch_rc = 0;
  run_action(k_act_host_start);  // ONLINE HOST: the board switches its lobby
  EXPECT_EQ(fake().switches, 1);
  EXPECT_EQ(fake().restarts, restarts);
  EXPECT_EQ(g_fe.phase, k_fe_menu);
  EXPECT_EQ(page_top(), k_pg_lobby);
  EXPECT_EQ(g_fe.mp_mode, 3);

  // The switch refused: the lobby is cancelled once the board waits in it.
  fake().switch_rc = -1;
  run_action(k_act_browse);
  EXPECT_EQ(g_fe.phase, k_fe_mpwait);
  EXPECT_EQ(g_fe.mp_cancel, 1);
  field();
  EXPECT_EQ(fake().cancels, 0);
  fake().awaiting = 1;
  field();
  EXPECT_EQ(fake().cancels, 1);
  EXPECT_EQ(g_fe.mp_cancel, 0);
}

TEST_F(Multiplayer, LeavingTheLobbyTakesTheGameOutOfTheLinkAndBackToMain) {
  to_online_page();
  quick_join_into(4);  // joined, waiting for the host
  field();
  ASSERT_EQ(page_top(), k_pg_browser);
  field();
  ASSERT_EQ(page_top(), k_pg_lobby);
  fake().awaiting = 1;
  press(k_b);
  EXPECT_EQ(fake().cmds.back(), (std::pair<int, uint32_t>{2, 0}));
  EXPECT_EQ(fake().commits.back(), (std::vector<std::pair<int, int>>{{0x41, 0}}));
  EXPECT_EQ(g_fe.mp_mode, 0);
  EXPECT_EQ(g_fe.phase, k_fe_mpwait);
  EXPECT_EQ(fake().cancels, 1);  // the board waited in its lobby
  fake().boots++;
  fake().fitted = 0;
  fake().state = 1;
  field();
  EXPECT_EQ(g_fe.phase, k_fe_mpwait);
  fake().state = 5;
  field();
  EXPECT_EQ(g_fe.phase, k_fe_menu);
  EXPECT_EQ(g_fe.sp, 0);
}

TEST_F(Multiplayer, AVersionTheOnlineServiceRefusesIsOfferedOnceAndLaterLeavesTheChoice) {
  to_online_page();
  quick_join_into(2);
  fake().info.refused = 1;
  std::snprintf(fake().info.refusal_text, sizeof fake().info.refusal_text, "v0.0.16");
  field();
  ASSERT_EQ(g_fe.upd, k_ud_result);  // no installer: the result says what to do
  EXPECT_STREQ(g_fe.upd_title, "UPDATE REQUIRED");
  EXPECT_STREQ(g_fe.upd_l2, "INSTALL THE NEW PACKAGE TO UPDATE");
  const int restarts = fake().restarts;
  press(k_b);
  EXPECT_EQ(g_fe.upd, k_ud_closed);
  EXPECT_EQ(g_fe.mp_mode, 0);
  EXPECT_EQ(fake().commits.back(), (std::vector<std::pair<int, int>>{{0x41, 0}}));
  EXPECT_EQ(g_fe.phase, k_fe_mpwait);
  EXPECT_EQ(g_fe.mp_cancel, 1);  // the fitted board's lobby goes once it waits
  EXPECT_EQ(fake().restarts, restarts);

  // The service runs an older version: a mismatch, not an offer.
  TearDown();
  SetUp();
  to_online_page();
  fake().newer = 0;
  quick_join_into(2);
  fake().info.refused = 1;
  std::snprintf(fake().info.refusal_text, sizeof fake().info.refusal_text, "v0.0.9");
  field();
  ASSERT_EQ(g_fe.upd, k_ud_result);
  EXPECT_STREQ(g_fe.upd_title, "VERSION MISMATCH");
  EXPECT_STREQ(g_fe.upd_l2, "ONLINE RUNS V0.0.9");
  press(k_a);
  field();
  EXPECT_EQ(g_fe.upd, k_ud_closed) << "once a choice";
}

TEST_F(Multiplayer, TheLinkNotComingUpShowsNetworkUnavailable) {
  to_online_page();
  press(k_a);
  ASSERT_EQ(g_fe.phase, k_fe_mpwait);
  EXPECT_TRUE(ui_covering());
  EXPECT_TRUE(ui_audio_muted());
  EXPECT_TRUE(run_to_phase(k_fe_menu, 3482));
  EXPECT_EQ(page_top(), k_pg_mpmsg);
  EXPECT_STREQ(g_fe.mp_err, "NETWORK UNAVAILABLE");
  EXPECT_EQ(g_fe.mp_mode, 0);
  EXPECT_TRUE(ui_link_owned());  // LINK stays as written
}

TEST_F(Multiplayer, AHostsChoiceWritesItsSixBytes) {
  fake().name = "RACER";
  open_menu();
  g_fe.val[k_v_players] = 2;
  g_fe.val[k_v_game_mode] = 1;
  g_fe.val[k_v_difficulty] = 3;
  g_fe.val[k_v_catchup] = 1;
  g_fe.mp_online = 0;
  run_action(k_act_host_start);
  EXPECT_EQ(fake().commits.back(), (std::vector<std::pair<int, int>>{
                                       {0x41, 1}, {0x44, 1}, {0x42, 2}, {0x23, 1}, {0x21, 3}, {0x43, 2}}));
  EXPECT_EQ(g_fe.mp_want, 3);
  EXPECT_EQ(g_fe.phase, k_fe_mpwait);
}

TEST_F(Multiplayer, TheSessionStartingHandsTheFirstUnitStartPresses) {
  to_online_page();
  quick_join_into(6);
  fake().info.unit = 1;
  field();  // into the menu
  field();  // the session is up
  ASSERT_EQ(g_fe.phase, k_fe_mpstart);
  EXPECT_FALSE(ui_covering());
  fake().link_status = 1;
  fake().state = 10;
  field();
  kt_input_record rec = field(0x200);
  EXPECT_EQ(rec.buttons, 0x210u);  // the game's record with START added
  fake().state = 14;
  field();
  EXPECT_EQ(g_fe.phase, k_fe_game);
  // The race over, the game back in its lobby: the pages follow it.
  fake().info.state = 4;
  field();
  EXPECT_EQ(g_fe.phase, k_fe_menu);
  EXPECT_EQ(page_top(), k_pg_lobby);
  EXPECT_EQ(g_fe.stack[1], k_pg_multi);
  EXPECT_EQ(g_fe.stack[2], k_pg_online_mp);
}

}  // namespace

namespace {

// ---- screenshots -----------------------------------------------------------------------

TEST(UiShot, APictureIsABinaryPpmAndAnOverlayLiesOverMidGrey) {
  const uint32_t pixels[2] = {0xFF102030, 0x00FFFFFF};
  const std::vector<uint8_t> full = ui_shot_ppm(pixels, 2, 1, 0);
  const std::string header = "P6\n2 1\n255\n";
  ASSERT_EQ(full.size(), header.size() + 6);
  EXPECT_EQ(std::string(full.begin(), full.begin() + long(header.size())), header);
  EXPECT_EQ(std::vector<uint8_t>(full.begin() + long(header.size()), full.end()),
            (std::vector<uint8_t>{0x10, 0x20, 0x30, 0xFF, 0xFF, 0xFF}));
  // Opaque keeps its channels, transparent is the grey 96, half way between.
  const uint32_t overlay[3] = {0xFF102030, 0x00FFFFFF, 0x80FF0000};
  const std::vector<uint8_t> grey = ui_shot_ppm(overlay, 3, 1, 1);
  const size_t at = std::string("P6\n3 1\n255\n").size();
  EXPECT_EQ(std::vector<uint8_t>(grey.begin() + long(at), grey.end()),
            (std::vector<uint8_t>{0x10, 0x20, 0x30, 96, 96, 96, 176, 48, 48}));
}

TEST_F(FrontEnd, TheGameIsShot150FieldsIntoTheAttract) {
  kt_test::scoped_switch shots("KT_UI_SHOT_DIR", "/tmp/shots");
  boot_to_attract();
  const uint64_t entered = g_fe.phase_at;
  fields(149);
  EXPECT_TRUE(fake().screenshots.empty());
  field();
  ASSERT_EQ(fake().screenshots.size(), 1u);
  char expect[64];
  std::snprintf(expect, sizeof expect, "/tmp/shots/f%06llu_ATTRACT_game.ppm", (unsigned long long)(entered + 150));
  EXPECT_EQ(fake().screenshots[0], expect);
}

}  // namespace
