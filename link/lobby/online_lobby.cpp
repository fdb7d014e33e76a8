// The online lobby's step: the hub client's pump, the browser's rounds and
// a host's choice of hub, registration, the lobby's health, and the phases
// (hosting, listing, joining, waiting for the host's race, queued); and the
// diagnostic start of KT_LINK online-host and online-join, which runs the
// same step without menus until the ring is up.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "link/board/comm_board.h"
#include "link/hub/browser.h"
#include "link/hub/hub_client.h"
#include "link/link_session.h"
#include "link/lobby/lobby.h"
#include "link/lobby/lobby_shared.h"
#include "link/ring/lockstep.h"
#include "link/session_record.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

constexpr uint32_t k_hello_every_ms = 1000;
constexpr uint32_t k_hello_refused_ms = 5000;
constexpr uint32_t k_hub_silent_ms = 5000;
constexpr uint32_t k_no_answer_again_ms = 4000;
constexpr uint32_t k_switch_welcome_ms = 6000;
// Compared with >, so CREATE goes out again once 1,000 ms have passed since the last request.
constexpr uint32_t k_create_every_ms = 999;
constexpr uint32_t k_create_held_ms = 4000;
constexpr uint32_t k_unlock_every_ms = 500;
constexpr uint32_t k_lost_session_ms = 1500;
constexpr uint32_t k_lock_every_ms = 500;
constexpr uint32_t k_rejoin_lock_after_ms = 1000;
constexpr uint32_t k_rejoin_lock_most_ms = 15000;
constexpr uint32_t k_list_every_ms = 1000;
constexpr uint32_t k_join_every_ms = 1000;
constexpr uint32_t k_join_answer_ms = 5000;
constexpr uint32_t k_look_list_ms = 500;
constexpr uint32_t k_look_join_apart_ms = 500;
constexpr uint32_t k_look_room_ms = 10000;
constexpr uint32_t k_look_most_ms = 60000;
constexpr uint32_t k_stall_ms = 1500;
constexpr uint32_t k_lobby_silent_ms = 3000;
constexpr uint32_t k_silence_again_ms = 10000;
constexpr uint32_t k_silence_shown_ms = 8000;
constexpr uint32_t k_handover_shown_ms = 12000;
constexpr uint32_t k_hub_retry_ms = 10000;

// What the step keeps between steps beside the lobby record.
struct online_lobby {
  uint32_t last_step_ms;  // 0 none
  uint8_t create_held;
  uint32_t create_after_ms;
  int players_logged;
  uint8_t silence_logged;
  uint32_t silence_ms;
  uint8_t no_answer_shown;
  uint32_t no_answer_ms;
  uint32_t chosen_ms;
  int handover_shown;
  uint8_t test_start_seen;
  uint8_t test_start_done;
  uint32_t test_start_since;
  int queue_logged[3];
  uint8_t room_seen;
  uint32_t room_ms;
  uint32_t look_join_ms;
  uint32_t look_list_ms;
  uint8_t refusal_seen;  // the last refusal taken, for the diagnostic start
};

online_lobby OL;

bool ring_up() { return S.up && S.released; }

// Stricter than the player's own START in listing, which lets a session in game through so that
// the hub can queue us.
bool open_entry(const link_lobby_entry& e) { return e.version_ok && !e.in_game && e.members < e.size; }

// Compares 16 characters at most, since the wanted and the raced names are cut to that length
// while a listed host name has room for more.
bool same_name(const char* a, const char* b) { return std::strncmp(a, b, k_lobby_name_most) == 0; }

void clear_refusal(hub_client_state& hb) { hb.refusal = hb.refused_request = 0; }

// Changes the phase and the browser only. Callers deal with the session, the queue or the refusal
// themselves before coming here.
void to_list() {
  M.phase = k_phase_online_list;
  br_list();
}

void remember_raced(const char* name) {
  link_lobby_commands& c = link_lobby_cmds();
  // The name and the time let auto_pick return to this session by itself within 60,000 ms.
  std::snprintf(c.raced_name, sizeof c.raced_name, "%.16s", name);
  c.raced_ms = link_sess_now_ms();
  c.raced_set = 1;
}

// The START arrived: a guest remembers the session it races in.
void release(const hub_client_state& hb) {
  if (!S.host) remember_raced(M.chosen.host_name[0] ? M.chosen.host_name : hb.session_name);
  hub_release();
}

// ---- the hub, registration and health ------------------------------------------------

// KT_TEST_LOBBY_START_MS: a host in a session of two or more presses START
// once, that many ms after its first such step.
int test_start(const hub_client_state& hb, uint32_t now) {
  int32_t after = 0;
  if (OL.test_start_done || !S.host || !hb.in_session || hb.players < 2 ||
      !kt_switch_number(kt_sw::KT_TEST_LOBBY_START_MS, &after) || after < 0)
    return 0;
  // The clock starts at the first step that meets the conditions and is not restarted if a player
  // leaves. With 3,000 set and a first such step at 10,000, START comes at 13,000.
  if (!OL.test_start_seen) {
    OL.test_start_seen = 1;
    OL.test_start_since = now;
  }
  if (now - OL.test_start_since < uint32_t(after)) return 0;
  OL.test_start_done = 1;
  return k_lobby_ev_start;
}

void choose(const tql_addr& hub, int index, const char* label, uint32_t round_trip_us, uint32_t now) {
  hub_choose(hub, index, label, round_trip_us);
  // Until the hub has been heard, registration measures its silence from this moment.
  OL.chosen_ms = now;
  hub_hello();
}

// A host chooses by round trip; a guest without working browsing takes the
// configured hub; a guest listing from the browser chooses none here.
void choose_hub(const hub_client_state& hb, uint32_t now) {
  if (hb.chosen) return;
  const br_state& b = br();
  // With the browser active its first hub counts as the configured one, otherwise the client's
  // own.
  const tql_addr configured = b.active ? b.hubs[0].address : hb.hub;
  if (S.host) {
    if (!b.active) {
      choose(configured, -1, "", 0, now);
      return;
    }
    uint32_t round_trip = 0;
    const int index = br_host_choice(now, &round_trip);
    // -2 means no decision yet: nothing is chosen and the question is put again at the next step.
    // Other negative answers fall back to the configured hub.
    if (index == -2) return;
    if (index < 0) {
      choose(configured, -1, "", 0, now);
    } else {
      choose(b.hubs[index].address, index, b.hubs[index].region, round_trip, now);
    }
  } else if (!b.active || b.failed) {
    choose(configured, -1, "", 0, now);
  }
}

void registration(hub_client_state& hb, uint32_t now) {
  // Counted from the last request. HELLO goes out every second, but only every 5,000 ms after a
  // refusal, and the refusal's text is then shown again.
  const uint32_t since = now - hb.last_request_ms;
  if (hb.refusal) {
    if (since >= k_hello_refused_ms) {
      lobby_message(hub_lobby_text(hb.refusal));
      hub_hello();
    }
  } else if (since >= k_hello_every_ms) {
    hub_hello();
  }
  // A hub that has not been heard at all is timed from its choice. Chosen at 20,000 and silent, it
  // is reported just after 25,000 and then every 4,000 ms.
  const uint32_t heard = hb.last_heard_ms ? hb.last_heard_ms : OL.chosen_ms;
  if (hb.last_request_ms && now - heard > k_hub_silent_ms &&
      (!OL.no_answer_shown || now - OL.no_answer_ms >= k_no_answer_again_ms)) {
    OL.no_answer_shown = 1;
    OL.no_answer_ms = now;
    lobby_message("NO ANSWER FROM THE HUB");
  }
  // Only a guest that went over to a listed session's hub gives up on the welcome, 6,000 ms after
  // the join began. A host, or a guest on the configured hub, goes on sending HELLO.
  if (M.phase == k_phase_online_joining && hb.chosen_index >= 0 && br_in_use() &&
      now - M.join_ms >= k_switch_welcome_ms) {
    lobby_message(hb.refusal ? hub_lobby_text(hb.refusal) : hub_lobby_text(0));
    clear_refusal(hb);
    // Needed for the list to work again: while a hub is chosen but has not welcomed us, hub_lobby
    // goes no further than registration.
    hub_unchoose();
    to_list();
  }
}

void health(hub_client_state& hb, uint32_t previous, uint32_t now) {
  // A long gap between our own steps is our stall and not the hub's silence. With steps at 10,000
  // and 14,000 and the hub last heard at 9,900, the 4,100 ms would otherwise be reported as
  // silence below.
  if (previous && lobby_ms_since(now, previous) > k_stall_ms) {
    kt_log_write("[link] ONLINE: lobby: our loop was stalled for %u ms (a window drag / tab-out); the hub was last "
                 "heard %u ms before: the session is kept, no HELLO\n",
                 unsigned(lobby_ms_since(now, previous)), unsigned(now - hb.last_heard_ms));
    hb.last_heard_ms = now;
  }
  // Silence is only logged and shown; nothing is dropped. The first notice comes after more than
  // 3,000 ms and later ones are at least 10,000 ms apart.
  if (!hb.in_session || !hb.last_heard_ms || now - hb.last_heard_ms <= k_lobby_silent_ms) return;
  if (OL.silence_logged && now - OL.silence_ms < k_silence_again_ms) return;
  OL.silence_logged = 1;
  OL.silence_ms = now;
  const char* why = S.host ? (hb.unlock_pending ? "our UNLOCK is not answered" : "the session is open")
                           : "waiting for the host";
  kt_log_write("[link] ONLINE: lobby: no word from the hub for %u s (%s); still PINGing, the session is kept\n",
               unsigned((now - hb.last_heard_ms) / 1000), why);
  lobby_message_for("NO ANSWER FROM THE HUB", k_silence_shown_ms);
}

// ---- hosting (phase 7) --------------------------------------------------------------------

void lock_now(int players, bool start, uint32_t now) {
  // Keeps hosting from starting a second lock, while the time lets it repeat this one every 500 ms
  // until the race starts.
  M.lock_sent = 1;
  M.lock_ms = now;
  hub_lock();
  kt_log_write("[link] ONLINE: locking with %d player%s%s\n", players, players == 1 ? " (alone)" : "s",
               start ? " (START)" : "");
}

// After a race: the lock once the previous race's players are back, or
// 15,000 ms after the lobby opened with those who are.
void rejoin_lock(const hub_client_state& hb, int players, uint32_t now) {
  const uint32_t since = lobby_ms_since(now, M.lobby_start_ms);
  // No previous seats means there is no race to come back from. The first second is left for the
  // players to return and be counted.
  if (!hb.previous_seats || since <= k_rejoin_lock_after_ms) return;
  if (hb.previous_to_come > 0 && hb.seats > hb.previous_seats) return;
  // With 4 previous seats, 4 players lock as soon as the first second is over, while 3 wait until
  // more than 15,000 ms have passed.
  if (players < hb.previous_seats && since <= k_rejoin_lock_most_ms) return;
  kt_log_write("[link] ONLINE: re-synced (%d of %d seats back%s): locking the next race with %d player%s\n", players,
               int(hb.previous_seats), players < hb.previous_seats ? ", the others are left out" : "", players,
               players == 1 ? "" : "s");
  M.lock_sent = 1;
  M.lock_ms = now;
  hub_lock();
}

void hosting(hub_client_state& hb, int events, uint32_t now) {
  if (hb.ended_reason && !hb.started) hub_forget_session();
  if (!hb.in_session) {
    if (hb.refusal && hb.refused_request == k_hub_create) {
      lobby_message(hub_lobby_text(hb.refusal));
      // A refused CREATE pauses the next one for 4,000 ms: refused at 50,000, it is not tried
      // before 54,000. The signed difference in the test below keeps working when the clock wraps.
      OL.create_held = 1;
      OL.create_after_ms = now + k_create_held_ms;
      // Left standing, the refusal would bring each later step back into this branch and push the
      // pause ahead without end.
      clear_refusal(hb);
    } else if (now - hb.last_request_ms > k_create_every_ms &&
               (!OL.create_held || int32_t(now - OL.create_after_ms) >= 0)) {
      OL.create_held = 0;
      hub_create(M.players);
    }
    return;
  }
  // UNLOCK is repeated every 500 ms until it is answered, and no new lock is begun in the
  // meantime.
  if (hb.unlock_pending && !hb.ended_reason && now - hb.last_unlock_ms >= k_unlock_every_ms) hub_unlock();
  // The hub has to deny the session for more than 1,500 ms, so one stray answer does not throw it
  // away. An open UNLOCK or a recovery under way holds this off.
  if (hb.no_session_since_ms && !hb.unlock_pending && !hb.recovering &&
      lobby_ms_since(now, hb.no_session_since_ms) > k_lost_session_ms) {
    kt_log_write("[link] ONLINE: lobby: the hub has us in no session (its PONGs say so for %u ms): opening a new one\n",
                 unsigned(lobby_ms_since(now, hb.no_session_since_ms)));
    lobby_message("THE SESSION WAS LOST: OPENING AGAIN");
    hub_forget_session();
    // Otherwise the new session would count as locked already, and neither START nor a full house
    // could lock it.
    M.lock_sent = 0;
    return;
  }
  // Taken at the first step inside a session, with the low bit set because 0 means not started.
  // rejoin_lock measures its waits from here.
  if (!M.lobby_start_ms) M.lobby_start_ms = lobby_stamp(now);
  const int players = hb.players;
  if (players != OL.players_logged) {
    OL.players_logged = players;
    kt_log_write("[link] lobby: PLAYERS %d OF %d\n", players, M.players);
  }
  const bool start = events & k_lobby_ev_start;
  // A refused lock is given up, so that a later START or a full session can send a fresh one.
  if (hb.refusal && hb.refused_request == k_hub_lock) {
    M.lock_sent = 0;
    if (players <= 1) lobby_message("NOBODY HAS JOINED YET");
    clear_refusal(hb);
  } else if (!M.lock_sent && !hb.unlock_pending) {
    // With M.players at 4, four players lock by themselves and START locks with whoever is there.
    // One player is enough to send it, unlike on the LAN; if the hub then refuses, the branch
    // above says that nobody has joined.
    if ((start && players >= 1) || (!start && players >= M.players))
      lock_now(players, start, now);
    else if (M.next_race && !start)
      rejoin_lock(hb, players, now);
  }
  // START while the hub counts no players also withdraws a lock already sent, so it is not
  // repeated below.
  if (start && players == 0) M.lock_sent = 0;
  if (M.lock_sent && !hb.started && now - M.lock_ms >= k_lock_every_ms) {
    M.lock_ms = now;
    hub_lock();
  }
  if (hb.started) release(hb);
}

// ---- listing and joining (phases 8 and 9) ---------------------------------------------------

void join_entry(hub_client_state& hb, const link_lobby_entry& e, uint32_t now) {
  M.chosen = e;
  clear_refusal(hb);
  // What is left of an earlier session or queue goes before the phase changes. Otherwise joining
  // could match an old place with the same id and take it for the answer.
  hub_forget_session();
  hb.queued = hb.queue_dropped = hb.looking_again = 0;
  M.phase = k_phase_online_joining;
  M.join_ms = now;
  M.join_sent = 0;
  // A session on another hub, or on one that has not welcomed us, needs HELLO first. join_sent
  // stays 0, and joining sends JOIN once registration is through.
  if (br_in_use() && (!hb.chosen || !hb.welcomed || hb.chosen_index != e.hub_index)) {
    const br_state& b = br();
    const char* hub_name = e.hub_index >= 0 && e.hub_index < b.count ? b.hubs[e.hub_index].name : "";
    // The ping is in ms and the choice takes microseconds, so 45 becomes 45,000. An unknown ping
    // of -1 becomes 0.
    choose(e.address, e.hub_index, e.hub_label, uint32_t(e.ping_ms > 0 ? e.ping_ms : 0) * 1000, now);
    kt_log_write("[link] ONLINE JOIN: joining \"%s\" (session %08X) on the %s hub \"%s\" (round trip %d ms): HELLO "
                 "first\n",
                 e.host_name, e.session_id, e.hub_label, hub_name, e.ping_ms);
    return;
  }
  hub_join(e.session_id);
  M.join_sent = 1;
  M.first_join_ms = now;
  kt_log_write("[link] ONLINE JOIN: joining \"%s\" (session %08X) on the hub \"%s\"\n", e.host_name, e.session_id,
               hb.hub_name);
}

// The automatic choice, first match wins: the session last raced in, then
// with auto-join the wanted session or the first open one.
int auto_pick(uint32_t now) {
  link_lobby_commands& c = link_lobby_cmds();
  // Comes before the auto_join test, so a return to the last session works from the menus too.
  if (c.raced_set && now - c.raced_ms <= k_online_rejoin_ms) {
    for (int i = 0; i < M.count; ++i) {
      if (same_name(M.entries[i].host_name, c.raced_name) && open_entry(M.entries[i])) {
        // Forgotten once picked, so a failed rejoin does not start over from the list at each
        // step.
        c.raced_set = 0;
        return i;
      }
    }
  }
  if (!M.auto_join) return -1;
  for (int i = 0; i < M.count; ++i) {
    if (!open_entry(M.entries[i])) continue;
    // An empty wanted name accepts the first open session in list order.
    if (!M.wanted[0] || same_name(M.entries[i].host_name, M.wanted)) return i;
  }
  return -1;
}

void listing(hub_client_state& hb, int events, uint32_t now) {
  // Without the browser the hub itself is asked for its list every second. With it, hub_lobby runs
  // the browser's rounds instead.
  if (!br_in_use() && hb.welcomed && now - M.discovery_ms >= k_list_every_ms) {
    M.discovery_ms = now;
    hub_list();
  }
  if (M.count > 0) {
    // Up and down together cancel out. The count is tested first because the modulo would divide
    // by zero on an empty list.
    if ((events & k_lobby_ev_prev) && !(events & k_lobby_ev_next)) M.cursor = (M.cursor + M.count - 1) % M.count;
    if ((events & k_lobby_ev_next) && !(events & k_lobby_ev_prev)) M.cursor = (M.cursor + 1) % M.count;
  }
  // An automatic choice goes ahead of START, which is looked at only when there is none.
  int pick = auto_pick(now);
  if (pick < 0 && (events & k_lobby_ev_start) && M.count > 0) {
    const link_lobby_entry& e = M.entries[M.cursor];
    // Fullness is refused only when the session is not in game. A session in game goes on to JOIN,
    // full or not, and the hub may answer with a place in its queue.
    if (!e.version_ok)
      lobby_message("REFUSED: VERSION MISMATCH");
    else if (e.members >= e.size && !e.in_game)
      lobby_message("REFUSED: THAT SESSION IS FULL");
    else
      pick = M.cursor;
  }
  if (pick >= 0) join_entry(hb, M.entries[pick], now);
}

void joining(hub_client_state& hb, uint32_t now) {
  const uint32_t id = M.chosen.session_id;
  // The id is compared so that news of another session does not end this join.
  if (hb.in_session && hb.session == id) {
    M.phase = k_phase_online_joined;
    return;
  }
  if (hb.queued && hb.queued_session == id) {
    M.phase = k_phase_online_queued;
    return;
  }
  // Only the refusal of a JOIN counts here. Its text is fetched before the refusal is cleared.
  if (hb.refusal && hb.refused_request == k_hub_join) {
    lobby_message(hub_lobby_text(hb.refusal));
    clear_refusal(hb);
    to_list();
    return;
  }
  // The first step after a hub change gets here once the hub has welcomed us. The 5,000 ms for an
  // answer start now, so the time HELLO took is not counted.
  if (!M.join_sent) {
    hub_join(id);
    M.join_sent = 1;
    M.first_join_ms = now;
    return;
  }
  if (now - M.first_join_ms >= k_join_answer_ms) {
    lobby_message("NO ANSWER FROM THAT SESSION");
    to_list();
    return;
  }
  // Repeated a second after the last request of whatever kind, until an answer or the time limit
  // above ends the wait.
  if (now - hb.last_request_ms >= k_join_every_ms) hub_join(id);
}

// ---- waiting and queued (phases 10 and 11) --------------------------------------------------

void waiting(hub_client_state& hb, int events) {
  // The hand-over can stay pending over several steps, and the remembered counter lets each one be
  // announced once. It starts at -1, so a counter of 0 is announced as well.
  if (hb.handover_pending && hb.handover_counter != OL.handover_shown) {
    OL.handover_shown = hb.handover_counter;
    // Unit 1 is the host's place. This side then marks the hand-over and cancels the board's
    // lobby, while the other guests only get the message.
    if (hb.new_unit == 1) {
      kt_log_write("[link] lobby: THE HOST LEFT: YOU ARE NOW THE HOST -- the game restarts as MASTER (hand-over %d)\n",
                   hb.handover_counter);
      M.handed_over = 1;
      comm_board_lobby_cancel();
    } else {
      char text[64];
      std::snprintf(text, sizeof text, "THE HOST LEFT: %.16s IS NOW THE HOST", hb.new_host);
      lobby_message_for(text, k_handover_shown_ms);
    }
  }
  if (events & k_lobby_ev_leave) {
    // LEAVE goes out while the session is still known, and only then is it forgotten.
    hub_leave();
    hub_forget_session();
    lobby_message("LEFT THE SESSION");
    to_list();
    return;
  }
  // A session that ended with a reason is not remembered, unlike the vanished one below, so
  // auto_pick does not go back to it on that account.
  if (hb.ended_reason) {
    hub_forget_session();
    lobby_message("THE HOST WENT AWAY");
    to_list();
    return;
  }
  if (hb.no_session_since_ms || !hb.in_session) {
    // The session is gone without a word of its end, so its name is kept for auto_pick to join
    // again if it reappears. The name is read before the session is forgotten.
    remember_raced(M.chosen.host_name[0] ? M.chosen.host_name : hb.session_name);
    hub_forget_session();
    lobby_message("THE SESSION IS GONE: LOOKING AGAIN");
    to_list();
    return;
  }
  if (hb.started) release(hb);
}

// The queue vanished (the hub restarted): the session is looked for again
// by name, and joined again once it races or has had room for 10,000 ms.
void looking(hub_client_state& hb, uint32_t now) {
  if (now - hb.looking_since_ms >= k_look_most_ms) {
    hb.looking_again = 0;
    lobby_message("THE SESSION HAS GONE");
    to_list();
    return;
  }
  if (hb.welcomed && now - OL.look_list_ms >= k_look_list_ms) {
    OL.look_list_ms = now;
    hub_list();
  }
  for (int i = 0; i < M.count; ++i) {
    const link_lobby_entry& e = M.entries[i];
    // The first row with the queue's name and our version decides; rows after it are not looked
    // at.
    if (!same_name(e.host_name, hb.queue_name) || !e.version_ok) continue;
    bool join = false;
    // A session in game is asked at once. One with room has to be seen for 10,000 ms: room first
    // seen at 30,000 allows JOIN from 40,000.
    if (e.in_game) {
      join = true;
    } else if (e.members < e.size) {
      if (!OL.room_seen) {
        OL.room_seen = 1;
        OL.room_ms = now;
      }
      join = now - OL.room_ms >= k_look_room_ms;
    }
    if (join && hb.welcomed && now - OL.look_join_ms >= k_look_join_apart_ms) {
      OL.look_join_ms = now;
      // The session may have come back under a new id. Without the update queued would compare
      // against the old one and not notice that we are in.
      M.chosen.session_id = e.session_id;
      hub_join(e.session_id);
    }
    return;
  }
}

void queued(hub_client_state& hb, int events, uint32_t now) {
  if (events & k_lobby_ev_leave) {
    hub_leave();
    hb.queued = hb.looking_again = 0;
    lobby_message("LEFT THE QUEUE");
    to_list();
    return;
  }
  // Tested before the queue's own state, so a seat given to us wins over a queue mark that is
  // still set.
  if (hb.in_session && hb.session == M.chosen.session_id) {
    hb.starts_ignored = 0;
    M.phase = k_phase_online_joined;
    return;
  }
  if (hb.queued) {
    // A place in the queue ends the search by name, whichever of the two answers came first.
    hb.looking_again = 0;
    if (hb.queue_dropped) {
      hb.queued = 0;
      lobby_message("DROPPED FROM THE QUEUE");
      to_list();
      return;
    }
    const int facts[3] = {hb.queue_position, hb.queue_players, hb.queue_seats};
    // Logged only when the position, the players or the seats change, not at every step.
    if (!std::equal(facts, facts + 3, OL.queue_logged)) {
      std::copy(facts, facts + 3, OL.queue_logged);
      kt_log_write("[link] lobby: WAITING FOR THE RACE TO END: queue position %d, PLAYERS %d OF %d\n", facts[0],
                   facts[1], facts[2]);
    }
    return;
  }
  if (hb.looking_again) {
    looking(hb, now);
    return;
  }
  // Neither queued nor looking again, so there is nothing left to wait for.
  lobby_message("THE SESSION ENDED");
  to_list();
}

}  // namespace

// ---- the step -------------------------------------------------------------------------------

const char* hub_lobby_text(int reason) {
  switch (reason) {
    // Reason 0 is not a refusal: registration uses it when a chosen hub stayed silent. Codes
    // without a text of their own get the general one.
    case 0: return "NO ANSWER FROM THAT HUB";
    case 1: return "HUB REFUSED: UNSIGNED REQUEST";
    case 2: return "HUB REFUSED: CHECK THIS PC'S CLOCK";
    case 3: return "HUB REFUSED: WRONG KEY";
    case 4: return "HUB REFUSED: PROTOCOL VERSION";
    case 5: return "REFUSED: THAT SESSION IS FULL";
    case 6: return "THE HUB IS FULL";
    case 7: return "THAT SESSION HAS GONE";
    case 8: return "REFUSED: THAT SESSION IS IN GAME";
    case 9: return "REFUSED: VERSION MISMATCH";
    case 13: return "HUB REFUSED: TOO MANY PLAYERS";
    case 15: return "UPDATE REQUIRED";
    default: return "REFUSED BY THE HUB";
  }
}

void online_lobby_clear() {
  OL = online_lobby{};
  // These start at -1 because 0 is a value they can really take, and the first report would then
  // be missed.
  OL.players_logged = -1;
  OL.handover_shown = -1;
  for (int& fact : OL.queue_logged) fact = -1;
}

void hub_lobby(int events, uint32_t now) {
  // The pump goes first, so the phases below work on fresh answers, and it keeps running once the
  // ring is up and the rest of the step is skipped.
  hub_pump();
  if (ring_up()) return;
  hub_client_state& hb = hub_client_lobby();
  // Kept apart because the phases clear the client's refusal within the same step.
  // link_sess_start_online reads this copy after the step has returned.
  if (hb.refusal) OL.refusal_seen = hb.refusal;
  // Read before it is overwritten, since health needs the gap between two steps. It is also
  // updated on steps that return early, so waiting for a welcome does not look like a stall.
  const uint32_t previous = OL.last_step_ms;
  OL.last_step_ms = lobby_stamp(now);
  events |= test_start(hb, now);
  const br_state& b = br();
  if (b.active && !b.failed)
    br_rounds(S.host && !hb.chosen, !S.host && M.phase == k_phase_online_list, now);
  choose_hub(hb, now);
  if (hb.chosen && !hb.welcomed) {
    registration(hb, now);
    return;
  }
  // Without a chosen hub only a guest that lists through the browser goes on; a host waits for its
  // choice.
  if (!hb.chosen && !(br_in_use() && !S.host)) return;
  health(hb, previous, now);
  switch (M.phase) {
    case k_phase_online_host: hosting(hb, events, now); break;
    case k_phase_online_list: listing(hb, events, now); break;
    case k_phase_online_joining: joining(hb, now); break;
    case k_phase_online_joined: waiting(hb, events); break;
    case k_phase_online_queued: queued(hb, events, now); break;
    default: break;
  }
}

// ---- the diagnostic start -------------------------------------------------------------------

namespace {

bool g_exit_registered;
void exit_shutdown() { link_sess_shutdown(); }

bool off(kt_sw key) {
  const char* v = kt_switch_value(key);
  return v && std::strcmp(v, "off") == 0;
}

uint8_t online_host_flags() {
  uint8_t f = k_link_flag_modern;
  if (const char* backend = kt_switch_value(kt_sw::KT_LINK_BACKEND))
    if (!std::strcmp(backend, "lockstep") || !std::strcmp(backend, "LOCKSTEP") || !std::strcmp(backend, "0")) f = 0;
  if (off(kt_sw::KT_LINK_CONTACT)) f |= k_link_flag_contact_off;
  if (off(kt_sw::KT_LINK_CATCHUP)) f |= k_link_flag_catchup_off;
  if (off(kt_sw::KT_LINK_RIVALS)) f |= k_link_flag_rivals_off;
  const char* leaver = kt_switch_value(kt_sw::KT_LINK_LEAVER);
  if (leaver && std::strcmp(leaver, "park") == 0) f |= k_link_flag_leaver_park;
  return f;
}

// Refusals the diagnostic start gives up on: the hub will not take us.
bool fatal_refusal(int reason, bool host) {
  // Reason 9 ends the start only for a joiner. Others, such as 5 for a full session or 6 for a
  // full hub, leave it trying until its time runs out.
  return (reason >= 1 && reason <= 4) || reason == 13 || (reason == 9 && !host);
}

void sleep_1ms() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

}  // namespace

int link_sess_start_online(int host, const char* args, comm_ring_ops* ops, int* unit, int* units) {
  link_sess_shutdown();
  link_sess_clear();
  int32_t rows[k_lobby_overlay_rows];
  // The overlay rows are the one part of the record that outlives the reset, so they are set aside
  // and put back.
  std::memcpy(rows, M.overlay_rows, sizeof rows);
  M = link_lobby_state{};
  std::memcpy(M.overlay_rows, rows, sizeof rows);
  online_lobby_clear();
  link_session& s = S;
  lobby_use_platform(s);
  s.delay = 1;
  M.online = 1;
  M.auto_join = 1;
  M.players = 2;
  s.seats = 2;
  s.host = host ? 1 : 0;
  if (host) {
    // ":4" gives 4 players, ":12" is held to 8, and text without a number reads as 0 and becomes
    // 2. Without an argument the 2 set above stands.
    if (args && args[0] == ':') M.players = std::clamp(std::atoi(args + 1), 2, 8);
    s.seats = M.players;
    s.flags = online_host_flags();
    M.phase = k_phase_online_host;
  } else {
    if (args && args[0] == ':') std::snprintf(M.wanted, sizeof M.wanted, "%.16s", args + 1);
    M.phase = k_phase_online_list;
  }
  M.hub_open_ms = link_sess_now_ms();
  // Failure here ends the start at once. In the loop below a failed reopening is ignored and tried
  // again every 10,000 ms.
  if (hub_open() != 0) {
    kt_log_write("[link] no session: %s\n", hub_error_text());
    return -1;
  }
  kt_log_write("[link] ONLINE %s (KT_LINK)%s\n", host ? "HOST" : "JOIN",
               host ? "" : M.wanted[0] ? ": the named session" : ": the first open session");
  int32_t wait = 0;
  const uint32_t wait_ms =
      kt_switch_number(kt_sw::KT_LINK_HUB_WAIT_MS, &wait) && wait > 0 ? uint32_t(wait) : k_online_hub_wait_ms;
  const uint32_t began = link_sess_now_ms();
  for (;;) {
    const uint32_t now = link_sess_now_ms();
    if (s.hub_mode) {
      // No buttons are passed in, so a guest depends on auto_join and a host on a full session or
      // the test switch's START.
      hub_lobby(0, now);
    } else if (now - M.hub_open_ms >= k_hub_retry_ms) {
      M.hub_open_ms = now;
      (void)hub_open();
    }
    // Tested before the refusal and the time limit, so a session that came up in this very step is
    // not thrown away.
    if (ring_up()) break;
    if (fatal_refusal(OL.refusal_seen, host)) {
      kt_log_write("[link] the hub refused us (%s): no session\n", hub_refusal_text(OL.refusal_seen));
      link_sess_shutdown();
      return -1;
    }
    if (now - began > wait_ms) {
      kt_log_write("[link] no session after %u ms (KT_LINK_HUB_WAIT_MS)\n", unsigned(wait_ms));
      link_sess_shutdown();
      return -1;
    }
    sleep_1ms();
  }
  // Registered once per process, as a second start would otherwise add a second call at exit.
  if (!g_exit_registered) {
    g_exit_registered = true;
    std::atexit(exit_shutdown);
  }
  comm_ring_lockstep(ops);
  // Set after comm_ring_lockstep has filled the operations, so the name given here is the one that
  // stays.
  ops->name = "lockstep (ONLINE, through the hub)";
  *unit = s.unit;
  *units = s.units;
  return 0;
}
