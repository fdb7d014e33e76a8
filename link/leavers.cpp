// Leavers: the ghost clocks of a parked unit, read from the frames it sent
// before it fell silent.
#include "link/leavers.h"

#include "link/session_record.h"
#include "link/transport/packets.h"

uint32_t link_block_word(const uint8_t* block, size_t at) { return tql_get32(block + at); }

int link_block_countdown(const uint8_t* block) { return int(link_block_word(block, k_block_at_countdown) >> 16); }

int32_t link_block_race_clock(const uint8_t* block) { return int32_t(link_block_word(block, k_block_at_race_clock)); }

void ghost_clocks_detect(int unit) {
  link_unit* u = link_sess_unit_state(unit);
  if (!u) return;
  const link_frame& ghost = u->park_frame;
  // The reference: the nearest of the four frames before the park field
  // that holds a block, k fields before it.
  const link_frame* reference = nullptr;
  int k = 5;
  for (int back = 1; back <= 4 && !reference; ++back) {
    const link_frame* f = link_sess_frame(unit, u->park_field - uint32_t(back));
    if (f && (f->flags & k_frame_block)) {
      reference = f;
      k = back;
    }
  }
  int own = link_sess_kept().own_state;
  if ((own == 20 || own == 21) && link_block_race_clock(ghost.block) >= 0) u->ghost_clocks |= k_ghost_race_clock_runs;
  if (!reference) return;
  for (size_t at : k_block_state_bytes)
    if (reference->block[at] != ghost.block[at]) return;
  int countdown = link_block_countdown(ghost.block);
  if (link_block_countdown(reference->block) - countdown == k && countdown > 0)
    u->ghost_clocks |= k_ghost_countdown_runs;
  int32_t clock = link_block_race_clock(ghost.block);
  if (int64_t(link_block_race_clock(reference->block)) - clock == k && clock > 0)
    u->ghost_clocks |= k_ghost_race_clock_runs;
}
