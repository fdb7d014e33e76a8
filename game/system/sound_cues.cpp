// The fixed sound commands and the big text in fixed sizes, as guest
// routines at their guest addresses. The commands go through the
// sound-command queue; the big text through the console's big_text_draw.
#include "game/system/sound_cues.h"

#include "game/system/car_record_map.h"
#include "game/system/coins.h"
#include "game/system/console.h"
#include "game/system/sound_queue.h"
#include "game/system/system_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

// The race clock ticks every 64 fields above this many, every 32 below.
constexpr int32_t k_clock_slow_above = 191;
constexpr uint32_t k_clock_tick_phase = 7;

constexpr uint32_t k_font_bytes = 4;
constexpr uint32_t k_font_kind = 1;  // the kind byte of a font's row
constexpr int32_t k_font_packed_kind = 16;

}  // namespace

// ---- the fixed sound commands -----------------------------------------------------------

uint32_t sound_reset() {
  uint32_t queued = 0;
  for (uint32_t channel : k_cue_reset_channels) {
    kt_cyc += 3;
    queued = sound_queue_command(channel << 16 | k_cue_channel_off);
  }
  kt_cyc += 3;
  queued = sound_queue_command(k_cue_sound_reset);
  kt_cyc += 5;
  kt_w8(k_race_cue_flags, 0);
  kt_w32(k_commentary_tallies, 0);
  kt_w32(k_commentary_hold, 0);
  return queued;
}

// The clearing stores leave condition field 0 as the last queueing set it.
void sound_reset_abi() { kt_set_cr0(int32_t(sound_reset()) - 1); }

void credit_sound_update() {
  kt_cyc += 3;
  if (kt_r8(k_credit_added) == 0) return;
  sound_queue_command(k_cue_credit);
  credit_added_clear();
}

void race_clock_tick_sound() {
  kt_cyc += 4;
  // The player car's in-pit flag silences its race sounds.
  if (kt_r32(kt_r32(k_player_car) + k_car_flags) & k_car_flag_in_pit) return;
  int32_t clock = int32_t(kt_r32(k_race_clock));
  uint32_t period = clock > k_clock_slow_above ? 64 : 32;
  kt_cyc += 4;
  if ((uint32_t(clock) & (period - 1)) == k_clock_tick_phase) sound_queue_command(k_cue_clock_tick);
}

void course_music_start() {
  kt_cyc += 5;
  sound_queue_command(kt_r32(k_course_music + 4 * kt_r8(k_course)));
}

void sound_pre_race() {
  for (uint32_t command : k_cue_pre_race) {
    kt_cyc += 2;
    sound_queue_command(command);
  }
}

// ---- big text in fixed sizes ------------------------------------------------------------

// The text is guest data: the walk for its end stops at the end of RAM.
void big_text_shim_full(uint32_t text, uint32_t font) {
  uint32_t end = text;
  while (end < k_ram_size && kt_r8(end) != 0) end++;
  uint32_t kind = kt_r8(kt_r32(k_big_text_fonts) + k_font_bytes * font + k_font_kind);
  kt_ctx.r[3] = end;
  kt_ctx.r[4] = 0;
  kt_ctx.xer |= k_xer_ca;
  kt_set_crf(1, int32_t(kind) - k_font_packed_kind);
}

namespace {

// The full entries: r3 text, r4 font, r11 position, and they leave the
// registers of big_text_shim_full.
template <uint32_t (*Draw)(uint32_t, uint32_t, uint32_t)>
void big_text_full_abi() {
  uint32_t text = kt_ctx.r[3], font = kt_ctx.r[4];
  Draw(text, font, kt_ctx.r[11]);
  big_text_shim_full(text, font);
}

}  // namespace

// The plain entries' adapters are their rows' (regs: r3, r4, r11, the
// result left in no register); the full ones' are written here.
#define SOUND_CUE_BIG_TEXT_DEFINE(wide, rows, leaves)                                       \
  uint32_t big_text_draw_##wide##x##rows(uint32_t text, uint32_t font, uint32_t position) { \
    kt_cyc += 3;                                                                            \
    return big_text_draw(text, font, position, wide, rows);                                 \
  }                                                                                         \
  SOUND_CUE_BIG_TEXT_ADAPTER_##leaves(wide, rows)
#define SOUND_CUE_BIG_TEXT_ADAPTER_plain(wide, rows)
#define SOUND_CUE_BIG_TEXT_ADAPTER_full(wide, rows) \
  void big_text_draw_##wide##x##rows##_abi() { big_text_full_abi<big_text_draw_##wide##x##rows>(); }
SOUND_CUE_BIG_TEXT_SIZES(SOUND_CUE_BIG_TEXT_DEFINE)
#undef SOUND_CUE_BIG_TEXT_DEFINE
#undef SOUND_CUE_BIG_TEXT_ADAPTER_plain
#undef SOUND_CUE_BIG_TEXT_ADAPTER_full

SYSTEM_SOUND_CUE_ROUTINES(KT_ROUTINE_FORMS)
