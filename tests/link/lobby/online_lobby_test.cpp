// The online lobby against the loopback test hub over real UDP, with a
// second client of the test's own: the host's lock rules, CREATEs asked
// again, a join that gets no answer, the list's START and cursor, the
// rejoin after a race with the hub session kept, the queue through a
// racing session, and the lobby texts of the hub's refusals.
#include <gtest/gtest.h>

#include <string>

#include "link/lobby/lobby.h"
#include "tests/support/test_hub/online_rig.h"

namespace kt_test {
namespace {

// Opens the lobby as a host or a guest through link_sess_menu_open, then steps it until the
// awaited state shows in M, S or hb(), since the answers cross a real socket and the number of
// steps is not fixed. hosting() and listing() bring the lobby to the two usual starting points.
// Faults and made-up listings are set on hubs[0] ahead of the step that meets them, while a
// hub_peer with the same key plays the other host or guest. The closing text table needs neither
// hub nor fixture.
class OnlineLobby : public OnlineTest {
 protected:
  void hosting(int players) {
    ASSERT_EQ(link_sess_menu_open(3, players, 0, 0, 0, &ops), 0);
    ASSERT_TRUE(step_until([&] { return hb().in_session != 0; }));
  }
  // Waits for the hub connection only, not for an entry: a test that needs a session to choose has
  // to wait for M.count itself.
  void listing() {
    ASSERT_EQ(link_sess_menu_open(4, 2, 0, 0, 0, &ops), 0);
    ASSERT_TRUE(step_until([] { return br_in_use() != 0; }));
  }
  bool message_is(const char* text) { return std::strcmp(M.message, text) == 0; }
};

TEST_F(OnlineLobby, ARefusedLockAloneSaysNobodyAndStartAloneLocks) {
  hosting(2);
  // hub_lobby_text(11) is just REFUSED BY THE HUB, so the text awaited below shows that a host
  // alone gets wording of its own. The refusal is used up by the first lock, and the second START
  // goes through.
  hubs[0].refuse_next(k_hub_lock, 11, "");
  press(k_lobby_ev_start);
  ASSERT_TRUE(step_until([&] { return message_is("NOBODY HAS JOINED YET"); }));
  EXPECT_FALSE(M.lock_sent);
  press(k_lobby_ev_start);
  ASSERT_TRUE(step_until([] { return S.up && S.released; }));
  EXPECT_EQ(S.units, 1);
  EXPECT_TRUE(logged("[link] ONLINE: locking with 1 player (alone) (START)\n"));
  EXPECT_EQ(M.phase, k_phase_in_session);
}

TEST_F(OnlineLobby, TheSeatsReachedLockWithoutStart) {
  hosting(2);
  link_ui_info info{};
  link_sess_ui_info(&info);
  EXPECT_EQ(info.kind, 3);
  EXPECT_EQ(info.count, 1);
  // The host fills a seat itself: 2 seats less 1 taken leaves 1 open.
  EXPECT_EQ(info.open, 1);
  EXPECT_STREQ(info.hub_label, "TEST");
  hub_peer peer(ports[0], key);
  ASSERT_TRUE(peer.welcome("PEER"));
  ASSERT_TRUE(peer.join(hb().session));
  ASSERT_TRUE(step_until([] { return S.up && S.released; }));
  EXPECT_EQ(S.units, 2);
  EXPECT_EQ(S.unit, 1);
  EXPECT_TRUE(logged("[link] ONLINE: locking with 2 players\n"));
  EXPECT_TRUE(logged("[link] lobby: PLAYERS 2 OF 2\n"));
}

// The hub's answers to the first CREATEs are lost: the host asks again, and
// the session it is told it hosts is the one the hub lists and a guest joins.
TEST_F(OnlineLobby, CreatesAskedAgainKeepOneSessionThatAGuestJoinsAndTheHostLocks) {
  // Opened by hand because hosting() would wait for the session. The loss has to begin after the
  // welcome, which would otherwise be lost too, and before the host learns of its session.
  ASSERT_EQ(link_sess_menu_open(3, 2, 0, 0, 0, &ops), 0);
  ASSERT_TRUE(step_until([&] { return hb().welcomed != 0; }));
  hubs[0].set_loss(1.0);
  // The hub counts a request even when its answer is dropped, so this proves that CREATE was
  // repeated.
  ASSERT_TRUE(step_until([&] { return hubs[0].requests(k_hub_create) >= 3; }));
  hubs[0].set_loss(0.0);
  ASSERT_TRUE(step_until([&] { return hb().in_session != 0; }));
  // Compares the hub's record for this client with what the host believes. A new session for each
  // repeated CREATE could leave the two apart.
  EXPECT_EQ(hubs[0].session_of(hb().client), hb().session);
  hub_peer peer(ports[0], key);
  ASSERT_TRUE(peer.welcome("PEER"));
  ASSERT_TRUE(peer.join(hubs[0].session_of(hb().client)));
  ASSERT_TRUE(step_until([] { return S.up && S.released; }));
  EXPECT_EQ(S.units, 2);
}

TEST_F(OnlineLobby, AJoinWithoutAnswerGoesBackToTheListAfterFiveSeconds) {
  hubs[0].set_listed({{77, "GHOST", 1, 4, 0, 1}});
  hubs[0].set_silent_to(k_hub_join);
  listing();
  ASSERT_TRUE(step_until([] { return M.count == 1; }));
  press(k_lobby_ev_start);
  EXPECT_EQ(M.phase, k_phase_online_joining);
  ASSERT_TRUE(step_until([] { return M.join_sent != 0; }));
  // Read only once join_sent is set, as the phase already says joining before the first JOIN has
  // gone out.
  const uint32_t first = M.first_join_ms;
  ASSERT_TRUE(step_until([] { return M.phase == k_phase_online_list; }));
  EXPECT_GE(link_sess_now_ms() - first, 5000u);
  EXPECT_TRUE(message_is("NO ANSWER FROM THAT SESSION"));
  // JOINs at 0, 1,000, 2,000, 3,000 and 4,000 ms make five before the limit; asking for four
  // leaves room for one late step.
  EXPECT_GE(hubs[0].requests(k_hub_join), 4) << "JOIN every 1,000 ms";
}

TEST_F(OnlineLobby, StartOnAnEmptyListDoesNothingAndOneEntryKeepsTheCursor) {
  listing();
  press(k_lobby_ev_start);
  EXPECT_EQ(M.phase, k_phase_online_list);
  hubs[0].set_listed({{5, "ONE", 1, 4, 0, 1}});
  ASSERT_TRUE(step_until([] { return M.count == 1; }));
  // With one entry, wrapping round and stopping at the end both give 0, so this holds for either
  // way of moving.
  for (int events : {k_lobby_ev_prev, k_lobby_ev_next, k_lobby_ev_prev | k_lobby_ev_next}) {
    press(events);
    EXPECT_EQ(M.cursor, 0) << events;
  }
  EXPECT_EQ(hubs[0].requests(k_hub_join), 0);
  EXPECT_EQ(M.phase, k_phase_online_list);
}

TEST_F(OnlineLobby, AfterARaceTheHubSessionIsKeptAndTwoOfThreeLockAfterFifteenSeconds) {
  hosting(2);
  hub_peer peer(ports[0], key);
  ASSERT_TRUE(peer.welcome("PEER"));
  ASSERT_TRUE(peer.join(hb().session));
  ASSERT_TRUE(step_until([] { return S.up && S.released; }));
  const uint32_t session = hb().session;
  // The race just run had 2 seats; the hub is made to report 3, so that one seat stays missing and
  // the lobby has to wait for it.
  hubs[0].set_previous(0, 3);
  ASSERT_EQ(link_sess_menu_open(3, 3, 0, 0, 0, &ops), 0);
  EXPECT_TRUE(S.hub_mode);
  EXPECT_EQ(M.next_race, 1);
  EXPECT_EQ(hb().session, session);
  EXPECT_TRUE(logged("kept at the hub (UNLOCK)"));
  EXPECT_TRUE(wait_until([&] { return hubs[0].requests(k_hub_unlock) >= 2; }));
  // Both are needed before the timing below: the unlock answered and the 3 earlier seats known.
  ASSERT_TRUE(step_until([&] { return !hb().unlock_pending && hb().previous_seats == 3; }));
  const uint32_t start = M.lobby_start_ms;
  ASSERT_NE(start, 0u);
  // The start is stamped odd, 1 ms ahead of an even millisecond it began in:
  // a step in that millisecond is no time after it.
  hub_lobby(0, start - 1);
  EXPECT_FALSE(M.lock_sent) << "in the lobby's first millisecond";
  // The time is passed in, so twenty calls at the same 14,000 ms show that the elapsed time
  // decides and not the number of steps.
  for (int i = 0; i < 20; ++i) hub_lobby(0, start + 14000);
  EXPECT_FALSE(M.lock_sent) << "two of three back, before 15,000 ms";
  hub_lobby(0, start + 15001);
  EXPECT_TRUE(M.lock_sent);
  EXPECT_TRUE(logged("[link] ONLINE: re-synced (2 of 3 seats back, the others are left out): locking the next race "
                     "with 2 players\n"));
}

TEST_F(OnlineLobby, AJoinOfARacingSessionQueuesUntilTheHostUnlocks) {
  hub_peer host(ports[0], key);
  ASSERT_TRUE(host.welcome("RACER"));
  ASSERT_TRUE(host.create(3, "RACER"));
  host.lock();
  // Nothing else drives this peer, so the condition pumps it on each poll before looking at
  // started.
  ASSERT_TRUE(wait_until([&] { return host.pump(), host.started; }));
  listing();
  // Waiting for in_game as well as the entry makes START meet a racing session, which queues the
  // guest instead of joining it at once.
  ASSERT_TRUE(step_until([] { return M.count == 1 && M.entries[0].in_game; }));
  press(k_lobby_ev_start);
  ASSERT_TRUE(step_until([] { return M.phase == k_phase_online_queued; }));
  link_ui_info info{};
  link_sess_ui_info(&info);
  EXPECT_EQ(info.kind, 4);
  EXPECT_EQ(info.state, 5);
  EXPECT_EQ(info.queue_pos, 1);
  EXPECT_EQ(info.queue_open, 0);
  EXPECT_STREQ(info.name, "RACER");
  host.unlock();
  ASSERT_TRUE(step_until([] { return M.phase == k_phase_online_joined; }));
  EXPECT_TRUE(logged("[link] ONLINE: queued for session"));
  // The racer holds one of the 3 seats and this guest takes the second, hence #2 and 2 of 3.
  EXPECT_TRUE(logged("[link] ONLINE: admitted from the queue as #2 (2 of 3)\n"));
}

TEST_F(OnlineLobby, AGuestHandedTheSessionReopensAsItsHostWithTheSettingsHeld) {
  hub_peer host(ports[0], key);
  ASSERT_TRUE(host.welcome("OLDHOST"));
  ASSERT_TRUE(host.create(3, "OLDHOST"));
  listing();
  ASSERT_TRUE(step_until([] { return M.count == 1; }));
  press(k_lobby_ev_start);
  ASSERT_TRUE(step_until([] { return M.phase == k_phase_online_joined; }));
  // The last three numbers come back below: 4 in the logged hand-over, 2 as the difficulty and 1
  // as the game mode.
  hubs[0].handover(hb().client, hb().session, 1, 4, 2, 1);
  ASSERT_TRUE(step_until([] { return M.handed_over != 0; }));
  EXPECT_TRUE(logged("[link] lobby: THE HOST LEFT: YOU ARE NOW THE HOST -- the game restarts as MASTER (hand-over 4)\n"));
  EXPECT_EQ(link_sess_menu_lobby_open(4, 2), 0) << "the hand-over makes this unit the host";
  ASSERT_EQ(link_sess_menu_open(3, 2, 0, 0, 0, &ops), 0);
  EXPECT_TRUE(S.hub_mode);
  EXPECT_EQ(M.phase, k_phase_online_host);
  EXPECT_TRUE(message_is("THE HOST LEFT: YOU ARE NOW THE HOST"));
  uint8_t difficulty = 0, game_mode = 0;
  EXPECT_EQ(link_sess_settings_pin(&difficulty, &game_mode), 1);
  EXPECT_EQ(difficulty, 2);
  EXPECT_EQ(game_mode, 1);
  // The same question with 4 gave 0 above: after the hand-over only the opening as host finds its
  // lobby open.
  EXPECT_EQ(link_sess_menu_lobby_open(3, 2), 1);
  EXPECT_TRUE(logged("we are the HOST (MASTER), unit 1"));
}

TEST(OnlineLobbyTexts, EachRefusalHasItsLobbyText) {
  const char* texts[] = {"NO ANSWER FROM THAT HUB",       "HUB REFUSED: UNSIGNED REQUEST",
                         "HUB REFUSED: CHECK THIS PC'S CLOCK", "HUB REFUSED: WRONG KEY",
                         "HUB REFUSED: PROTOCOL VERSION", "REFUSED: THAT SESSION IS FULL",
                         "THE HUB IS FULL",               "THAT SESSION HAS GONE",
                         "REFUSED: THAT SESSION IS IN GAME", "REFUSED: VERSION MISMATCH",
                         "REFUSED BY THE HUB",            "REFUSED BY THE HUB",
                         "REFUSED BY THE HUB",            "HUB REFUSED: TOO MANY PLAYERS",
                         "REFUSED BY THE HUB",            "UPDATE REQUIRED",
                         "REFUSED BY THE HUB"};
  // The reason is the index into texts, so the bound and the table must grow together: 17 texts
  // for 0 to 16. Reasons 10, 11, 12, 14 and 16 share the general text.
  for (int reason = 0; reason <= 16; ++reason) EXPECT_STREQ(hub_lobby_text(reason), texts[reason]) << reason;
}

}  // namespace
}  // namespace kt_test
