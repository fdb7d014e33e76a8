// Leavers: parking a unit that fell silent or left, its ghost frames and
// the clocks they keep running, the park notice, and the roster filter that
// takes a unit which left before its race out of every block.
#include "link/leavers.h"

#include <cstring>

#include "link/session_record.h"
#include "link/session_routes.h"
#include "link/transport/packets.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

uint32_t link_block_word(const uint8_t* block, size_t at) { return tql_get32(block + at); }

int link_block_countdown(const uint8_t* block) { return int(link_block_word(block, k_block_at_countdown) >> 16); }

int32_t link_block_race_clock(const uint8_t* block) { return int32_t(link_block_word(block, k_block_at_race_clock)); }

uint8_t link_clocks_running(int unit, const uint8_t* block, uint32_t field) {
  // The reference: the nearest of the four frames before the field that
  // holds a block, k fields before it, in the same state.
  const link_frame* reference = nullptr;
  int k = 5;
  for (int back = 1; back <= 4 && !reference; ++back) {
    const link_frame* f = link_sess_frame(unit, field - uint32_t(back));
    if (f && (f->flags & k_frame_block)) {
      reference = f;
      k = back;
    }
  }
  if (!reference) return 0;
  for (size_t at : k_block_state_bytes)
    if (reference->block[at] != block[at]) return 0;
  uint8_t clocks = 0;
  int countdown = link_block_countdown(block);
  if (link_block_countdown(reference->block) - countdown == k && countdown > 0) clocks |= k_ghost_countdown_runs;
  int32_t clock = link_block_race_clock(block);
  if (int64_t(link_block_race_clock(reference->block)) - clock == k && clock > 0) clocks |= k_ghost_race_clock_runs;
  return clocks;
}

void link_block_age_clocks(uint8_t* block, uint8_t clocks, int64_t fields) {
  if (clocks & k_ghost_countdown_runs) {
    uint32_t word = link_block_word(block, k_block_at_countdown);
    int64_t countdown = int64_t(word >> 16) - fields;
    if (countdown < 0) countdown = 0;
    tql_put32(block + k_block_at_countdown, uint32_t(countdown) << 16 | (word & 0xFFFF));
  }
  if (clocks & k_ghost_race_clock_runs) {
    int64_t clock = int64_t(link_block_race_clock(block)) - fields;
    tql_put32(block + k_block_at_race_clock, uint32_t(clock < 0 ? -1 : int32_t(clock)));
  }
}

void ghost_clocks_detect(int unit) {
  link_unit* u = link_sess_unit_state(unit);
  if (!u) return;
  const link_frame& ghost = u->park_frame;
  int own = link_sess_kept().own_state;
  if ((own == 20 || own == 21) && link_block_race_clock(ghost.block) >= 0) u->ghost_clocks |= k_ghost_race_clock_runs;
  u->ghost_clocks |= link_clocks_running(unit, ghost.block, u->park_field);
}

// ---- the record's words --------------------------------------------------------------

uint32_t link_block_checksum(const uint8_t* block) {
  uint32_t sum = 0;
  for (size_t at = 4; at <= 60; at += 4) sum += link_block_word(block, at);
  return sum;
}

void link_block_seal(uint8_t* block) { tql_put32(block + k_block_at_checksum, link_block_checksum(block)); }

namespace {

// ---- parking --------------------------------------------------------------------------

// A switch that is on unless its value begins "0".
bool on_by_default(kt_sw key) {
  const char* value = kt_switch_value(key);
  return !value || value[0] != '0';
}

int block_state(const link_frame& f) { return (f.flags & k_frame_block) ? f.block[k_block_at_state] : -1; }

// The newest frame the ring holds for the unit, or null.
const link_frame* newest_held(const link_unit& u) {
  const link_frame* newest = nullptr;
  for (const link_frame& f : u.ring)
    if (f.valid && (!newest || int32_t(f.field - newest->field) > 0)) newest = &f;
  return newest;
}

// Online, a unit that leaves before its race (or, with KT_LINK_RESYNC2,
// early in it while this unit is still before it) is parked as a cabinet
// that did not press START: its last frame from before the race stands in,
// its state back to the attract, and it leaves the roster.
void park_before_race(link_session& s, int unit, link_unit& u, int state) {
  int own = link_sess_kept().own_state;
  if (!s.hub_mode || !on_by_default(kt_sw::KT_LINK_PREPARK)) return;
  if (own >= 18 || state <= 13) return;
  if (state > 17 && !(on_by_default(kt_sw::KT_LINK_RESYNC2) && own >= 14 && own <= 17)) return;
  if (u.pre_race.valid) {
    uint32_t newest = u.park_frame.field;
    u.park_frame = u.pre_race;
    u.park_frame.field = newest;
  }
  uint8_t* b = u.park_frame.block;
  if (b[k_block_at_state] > 13) b[k_block_at_state] = 5;
  b[31] = 0;
  b[35] = 0;
  b[12] = 0;
  tql_put16(b + 14, 0);
  link_block_seal(b);
  u.out_of_roster = 1;
  kt_log_write(
      "[link] unit %d left before its race (state %d) at field %u: parked as a cabinet that did not press START, "
      "the others race on\n",
      unit, state, s.field);
}

link_frame g_ghost;  // the scratch frame ghost_frame hands out

}  // namespace

void park_unit2(int unit, int announce) {
  link_session& s = S;
  link_unit* u = link_sess_unit_state(unit);
  if (!u) return;
  const link_frame* newest = newest_held(*u);
  if (!newest) return;
  u->park_frame = *newest;
  u->park_field = newest->field;
  u->parked = 1;
  int state = block_state(u->park_frame);
  park_before_race(s, unit, *u, state);
  s.last_park_ms = link_sess_now_ms() | 1;
  if (!u->out_of_roster) {
    u->ghost_clocks = 0;
    if (u->park_frame.flags & k_frame_block) ghost_clocks_detect(unit);
  }
  u->provisional = announce ? 0 : 1;
  kt_log_write("[link] unit %d %s at field %u: parked after its field %u (LEAVER PARK%s), the ring stays up\n", unit,
               s.park_by_hub ? "left (the hub's word)" : "silent", s.field, u->park_field,
               u->ghost_clocks ? ", its countdowns go on" : "");
  if (!announce) return;
  uint8_t message[k_link_msg_most];
  int length = 0;
  if (pack_gone(message, &length, unit) != 0) return;
  for (int i = 0; i < 3; ++i) send_star(message, length, s.unit_member[unit]);
}

int pack_gone(uint8_t* buffer, int* length, int unit) {
  const link_session& s = S;
  const link_unit* u = link_sess_unit_state(unit);
  if (!u || !u->parked || !buffer || !length) return -1;
  int n = link_msg_park_pack(std::span<uint8_t>(buffer, k_link_msg_most), uint8_t(s.unit), uint8_t(unit),
                             u->park_field, u->park_frame, s.modern_wanted != 0);
  if (n < 0) return -1;
  *length = n;
  return 0;
}

// ---- ghosts ---------------------------------------------------------------------------

const link_frame* ghost_frame(int unit, uint32_t field) {
  const link_unit* u = link_sess_unit_state(unit);
  if (!u || !u->parked) return nullptr;
  link_frame& g = g_ghost;
  g = u->park_frame;
  g.valid = 1;
  g.field = field;
  for (size_t at : k_block_ghost_cleared) tql_put32(g.block + at, 0);
  // The fields since the park field; a field before it (one the unit never
  // sent) gets the park frame's clocks as they stood.
  int64_t e = int32_t(field - u->park_field) > 0 ? int64_t(field - u->park_field) : 0;
  link_block_age_clocks(g.block, u->ghost_clocks, e);
  link_block_seal(g.block);
  return &g;
}

// ---- the roster -----------------------------------------------------------------------

int any_out_of_roster() {
  const link_session& s = S;
  for (int u = 1; u <= k_link_units_most; ++u)
    if (s.units_state[u].out_of_roster) return 1;
  return 0;
}

namespace {

uint8_t& record(uint8_t* block, size_t k) { return block[k ^ 3]; }

// Removes slot `slot` of the list at `at`: the later slots move down one
// place, the last becomes 0.
void remove_slot(uint8_t* block, size_t at, int slot) {
  for (int i = slot; i < k_roster_slots - 1; ++i) record(block, at + size_t(i)) = record(block, at + size_t(i) + 1);
  record(block, at + k_roster_slots - 1) = 0;
}

}  // namespace

void roster_filter(uint8_t* block) {
  int n = record(block, k_record_at_roster_count);
  if (n < 2 || n > k_roster_slots) return;
  bool removed = false;
  for (int slot = 1; slot < n;) {
    int unit = record(block, k_record_at_roster + size_t(slot));
    const link_unit* u = unit >= 1 && unit <= k_link_units_most ? link_sess_unit_state(unit) : nullptr;
    if (u && u->out_of_roster) {
      remove_slot(block, k_record_at_roster, slot);
      remove_slot(block, k_record_at_roster_second, slot - 1);
      n--;
      removed = true;
    } else {
      slot++;
    }
  }
  if (!removed) return;
  record(block, k_record_at_roster_count) = uint8_t(n);
  link_block_seal(block);
  S.roster_filtered++;
}
