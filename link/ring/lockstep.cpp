// The lockstep ring: the frame in the making, the wait for every unit's
// frame of field f - D, the virtual token relay, the blocks in ring order,
// and the fault switches of the field's end.
#include "link/ring/lockstep.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "link/board/comm_board.h"
#include "link/leavers.h"
#include "link/modern/probe_test.h"
#include "link/session_record.h"
#include "link/session_routes.h"
#include "link/transport/session.h"
#include "runtime/core/hash.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

void (*g_yield)() = nullptr;

// The token a hardware ring's unit hands on: its bytes 0-2 the ring's
// marker, byte 3 the kind, bytes 4 and 6 count the units it passed.
constexpr uint8_t k_token_marker = 0x68;
constexpr uint8_t k_token_kind_probe = 0x00;
constexpr uint8_t k_token_kind_answer = 0x09;
constexpr uint8_t k_token_kind_close = 0xEC;

bool newer(uint32_t a, uint32_t than) { return int32_t(a - than) > 0; }

void service(const link_session&) { ls_service(); }

int hub_ended() {
  const link_sess_neighbours& n = link_sess_neighbours_in_use();
  return S.hub_mode && n.hub_ended && n.hub_ended();
}

// What the receives answer with data: "ended" from the end field on.
int ready_or_ended(const link_session& s) {
  return s.end_field >= 0 && int64_t(s.field) >= s.end_field ? k_ring_ended : k_ring_ready;
}

// The frame of unit u for field g, with the flag it needs.
const link_frame* frame_with(int unit, uint32_t g, uint8_t flag) {
  const link_frame* f = frame_at(unit, g);
  return f && f->valid && f->field == g && (f->flags & flag) ? f : nullptr;
}

// ---- the cut -------------------------------------------------------------------------

// The three ways a wait ends the ring; each text's leading %s is given empty.
constexpr const char* k_cut_hub = "%sthe hub ended the session at field %ld: the ring is cut";
constexpr const char* k_cut_lost = "%speer gone (tqlink LOST) at field %ld: the ring is cut";
constexpr const char* k_cut_timeout = "%sno frame from a peer for KT_LINK_TIMEOUT_MS at field %ld: the ring is cut";

void cut(link_session& s, const char* text) {
  s.cut = 1;
  char line[160];
  std::snprintf(line, sizeof line, text, "", long(s.field));
  kt_log_write("[link] %s\n", line);
}

// ---- the wait ------------------------------------------------------------------------

bool all_present(const link_session& s, uint32_t g) {
  for (int u = 1; u <= s.units; ++u) {
    if (u == s.unit) continue;
    const link_frame* f = frame_at(u, g);
    if (!f || !f->valid || f->field != g) return false;
  }
  return true;
}

bool missing(int unit, uint32_t g) {
  const link_frame* f = frame_at(unit, g);
  return !f || !f->valid || f->field != g;
}

// LEAVER PARK: the host parks every joiner silent for longer than the park
// delay. 1 when it parked one (the frames are looked at again).
bool park_silent(link_session& s, uint32_t g, uint32_t t0) {
  if (!s.host || s.units <= 1) return false;
  uint32_t now = link_sess_now_ms();
  uint32_t delay = s.hub_mode ? k_ls_park_after_hub_ms : k_ls_park_after_lan_ms;
  bool parked = false;
  for (int u = 2; u <= s.units; ++u) {
    const link_unit& state = s.units_state[u];
    if (state.parked || !missing(u, g)) continue;
    uint32_t heard = newer(state.last_heard_ms, t0) ? state.last_heard_ms : t0;
    if (int32_t(now - heard) > int32_t(delay)) {
      park_unit2(u, 1);
      parked = parked || s.units_state[u].parked;
    }
  }
  return parked;
}

// The longest silence of another unit not parked whose frame is missing:
// since its last keep-alive when that came after t0, else since t0.
uint32_t longest_silence(const link_session& s, uint32_t g, uint32_t t0) {
  uint32_t now = link_sess_now_ms();
  uint32_t longest = 0;
  for (int u = 1; u <= s.units; ++u) {
    if (u == s.unit || s.units_state[u].parked || !missing(u, g)) continue;
    uint32_t keepalive = s.units_state[u].last_keepalive_ms;
    uint32_t from = keepalive && newer(keepalive, t0) ? keepalive : t0;
    int32_t silence = int32_t(now - from);
    if (silence > 0 && uint32_t(silence) > longest) longest = uint32_t(silence);
  }
  return longest;
}

bool hub_recovering(const link_session& s) {
  const link_sess_neighbours& n = link_sess_neighbours_in_use();
  return s.hub_mode && n.hub_recovering && n.hub_recovering();
}

// The host tells the others again of every parked unit.
void resend_park_notices(const link_session& s) {
  if (!s.host || s.units <= 1) return;
  uint8_t message[k_link_msg_most];
  for (int u = 1; u <= s.units; ++u) {
    if (!s.units_state[u].parked) continue;
    int length = 0;
    if (pack_gone(message, &length, u) == 0) send_star(message, length, s.unit_member[u]);
  }
}

void resend(link_session& s) {
  uint32_t f = s.field;
  for (uint32_t back = 1; back <= uint32_t(s.delay) + 2 && back <= f; ++back) {
    const link_frame* own = link_sess_frame(s.unit, f - back);
    if (own) send_frame(*own);
  }
  if (s.delay > 2) resend_for_peers(f);
  resend_park_notices(s);
}

// A sleep of 0: the rest of the time slice goes to any thread that is
// ready, and the wait goes on at once when none is, so a frame that arrives
// is taken within a round; the waiting thread keeps its core busy.
void yield_once() {
  if (g_yield) {
    g_yield();
  } else {
    std::this_thread::yield();
  }
}

bool board_running(uint32_t mode) { return mode == k_comm_mode_slave_running || mode == k_comm_mode_master_running; }

// Whether a unit's board runs by field g: its frame of g shows it, or, with
// that frame not (yet) here, a newer frame of the unit does. A unit that has
// switched to the MODERN receive resends only its latest frames, so a frame
// of g lost on the way may never come: its newer frames stand for it.
bool running_by(int unit, uint32_t g) {
  const link_frame* f = frame_at(unit, g);
  if (f && f->valid && f->field == g) return board_running(f->mode);
  const link_unit* u = link_sess_unit_state(unit);
  if (!u || !u->latest_valid || !newer(u->latest_field, g)) return false;
  const link_frame* latest = frame_at(unit, u->latest_field);
  return latest && latest->valid && latest->field == u->latest_field && board_running(latest->mode);
}

// Every board runs, this unit's and every other unit's by field g: the
// MODERN receive can take over from the wait.
bool modern_ready(const link_session& s, uint32_t g) {
  if (!s.modern_wanted || s.cut || s.modern_on) return false;
  const comm_board_state* board = comm_board_runtime();
  if (!board || !board_running(board->mode)) return false;
  for (int u = 1; u <= s.units; ++u)
    if (u != s.unit && !running_by(u, g)) return false;
  return true;
}

void maybe_switch_modern(link_session& s, uint32_t g) {
  if (!modern_ready(s, g)) return;
  s.modern_on = 1;
  const link_sess_neighbours& n = link_sess_neighbours_in_use();
  if (n.modern_switch_on) n.modern_switch_on(s.field);
  double seconds = double(link_sess_now_us() - s.release_us) / 1e6;
  kt_log_write(
      "[link] MODERN from field %u (every board running): the ring no longer waits; formation (lockstep, D %d) "
      "took %.2f s from the release\n",
      s.field, s.delay, seconds);
}

// One round's checks of the ends: true when the ring was cut.
bool wait_ends(link_session& s, uint32_t g, uint32_t t0, bool* parked) {
  *parked = false;
  if (s.flags & k_link_flag_leaver_park) {
    if (hub_ended()) {
      cut(s, k_cut_hub);
      return true;
    }
    *parked = park_silent(s, g, t0);
    if (*parked) return false;
  } else if (s.transport && !s.hub_mode && tqlink_get_state(s.transport) == k_tqlink_lost) {
    cut(s, k_cut_lost);
    return true;
  } else if (hub_ended()) {
    cut(s, k_cut_hub);
    return true;
  }
  if (!hub_recovering(s) && longest_silence(s, g, t0) > s.peer_timeout_ms) {
    cut(s, k_cut_timeout);
    return true;
  }
  return false;
}

void wait_for(link_session& s, uint32_t g) {
  uint32_t t0 = link_sess_now_ms();
  uint32_t resent = t0;
  service(s);
  bool waited = false;
  for (;;) {
    if (all_present(s, g)) break;
    // Units switch to the MODERN receive at fields of their own; one that
    // has switched never waits, so this one stops waiting as soon as it
    // may switch too.
    if (modern_ready(s, g)) break;
    bool parked = false;
    if (wait_ends(s, g, t0, &parked)) break;
    if (parked) continue;
    uint32_t now = link_sess_now_ms();
    if (now - resent >= k_ls_resend_ms) {
      resent = now;
      resend(s);
    }
    yield_once();
    waited = true;
    service(s);
  }
  if (waited) {
    s.waits++;
    s.waited_ms += link_sess_now_ms() - t0;
  }
  maybe_switch_modern(s, g);
}

// ---- the fault switches ----------------------------------------------------------------

// Ends the process at once: the fault stands for a machine that died or a
// player who quit, with no shut-down of its own.
[[noreturn]] void leave(int status) {
  std::fflush(stderr);
  std::_Exit(status);
}

void fault_switches(const link_session& s) {
  int32_t at = 0;
  if (kt_switch_number(kt_sw::KT_LINK_FAULT_DIE, &at) && int64_t(s.field) == at) {
    kt_log_write("[link] KT_LINK_FAULT_DIE: dying at field %u\n", s.field);
    leave(3);
  }
  int own = link_sess_kept().own_state;
  int ring = link_sess_kept().ring_number;
  if (const char* quit = kt_switch_value(kt_sw::KT_LINK_FAULT_QUIT)) {
    int want_ring = 0, state = -1;
    long field = 0;
    int got = std::sscanf(quit, "%d:%ld:%d", &want_ring, &field, &state);
    if (got >= 2 && want_ring == ring && int64_t(s.field) >= field && (got < 3 || own == state)) {
      kt_log_write("[link] KT_LINK_FAULT_QUIT: quitting at field %u of ring %d (game state %d)\n", s.field, ring, own);
      leave(0);
    }
  }
  if (kt_switch_number(kt_sw::KT_LINK_FAULT_QUIT_HOST, &at) && s.deciding && int64_t(s.field) >= at) {
    kt_log_write("[link] KT_LINK_FAULT_QUIT_HOST: quitting at field %u of ring %d (game state %d), the host that took "
                 "over\n",
                 s.field, ring, own);
    leave(0);
  }
  if (const char* stall = kt_switch_value(kt_sw::KT_LINK_FAULT_STALL)) {
    long field = 0, ms = 0;
    if (std::sscanf(stall, "%ld:%ld", &field, &ms) == 2 && int64_t(s.field) == field && ms > 0) {
      kt_log_write("[link] KT_LINK_FAULT_STALL: hanging %ld ms at field %u\n", ms, s.field);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  }
}

void trace_block(const link_session& s, char kind, int unit, const uint8_t* block) {
  if (!S.trace) return;
  std::fprintf(S.trace, "%c %u %d %08x\n", kind, s.field, unit, kt_fnv1a32(block, k_ring_block_bytes));
}

}  // namespace

// ---- the record ---------------------------------------------------------------------------

void comm_ring_lockstep(comm_ring_ops* ops) {
  *ops = comm_ring_ops{
      .name = "lockstep",
      .ctx = &S,
      .reset = ls_reset,
      .token_send = ls_token_send,
      .token_recv = ls_token_recv,
      .block_send = ls_block_send,
      .block_recv = ls_block_recv,
      .begin = ls_begin,
      .end = ls_end,
  };
}

void ls_set_yield(void (*yield)()) { g_yield = yield; }

void ls_service() {
  const link_session& s = S;
  const link_sess_neighbours& n = link_sess_neighbours_in_use();
  if (s.hub_mode) {
    if (n.hub_pump) n.hub_pump();
  } else if (s.transport) {
    tqlink_update(s.transport);
  }
}

// ---- the frames --------------------------------------------------------------------------

int ls_ring_unit(int unit, int n, int index) { return ((n + (unit - index - 2) % n) % n) + 1; }

const link_frame* frame_at(int unit, uint32_t field) {
  const link_unit* u = link_sess_unit_state(unit);
  if (!u) return nullptr;
  if (!u->parked) return link_sess_frame(unit, field);
  // A parked unit's own frames stand up to its park field; past it, and
  // for any field it never sent (a frame lost before the newer one that
  // became the ghost), the ghost does, so no wait is left waiting on a unit
  // that will send nothing more.
  const link_frame* held = newer(field, u->park_field) ? nullptr : link_sess_frame(unit, field);
  return held ? held : ghost_frame(unit, field);
}

int unit_state(int unit) {
  if (unit == S.unit) return link_sess_kept().own_state;
  const link_unit* u = link_sess_unit_state(unit);
  if (!u || !u->latest_valid) return -1;
  const link_frame* f = link_sess_frame(unit, u->latest_field);
  return f && (f->flags & k_frame_block) ? f->block[k_block_at_state] : -1;
}

void send_frame(const link_frame& frame) {
  link_session& s = S;
  uint8_t message[k_link_frame_most];
  int length = link_msg_frame_pack(message, uint8_t(s.unit), frame, s.modern_wanted != 0);
  if (length < 0) return;
  s.frames_sent++;
  s.bytes_sent += uint64_t(length);
  if (s.modern_on) {
    s.live_frames_sent++;
    s.live_bytes_sent += uint64_t(length);
  }
  send_star(message, length, -1);
}

void resend_for_peers(uint32_t f) {
  const link_session& s = S;
  const uint32_t d = uint32_t(s.delay);
  for (int u = 1; u <= s.units; ++u) {
    const link_unit& peer = s.units_state[u];
    if (u == s.unit || peer.parked || !peer.latest_valid) continue;
    for (uint32_t step = 1; step <= 3; ++step) {
      uint32_t candidate = peer.latest_field - d + step;
      if (!newer(f, candidate) || f - candidate <= d + 2) break;
      const link_frame* own = link_sess_frame(s.unit, candidate);
      if (own) send_frame(*own);
    }
  }
}

// ---- the operations -------------------------------------------------------------------------

void ls_reset(void*) {}

void ls_token_send(void*, const uint8_t token[k_ring_token_bytes]) {
  S.making.flags |= k_frame_token_sent;
  std::memcpy(S.making.token, token, k_ring_token_bytes);
}

void ls_block_send(void*, const uint8_t block[k_ring_block_bytes]) {
  S.making.flags |= k_frame_block;
  std::memcpy(S.making.block, block, k_ring_block_bytes);
}

int ls_token_recv(void*, uint8_t token[k_ring_token_bytes]) {
  link_session& s = S;
  s.making.flags |= k_frame_token_received;
  if (s.lobby_mode && !s.up) {
    std::memset(token, 0, k_ring_token_bytes);
    return k_ring_ready;
  }
  const link_sess_neighbours& n = link_sess_neighbours_in_use();
  if (s.modern_on && n.modern_token_recv) return n.modern_token_recv(token);
  if (s.cut || s.field < uint32_t(s.delay)) return k_ring_wait;
  uint32_t g = s.field - uint32_t(s.delay);
  const link_frame* first = frame_with(1, g, k_frame_token_sent);
  if (!first) return k_ring_wait;
  uint8_t t[k_ring_token_bytes];
  std::memcpy(t, first->token, sizeof t);
  int last = s.unit == 1 ? s.units : s.unit - 1;
  for (int i = 2; i <= last; ++i) {
    if (!frame_with(i, g, k_frame_token_received)) return k_ring_wait;
    // Unit i's board took the token in and handed it on.
    if (t[2] == k_token_marker &&
        (t[3] == k_token_kind_probe || t[3] == k_token_kind_answer || t[3] == k_token_kind_close)) {
      t[4]++;
      t[6]++;
    } else if (t[2] == k_token_marker) {
      t[3] = k_token_kind_probe;
      t[5] = 0;
      t[4] = 1;
      t[6] = 1;
    } else {
      t[3] = k_token_kind_probe;
      t[4]++;
      t[6]++;
    }
    t[0] = 0x00;
    t[1] = 0x90;
    t[2] = k_token_marker;
    t[7] = 0;
  }
  std::memcpy(token, t, sizeof t);
  return ready_or_ended(s);
}

int ls_block_recv(void*, int index, uint8_t block[k_ring_block_bytes]) {
  const link_session& s = S;
  const link_sess_neighbours& n = link_sess_neighbours_in_use();
  if (s.modern_on && n.modern_block_recv) return n.modern_block_recv(index, block);
  if (s.cut || s.units < 1) return k_ring_wait;
  int unit = ls_ring_unit(s.unit, s.units, index);
  std::memset(block, 0, k_ring_block_bytes);
  if (s.field >= uint32_t(s.delay)) {
    if (const link_frame* f = frame_with(unit, s.field - uint32_t(s.delay), k_frame_block)) {
      std::memcpy(block, f->block, k_ring_block_bytes);
      trace_block(s, 'R', unit, block);
      if (unit != s.unit) link_probe_test_read(unit, link_dr_image_view(block + k_link_dr_image_at, k_link_dr_image_bytes));
    }
  }
  if (any_out_of_roster()) roster_filter(block);
  return ready_or_ended(s);
}

void ls_begin(void*) {
  link_session& s = S;
  const link_sess_neighbours& n = link_sess_neighbours_in_use();
  if (s.lobby_mode && !s.up) {
    if (n.lobby_field) n.lobby_field();
    if (!s.up) return;
  }
  s.making.valid = 0;
  s.making.field = s.field;
  s.making.flags = 0;
  s.making.mode = 0;
  if (s.dissolve && !s.cut) {
    s.cut = 1;
    kt_log_write("[link] session dissolved at field %u: the ring is cut (the game's own loss path)\n", s.field);
  }
  if (s.cut) return;
  if (s.modern_on) {
    if (n.modern_begin) n.modern_begin();
    return;
  }
  if (s.field >= uint32_t(s.delay)) wait_for(s, s.field - uint32_t(s.delay));
}

void ls_end(void*) {
  link_session& s = S;
  const link_sess_neighbours& n = link_sess_neighbours_in_use();
  if (s.lobby_mode && n.overlay_field) n.overlay_field();
  if (!s.up) return;
  fault_switches(s);
  link_unit* own = link_sess_unit_state(s.unit);
  if (!own) return;
  const comm_board_state* board = comm_board_runtime();
  s.making.valid = 1;
  s.making.field = s.field;
  s.making.mode = board ? uint8_t(board->mode) : 0;
  link_frame& slot = own->ring[s.field % k_link_ring_fields];
  slot = s.making;
  if (slot.flags & k_frame_block) trace_block(s, 'S', s.unit, slot.block);
  if (!s.cut) send_frame(slot);
  service(s);
  if (s.modern_on && n.modern_pacing) n.modern_pacing();
  s.field++;
}
